#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/execution/cancellation.hpp"

#include "core/io/io_error.hpp"

namespace korvalin::core {

/// What a file's status tells of it before it is read.
struct FileStatus {
    std::uint64_t size = 0;
    /// A regular file, whose size is its length (a pipe, a terminal or a
    /// device reports 0 or some other number).
    bool regular = false;
};

/// An owned file descriptor, closed on drop. Move-only.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    /// Opens `path` read-only (close-on-exec) without waiting: a FIFO that
    /// has no writer yet opens at once. A file that is no regular file,
    /// directory or block device (a FIFO, a pipe, a terminal, a socket, a
    /// character device) is then read by waiting for its bytes in slices of
    /// kWaitSliceMs, between which the token given to `watch` is looked at;
    /// the first read of a FIFO waits so for its first writer.
    static std::expected<FileHandle, IoError> open_read(const std::string& path);
    /// The same for a file whose bytes are taken by read_some and its
    /// callers alone (no pread, map or hand-over of the descriptor): a
    /// regular file, directory or block device keeps the O_NONBLOCK of its
    /// open, which its reads do not heed, so that the open costs one system
    /// call fewer; a read that meets EAGAIN anyway clears it and reads again.
    static std::expected<FileHandle, IoError> open_read_through(const std::string& path);
    /// Creates an unnamed file in `directory` (made, with its parents, when
    /// missing), private to this process: it has no directory entry (or loses
    /// it at once where the file system keeps none) and vanishes with its
    /// last handle.
    static std::expected<FileHandle, IoError> temporary_in(const std::filesystem::path& directory);
    /// Creates a file in memory with no name, which vanishes with its last handle.
    static std::expected<FileHandle, IoError> memory_file();

    /// The wait for a file's bytes (see `open_read`) ends with
    /// IoError::cancelled() once `token` is set.
    void watch(CancellationToken token) { token_ = std::move(token); }
    /// Whether reads wait for the file's bytes in slices.
    bool waits() const { return waits_; }

    /// How long one slice of a wait for input lasts.
    static constexpr int kWaitSliceMs = 50;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        waits_ = false;
        nonblocking_ = false;
        opened_.reset();
        return fd;
    }
    void close();

    /// Size of the file from its status.
    std::expected<std::uint64_t, IoError> size() const;
    /// Size and kind of the file from one status query.
    std::expected<FileStatus, IoError> status() const;
    /// The status `open_read` took when it opened the file (no new query),
    /// or a new query for a handle made otherwise.
    std::expected<FileStatus, IoError> status_at_open() const;
    /// One read, retried when interrupted by a signal; 0 means end of file.
    /// For a file that waits (see `open_read`), it waits for the bytes.
    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> out) const;
    /// Reads until `out` is full or the file ends; returns the bytes read.
    std::expected<std::size_t, IoError> read_up_to(std::span<std::uint8_t> out) const;
    /// Reads exactly `out.size()` bytes; end of file first is "failed to fill whole buffer".
    std::expected<void, IoError> read_exact(std::span<std::uint8_t> out) const;
    /// Writes every byte, retrying interrupted and partial writes; a write that
    /// accepts nothing is an error.
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) const;
    std::expected<void, IoError> seek(std::uint64_t offset) const;
    std::expected<void, IoError> seek_end() const;

private:
    // Waits until the file can be read, or the watched token is set.
    std::expected<void, IoError> wait_readable() const;

    static std::expected<FileHandle, IoError> open_nonblocking(const std::string& path, bool clear_stored);

    int fd_ = -1;
    bool waits_ = false;
    // O_NONBLOCK is still set on a stored file (open_read_through).
    mutable bool nonblocking_ = false;
    std::optional<FileStatus> opened_;
    std::optional<CancellationToken> token_;
};

}  // namespace korvalin::core
