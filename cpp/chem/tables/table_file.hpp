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
