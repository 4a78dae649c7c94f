#pragma once

// The one road by which every file writer puts bytes at a destination path
// without harming what is there until the whole file is written.
//
// A destination that is a regular file, or does not exist yet, gets a new
// file: the bytes go to a private temporary file (mode 0600) made beside the
// destination, created exclusively and never through a symbolic link, which
// `commit` moves over the destination, giving it the permission bits (and,
// where the process may set them, the owner and group) of the file it
// replaces, or the mode the umask gives a new file. A failed or abandoned
// write removes its temporary file and leaves the destination as it was.
//
// A destination that is a symbolic link is written at the file the link
// names; the link stays. A destination that exists and is not a regular
// file is never replaced: a character device or a FIFO is written into
// directly (so /dev/null discards and /dev/full fails with ENOSPC), a
// directory is EISDIR, a socket or a block device is refused.
//
// A process killed while it writes cannot remove its temporary file: the
// file's name holds the writer's process id and names the process space it
// belongs to (the boot and the process-id namespace), and the next write to
// the same destination removes such files whose writer no longer exists,
// never one whose writer may still run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/io/file_handle.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::core {

class ReplacementFile {
public:
    // Opens the file the bytes for `destination` go to. Fails with the
    // operating system's error (a missing directory, no permission to write
    // the destination or its directory, a directory at the path) or with a
    // text of our own (a NUL byte in the path, a socket or block device).
    static std::expected<ReplacementFile, IoError> create(const std::filesystem::path& destination);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    // Dropping an uncommitted file discards it.
    ~ReplacementFile();

    // Writes every byte, retrying interrupted and partial writes.
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) const;
    std::expected<void, IoError> write_all(std::string_view bytes) const;

    // Closes the file and, unless it is written directly, gives it the
    // replaced file's mode and moves it over the destination. The file is
    // closed afterwards whatever the outcome; on failure the temporary file
    // is removed.
    std::expected<void, IoError> commit();
    // Closes the file and removes the temporary file; the destination stays
    // as it was (a device or FIFO keeps what was already written into it).
    void discard() noexcept;

    // Whether the bytes go straight into a destination that is not a
    // regular file (a character device or a FIFO).
    bool direct() const noexcept { return direct_; }
    // Where the bytes end up: the destination, or the file its links name.
    const std::filesystem::path& target() const noexcept { return target_; }
    // The temporary file's path; empty when written directly or once closed.
    const std::filesystem::path& temporary() const noexcept { return temporary_; }

private:
    ReplacementFile() = default;

    FileHandle file_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool direct_ = false;
    // The replaced file's status, when there was one.
    bool replaces_ = false;
    std::uint32_t mode_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
};

}  // namespace korvalin::core
