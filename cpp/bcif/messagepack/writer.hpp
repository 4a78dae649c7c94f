#pragma once
// A MessagePack writer over any byte writer, every header in its shortest
// form and every multi-byte number big-endian. The setting `named_fields`
// tells record writers to use the keyed (map) form rather than the
// positional (array) form.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"
#include "core/io/output_sink.hpp"

namespace korvalin::bcif::messagepack {

using WriteResult = std::expected<void, core::IoError>;

// Appends to a byte vector; never fails.
class VectorWriter final : public core::ByteWriter {
public:
    explicit VectorWriter(std::vector<std::uint8_t>& bytes) noexcept : bytes_(&bytes) {}
    std::expected<void, core::IoError> write_all(std::string_view bytes) override;
    std::expected<void, core::IoError> flush() override { return {}; }

private:
    std::vector<std::uint8_t>* bytes_;
};

// The text of a count that would pass the largest 64-bit value.
inline constexpr std::string_view kCounterOverflow = "serialized size exceeds usize";
// The text of every write the target refused, whichever byte it was.
inline constexpr std::string_view kValueWriteFailed =
    "invalid value write: error while writing multi-byte MessagePack value";

// Stores nothing and counts the bytes written. A write that would carry the
// count past the largest 64-bit value fails (kCounterOverflow) and leaves the
// count unchanged.
class ByteCounter final : public core::ByteWriter {
public:
    explicit ByteCounter(std::uint64_t start = 0) noexcept : count_(start) {}
    std::expected<void, core::IoError> write_all(std::string_view bytes) override;
    std::expected<void, core::IoError> flush() override { return {}; }
    std::uint64_t count() const noexcept { return count_; }

private:
    std::uint64_t count_;
};

// The error with which a writer aborts a serialization: a finding's
// one-line text ("error[KORVALIN-E4101]: ..."), its code, context and
// position dropped; or a fixed text as it is.
core::IoError writer_error(const core::Diagnostic& diagnostic);
core::IoError writer_error(std::string_view text);

// Every header and payload goes to the target as one write, the moment it
// is produced; a write the target refuses stops the value with the error
// kValueWriteFailed, the bytes written before it staying in the target.
class Writer {
public:
    Writer(core::ByteWriter& target, bool named_fields) noexcept : target_(&target), named_(named_fields) {}

    bool named_fields() const noexcept { return named_; }

    WriteResult nil();
    WriteResult boolean(bool value);
    // Smallest unsigned form: positive fixint, uint 8, 16, 32 or 64.
    WriteResult unsigned_integer(std::uint64_t value);
    // Non-negative values as `unsigned_integer`; negative values as negative
    // fixint, int 8, 16, 32 or 64.
    WriteResult signed_integer(std::int64_t value);
    // Always float 64.
    WriteResult float64(double value);
    WriteResult str(std::string_view text);
    WriteResult bin(std::span<const std::uint8_t> bytes);
    WriteResult array_header(std::uint32_t count);
    WriteResult map_header(std::uint32_t count);

private:
    WriteResult put(const std::uint8_t* bytes, std::size_t n);
    WriteResult marker_and(std::uint8_t marker, std::uint64_t value, std::size_t width);

    core::ByteWriter* target_;
    bool named_;
};

}  // namespace korvalin::bcif::messagepack
