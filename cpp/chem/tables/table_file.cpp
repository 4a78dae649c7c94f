/*
 * Wraps the system calls that table lookup needs and turns paths into display text. file_metadata
 * and read_whole_file report failures as errors, whereas probe_file folds them into its kind. The
 * calls share the NUL check, and probe_file and absent share one list of codes that mean "no such
 * file".
 */
#include "chem/tables/table_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

#include "core/io/collect.hpp"
#include "core/io/file_handle.hpp"

namespace korvalin::chem {

namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// Seconds a status-change time must lie in the past before a stamp is
// trusted to change with the file: past the coarsest time steps of common
// file systems (two seconds for FAT).
constexpr std::int64_t kSettledSeconds = 3;

// The system takes a path only up to its first NUL, so without this check "a\0b" would quietly
// reach the file "a".
bool has_nul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

bool absent_code(int code) noexcept {
    return code == ENOENT || code == ENOTDIR || code == ENOSYS || code == EOPNOTSUPP;
}

}  // namespace

std::expected<FileMeta, core::IoError> file_metadata(const std::string& path) {
    if (has_nul(path)) return std::unexpected(core::IoError::with_text(std::string(kNulInPath)));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(core::IoError::last());
    FileMeta meta;
    meta.length = static_cast<std::uint64_t>(st.st_size);
    meta.modified =
        FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    meta.regular = S_ISREG(st.st_mode);
    return meta;
}

FileProbe probe_file(const std::string& path) {
    FileProbe probe;
    // The kind is still Other here, which sends the caller on to read the file and get the actual
    // error.
    if (has_nul(path)) return probe;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // errno has to be read before any other call can overwrite it. Codes outside the list,
        // such as EACCES, leave the kind at Other.
        if (absent_code(errno)) probe.kind = FileProbe::Kind::Absent;
        return probe;
    }
    // The stamp is filled in only past this point; for any other kind it keeps its zero defaults.
    if (!S_ISREG(st.st_mode)) return probe;
    probe.kind = FileProbe::Kind::Regular;
    probe.stamp.device = static_cast<std::uint64_t>(st.st_dev);
    probe.stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    probe.stamp.length = static_cast<std::uint64_t>(st.st_size);
    probe.stamp.modified =
        FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    probe.stamp.changed =
        FileTime{static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
    timespec now{};
    // The comparison is strict and in whole seconds: a change at second 100 is not settled at 103
    // but is at 104. A failed clock call or a change time in the future also gives false.
    probe.settled = ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
                    probe.stamp.changed.seconds < static_cast<std::int64_t>(now.tv_sec) - kSettledSeconds;
    return probe;
}

std::expected<std::string, core::IoError> read_whole_file(const std::string& path) {
    if (has_nul(path)) return std::unexpected(core::IoError::with_text(std::string(kNulInPath)));
    auto file = core::FileHandle::open_read(path);
    if (!file) return std::unexpected(std::move(file.error()));
    std::string bytes;
    // The size only saves reallocations. A failed or zero size is no error, and the loop below
    // alone decides how much is read.
    if (const auto size = file->size(); size && *size > 0) bytes.reserve(static_cast<std::size_t>(*size));
    char buffer[65536];
    for (;;) {
        const auto got =
            file->read_some(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer));
        if (!got) return std::unexpected(std::move(got.error()));
        // Zero bytes mark the end of the file; a short read before that just continues the loop.
        if (*got == 0) break;
        bytes.append(buffer, *got);
    }
    return bytes;
}

bool absent(const core::IoError& error) noexcept { return absent_code(error.os_code()); }

std::string display_path(std::string_view path) { return core::utf8_lossy(path); }

std::string file_name(std::string_view path) {
    // Components as a path reader sees them: separators collapse and "."
    // components vanish.
    std::string_view last;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t stop = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, stop - i);
        // "/data//x.radii/." yields "x.radii", since empty and "." parts never replace the last
        // one. A ".." does replace it, so "a/.." ends up empty.
        if (!part.empty() && part != ".") last = part;
        // Without a further slash, stop is the path's size, and this step past it ends the loop.
        i = stop + 1;
    }
    if (last.empty() || last == "..") return {};
    return core::utf8_lossy(last);
}

}  // namespace korvalin::chem
