#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "core/io/file_handle.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::core {

/// A source of bytes read front to back (a file, a replayed prefix, a decoder).
class ByteReader {
public:
    virtual ~ByteReader() = default;
    /// Reads up to `out.size()` bytes into `out`; 0 means the end of the input.
    virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

/// A reader over an owned open file.
class FileReader final : public ByteReader {
public:
    explicit FileReader(FileHandle file) : file_(std::move(file)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override { return file_.read_some(out); }
    const FileHandle& file() const { return file_; }

private:
    FileHandle file_;
};

/// A reader over bytes in memory, which must outlive it.
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

/// Reads from `reader` until `out` is full or the input ends; returns the count.
std::expected<std::size_t, IoError> read_full(ByteReader& reader, std::span<std::uint8_t> out);

}  // namespace korvalin::core
