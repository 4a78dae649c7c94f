/*
 * Encodes values as MessagePack and passes them to a byte target, which may be the vector appender
 * or the byte counter defined here. The typed methods choose a marker and width by the size of the
 * value, marker_and lays out the header bytes, and put hands them on and replaces the target's
 * error with one fixed text. Array and map headers announce a count only, so the caller has to
 * write that many elements or key and value pairs next.
 */
#include "bcif/messagepack/writer.hpp"

#include <bit>
#include <limits>

namespace korvalin::bcif::messagepack {

std::expected<void, core::IoError> VectorWriter::write_all(std::string_view bytes) {
    bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, core::IoError> ByteCounter::write_all(std::string_view bytes) {
    // Compared by subtraction because the sum itself could wrap. With 2 left below the maximum, a
    // write of 2 passes and a write of 3 fails.
    if (bytes.size() > std::numeric_limits<std::uint64_t>::max() - count_) {
        return std::unexpected(core::IoError::with_text(std::string(kCounterOverflow)));
    }
    count_ += bytes.size();
    return {};
}

core::IoError writer_error(const core::Diagnostic& diagnostic) {
    return core::IoError::with_text(diagnostic.to_string());
}

core::IoError writer_error(std::string_view text) { return core::IoError::with_text(std::string(text)); }

WriteResult Writer::put(const std::uint8_t* bytes, std::size_t n) {
    if (target_->write_all(std::string_view(reinterpret_cast<const char*>(bytes), n))) return {};
    return std::unexpected(core::IoError::with_text(std::string(kValueWriteFailed)));
}

// The buffer holds a marker and at most 8 value bytes, so width must not exceed 8. Width 2 with
// 0x1234 sends marker, 12, 34; width 0 sends the marker alone and ignores the value.
WriteResult Writer::marker_and(std::uint8_t marker, std::uint64_t value, std::size_t width) {
    std::uint8_t buffer[9];
    buffer[0] = marker;
    for (std::size_t i = 0; i < width; ++i) {
        buffer[1 + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
    return put(buffer, 1 + width);
}

WriteResult Writer::nil() { return marker_and(0xc0, 0, 0); }

WriteResult Writer::boolean(bool value) { return marker_and(value ? 0xc3 : 0xc2, 0, 0); }

WriteResult Writer::unsigned_integer(std::uint64_t v) {
    if (v <= 0x7f) return marker_and(static_cast<std::uint8_t>(v), 0, 0);
    if (v <= 0xff) return marker_and(0xcc, v, 1);
    if (v <= 0xffff) return marker_and(0xcd, v, 2);
    if (v <= 0xffffffffu) return marker_and(0xce, v, 4);
    return marker_and(0xcf, v, 8);
}

// The two's complement bits are cut to the chosen width: -1 becomes the single byte ff, -32
// becomes e0, -33 becomes d0 df and -129 becomes d1 ff 7f.
WriteResult Writer::signed_integer(std::int64_t v) {
    if (v >= 0) return unsigned_integer(static_cast<std::uint64_t>(v));
    const auto bits = static_cast<std::uint64_t>(v);
    if (v >= -32) return marker_and(static_cast<std::uint8_t>(bits), 0, 0);
    if (v >= -128) return marker_and(0xd0, bits, 1);
    if (v >= -32768) return marker_and(0xd1, bits, 2);
    if (v >= -2147483648LL) return marker_and(0xd2, bits, 4);
    return marker_and(0xd3, bits, 8);
}

WriteResult Writer::float64(double value) { return marker_and(0xcb, std::bit_cast<std::uint64_t>(value), 8); }

// A length of 31 still fits in the marker (bf); 32 needs a length byte (d9 20). If the header
// fails, the text is not attempted.
WriteResult Writer::str(std::string_view text) {
    const std::uint64_t n = text.size();
    WriteResult head = n < 32      ? marker_and(static_cast<std::uint8_t>(0xa0 | n), 0, 0)
                       : n < 256   ? marker_and(0xd9, n, 1)
                       : n < 65536 ? marker_and(0xda, n, 2)
                                   : marker_and(0xdb, n, 4);
    if (!head) return head;
    return put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// There is no marker with a built-in length for bin, so even an empty payload has a two-byte
// header, c4 00.
WriteResult Writer::bin(std::span<const std::uint8_t> bytes) {
    const std::uint64_t n = bytes.size();
    WriteResult head = n < 256 ? marker_and(0xc4, n, 1) : n < 65536 ? marker_and(0xc5, n, 2) : marker_and(0xc6, n, 4);
    if (!head) return head;
    return put(bytes.data(), bytes.size());
}

// 15 elements give the single byte 9f, 16 give dc 00 10.
WriteResult Writer::array_header(std::uint32_t n) {
    if (n <= 15) return marker_and(static_cast<std::uint8_t>(0x90 | n), 0, 0);
    if (n <= 0xffff) return marker_and(0xdc, n, 2);
    return marker_and(0xdd, n, 4);
}

WriteResult Writer::map_header(std::uint32_t n) {
    if (n <= 15) return marker_and(static_cast<std::uint8_t>(0x80 | n), 0, 0);
    if (n <= 0xffff) return marker_and(0xde, n, 2);
    return marker_and(0xdf, n, 4);
}

}  // namespace korvalin::bcif::messagepack
