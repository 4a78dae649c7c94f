#pragma once
// The trajectory formats the toolkit reads: their order, the names users
// pass as a format option, and the file extensions they are inferred from.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/contract/vocabulary.hpp"

namespace korvalin::traj {

// In their fixed order (also the order of the accepted-names list).
enum class TrajectoryFormat : std::uint8_t {
    Xtc = 0,
    Trr = 1,
    Dcd = 2,
    AmberNetcdf = 3,
    Tng = 4,
    Gsd = 5,
    H5md = 6,
    Trz = 7,
    Namd = 8,
    AmberRestart = 9,
    AmberAscii = 10,
    Gro = 11,
    Xyz = 12,
    Aims = 13,
    Txyz = 14,
    DlPolyConfig = 15,
    DlPolyHistory = 16,
    CharmmCard = 17,
    Gamess = 18,
    LammpsDump = 19,
    Gromos11 = 20,
    Dms = 21,
};

inline constexpr std::size_t kTrajectoryFormatCount = 22;

// The 22 names in table order joined by ", " (186 characters).
inline constexpr std::string_view kTrajectoryFormatNames =
    "xtc, trr, dcd, amber-netcdf, tng, gsd, h5md, trz, namd, amber-restart, amber-ascii, gro, xyz, aims, txyz, "
    "dl-poly-config, dl-poly-history, charmm-card, gamess, lammps-dump, gromos11, dms";

// The name users type, such as "amber-netcdf".
std::string_view format_name(TrajectoryFormat format) noexcept;
// The variant name of the debug rendering, such as "AmberNetcdf".
std::string_view debug_name(TrajectoryFormat format) noexcept;
// Whether the format has a pull-based streamed reader (XTC, TRR, DCD).
bool has_streamed_reader(TrajectoryFormat format) noexcept;

// The format of a path's last extension, compared in ASCII lower case, or,
// when that extension is a compression's (gz, zst, bz2), of the one before it
// (conf.gro.gz is GRO); none for a path without an ordinary last component,
// a name without a dot after its first character, an empty or non-UTF-8
// extension, or an extension not in the table.
std::optional<TrajectoryFormat> infer_format(std::string_view path) noexcept;
// Whether the path names a LAMMPS data file (.data or .lmp, also under a
// compression's extension): a topology, not a trajectory.
bool lammps_data_name(std::string_view path) noexcept;
// Whether the path names a topology file of a simulation package (PSF,
// PRMTOP/PARM7, TOP, ITP, TPR, also under a compression's extension): it
// holds no coordinates.
bool package_topology_name(std::string_view path) noexcept;
// Whether the path's last extension is a compression's (gz, zst, bz2).
bool compressed_name(std::string_view path) noexcept;

// A format name, "_" read as "-", ASCII letters in either case ("XTC" is
// xtc); "netcdf" also names AmberNetcdf. Anything else is a
// PolicyParseError for the field "format" with the text as given and the
// accepted-names list.
std::expected<TrajectoryFormat, core::contract::PolicyParseError> parse_format(std::string_view text);

}  // namespace korvalin::traj
