#pragma once
// The file-system steps of table lookup: metadata that follows symbolic links,
// whole-file reads, and the texts under which paths are shown.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/io/io_error.hpp"

namespace korvalin::chem {

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What the store needs of a file's metadata: its length, its modification time
// (none when the system gives none) and whether it is a regular file.
struct FileMeta {
    std::uint64_t length = 0;
    std::optional<FileTime> modified;
    bool regular = false;
};

// The metadata of the file at `path`, following symbolic links. A path with a
// NUL byte fails without asking the system.
std::expected<FileMeta, core::IoError> file_metadata(const std::string& path);

// What tells one version of a file from the next: the file (device and
// inode), its length and its modification and status-change times.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t length = 0;
    FileTime modified;
    FileTime changed;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One metadata call on `path` (following symbolic links), for callers that
// read the file only when it changed.
struct FileProbe {
    enum class Kind : std::uint8_t {
        Absent,   // no such file (as `absent` decides)
        Regular,  // a regular file: `stamp` holds
        Other,    // anything else (another kind of file, a failure, a NUL byte):
                  // reading the file tells what is wrong with it
    };
    Kind kind = Kind::Other;
    FileStamp stamp;
    // The status-change time lies a few seconds back, so that any later change
    // of the file shows in its stamp however coarse the file system's clock.
    bool settled = false;
};
FileProbe probe_file(const std::string& path);

// The whole content of the file at `path`.
std::expected<std::string, core::IoError> read_whole_file(const std::string& path);

// True when the error means that there is no such file: not found, a path
// component that is not a directory, or an operation the system does not
// support.
bool absent(const core::IoError& error) noexcept;

// A path as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string display_path(std::string_view path);

// The last normal component of a path as text (invalid UTF-8 replaced); empty
// when the path ends in none (empty path, root, "..").
std::string file_name(std::string_view path);

}  // namespace korvalin::chem
