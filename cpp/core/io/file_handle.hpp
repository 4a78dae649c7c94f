#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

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
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    /// Opens `path` read-only (close-on-exec).
    static std::expected<FileHandle, IoError> open_read(const std::string& path);
    /// Creates an anonymous temporary file in the operating system's temporary
    /// directory: it has no directory entry and vanishes with its last handle.
    /// Where that directory can hold no file, the file is made in memory.
    static std::expected<FileHandle, IoError> anonymous_temporary();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close();

    /// Size of the file from its status.
    std::expected<std::uint64_t, IoError> size() const;
    /// Size and kind of the file from one status query.
    std::expected<FileStatus, IoError> status() const;
    /// One read, retried when interrupted by a signal; 0 means end of file.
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
    int fd_ = -1;
};

}  // namespace korvalin::core
