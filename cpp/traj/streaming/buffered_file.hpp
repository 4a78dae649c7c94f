#pragma once
// A file opened read-only behind one fixed read buffer, with the logical
// position the streamed trajectory readers reckon in: skips inside the
// buffer cost nothing, longer ones are relative seeks that empty it, and a
// read at least as large as the buffer goes straight to the caller's bytes.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/io/file_handle.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::traj {

class BufferedFile {
public:
    BufferedFile() = default;

    // Opens `path` read-only and reads its status; the buffer holds `capacity`
    // bytes (at least 1).
    static std::expected<BufferedFile, core::IoError> open(const std::string& path, std::size_t capacity);

    // The status taken at open (length and modification time).
    const struct ::stat& metadata() const noexcept { return metadata_; }
    std::uint64_t length_at_open() const noexcept;
    std::size_t capacity() const noexcept { return capacity_; }

    // The byte offset the next read starts at.
    std::uint64_t position() const noexcept { return file_pos_ - (filled_ - pos_); }
    // Bytes read ahead and not yet consumed.
    std::size_t buffered() const noexcept { return filled_ - pos_; }

    // Reads until `out` is full or the file ends; returns the count.
    std::expected<std::size_t, core::IoError> read_up_to(std::span<std::uint8_t> out);
    // Reads exactly out.size() bytes; the end of the file first is the
    // unexpected-end error ("failed to fill whole buffer").
    std::expected<void, core::IoError> read_exact(std::span<std::uint8_t> out);
    // Moves the logical position forward by n bytes: inside the buffer when it
    // holds them, else by a relative seek that empties it.
    std::expected<void, core::IoError> skip(std::uint64_t n);
    // Moves the logical position back by n bytes: inside the buffer when they
    // are still there, else by an absolute seek that empties it.
    std::expected<void, core::IoError> rewind_by(std::uint64_t n);
    // Moves to an absolute offset and empties the buffer.
    std::expected<void, core::IoError> seek(std::uint64_t offset);
    // Forgets what was read ahead; the logical position stays.
    std::expected<void, core::IoError> discard_buffer();
    // Reads up to out.size() bytes at `offset` without moving anything.
    std::expected<std::size_t, core::IoError> peek_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    std::expected<std::size_t, core::IoError> fill();

    core::FileHandle file_;
    struct ::stat metadata_{};
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;         // next unread byte of the buffer
    std::size_t filled_ = 0;      // bytes of the buffer holding file data
    std::uint64_t file_pos_ = 0;  // the file's own offset (just past the buffered bytes)
};

}  // namespace korvalin::traj
