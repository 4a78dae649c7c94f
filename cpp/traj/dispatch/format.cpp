/*
 * Looks formats up in one constant table, by enum value for the names and by text for parsing and
 * inference. Path lookups first pass through format_extension, which finds the extension that
 * counts and lowers it, so infer_format, lammps_data_name and package_topology_name agree on what
 * a path's extension is. compressed_name looks only at the last extension.
 */
#include "traj/dispatch/format.hpp"

#include <array>
#include <string>

#include "core/span/utf8.hpp"

namespace korvalin::traj {

namespace {

struct FormatRow {
    std::string_view name;
    std::string_view debug;
    std::array<std::string_view, 4> extensions;
};

// Row i must describe the enum value i: row() indexes by the value, while infer_format and
// parse_format cast a matching index back. A row out of place would give wrong names and formats
// with no error. Slots left over in an extension list are empty views.
constexpr std::array<FormatRow, kTrajectoryFormatCount> kRows{{
    {"xtc", "Xtc", {"xtc"}},
    {"trr", "Trr", {"trr"}},
    {"dcd", "Dcd", {"dcd"}},
    {"amber-netcdf", "AmberNetcdf", {"nc", "ncdf", "netcdf", "ncrst"}},
    {"tng", "Tng", {"tng"}},
    {"gsd", "Gsd", {"gsd"}},
    {"h5md", "H5md", {"h5md"}},
    {"trz", "Trz", {"trz"}},
    {"namd", "Namd", {"coor", "namdbin"}},
    {"amber-restart", "AmberRestart", {"rst7", "inpcrd", "restrt"}},
    {"amber-ascii", "AmberAscii", {"trj", "mdcrd", "crdbox"}},
    {"gro", "Gro", {"gro"}},
    {"xyz", "Xyz", {"xyz"}},
    {"aims", "Aims", {"in", "aims"}},
    {"txyz", "Txyz", {"txyz", "arc"}},
    {"dl-poly-config", "DlPolyConfig", {"config"}},
    {"dl-poly-history", "DlPolyHistory", {"history"}},
    {"charmm-card", "CharmmCard", {"crd"}},
    {"gamess", "Gamess", {"gms", "log", "out"}},
    {"lammps-dump", "LammpsDump", {"lammpsdump", "lammpstrj", "dump"}},
    {"gromos11", "Gromos11", {"trc"}},
    {"dms", "Dms", {"dms"}},
}};

bool compression_extension(std::string_view extension) noexcept {
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "gz" || lower == "zst" || lower == "bz2";
}

// A value beyond the table falls back to row 0 (xtc), which keeps the index in range.
const FormatRow& row(TrajectoryFormat format) noexcept {
    const auto i = static_cast<std::size_t>(format);
    return kRows[i < kRows.size() ? i : 0];
}

}  // namespace

std::string_view format_name(TrajectoryFormat format) noexcept { return row(format).name; }

std::string_view debug_name(TrajectoryFormat format) noexcept { return row(format).debug; }

bool has_streamed_reader(TrajectoryFormat format) noexcept {
    return format == TrajectoryFormat::Xtc || format == TrajectoryFormat::Trr || format == TrajectoryFormat::Dcd;
}

namespace {

// The extension a format is told by, in ASCII lower case (see infer_format).
std::optional<std::string> format_extension(std::string_view path) {
    // The last component; trailing separators do not count.
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    // A dot in first place marks a hidden name, not an extension: .xtc gives none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view extension = name.substr(dot + 1);
    // A compressed file is known by the extension before its compression's.
    if (compression_extension(extension)) {
        const std::string_view inner = name.substr(0, dot);
        // For run.xtc.gz the inner name is run.xtc, its last dot is at 3 and the extension is xtc.
        // Only one compression is peeled off: run.xtc.gz.gz yields gz, which no row lists.
        dot = inner.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        extension = inner.substr(dot + 1);
    }
    // A name that ends in a dot, such as "run.", has an empty extension.
    if (extension.empty() || !core::is_valid_utf8(extension)) return std::nullopt;
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

std::optional<TrajectoryFormat> infer_format(std::string_view path) noexcept {
    std::optional<std::string> lower;
    try {
        // Building the string can throw, and an exception leaving a noexcept function would end
        // the process, so it becomes no format.
        lower = format_extension(path);
    } catch (...) {
        return std::nullopt;
    }
    if (!lower) return std::nullopt;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        for (std::string_view candidate : kRows[i].extensions) {
            if (!candidate.empty() && candidate == *lower) return static_cast<TrajectoryFormat>(i);
        }
    }
    return std::nullopt;
}

bool lammps_data_name(std::string_view path) noexcept {
    try {
        const std::optional<std::string> lower = format_extension(path);
        // An empty optional equals no string, so a path without an extension gives false.
        return lower == "data" || lower == "lmp";
    } catch (...) {
        return false;
    }
}

bool package_topology_name(std::string_view path) noexcept {
    try {
        const std::optional<std::string> lower = format_extension(path);
        if (!lower) return false;
        for (const std::string_view topology : {"psf", "prmtop", "parm7", "top", "itp", "tpr"}) {
            if (*lower == topology) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool compressed_name(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && compression_extension(name.substr(dot + 1));
}

std::expected<TrajectoryFormat, core::contract::PolicyParseError> parse_format(std::string_view text) {
    std::string word = core::contract::canonical(text);
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].name == word) return static_cast<TrajectoryFormat>(i);
    }
    // An alias outside the table, so the accepted-names list does not show it as a name of its
    // own.
    if (word == "netcdf") return TrajectoryFormat::AmberNetcdf;
    // The error quotes the text as the caller gave it, not the lowered word.
    return std::unexpected(core::contract::PolicyParseError("format", text, kTrajectoryFormatNames));
}

}  // namespace korvalin::traj
