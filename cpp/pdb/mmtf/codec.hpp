#pragma once
// The MMTF binary field: a 12-byte big-endian header (codec, length,
// parameter) and a payload, decoded into integer, float, character or string
// columns, and the three plain encodings the writer emits.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::pdb::mmtf::codec {

struct Header {
    std::int32_t codec = 0;
    std::uint64_t length = 0;
    std::int32_t parameter = 0;
};

using Bytes = std::vector<std::uint8_t>;

std::expected<Header, core::Diagnostic> read_header(std::span<const std::uint8_t> field);

// A run-length field (codecs 6 to 9 and 16) expands beyond its payload; one
// whose header claims more than `max_values` values is refused before any is
// decoded: E1901 ("limit" "MMTF rows", "value" the claimed length). Every
// other codec is bounded by its payload.
inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
std::expected<std::vector<std::int32_t>, core::Diagnostic> decode_i32(std::span<const std::uint8_t> field,
                                                                      std::uint64_t max_values = kNoLimit);
std::expected<std::vector<float>, core::Diagnostic> decode_f32(std::span<const std::uint8_t> field,
                                                               std::uint64_t max_values = kNoLimit);
std::expected<std::vector<std::uint8_t>, core::Diagnostic> decode_chars(std::span<const std::uint8_t> field,
                                                                        std::uint64_t max_values = kNoLimit);
std::expected<std::vector<std::string>, core::Diagnostic> decode_strings(std::span<const std::uint8_t> field);

// Codec 4, 1 and 5 (width 4) fields. Refused with the codec error (target
// "header length", codec 0) at 2^31 values; a string longer than 4 bytes or
// not ASCII refuses with E4102 ("identifier", "maximum bytes" "4").
std::expected<Bytes, core::Diagnostic> encode_i32(std::span<const std::int32_t> values);
std::expected<Bytes, core::Diagnostic> encode_f32(std::span<const float> values);
std::expected<Bytes, core::Diagnostic> encode_strings(std::span<const std::string> values);
// A codec 2 field of the bytes unchanged.
std::expected<Bytes, core::Diagnostic> encode_bytes(std::span<const std::uint8_t> values);

// "unsupported or invalid MMTF codec" with ("target", "codec"): E1402 for a
// codec number MMTF does not define, E1403 for one of another kind of field.
core::Diagnostic codec_error(std::string_view target, std::int32_t codec);
// E1401 "MMTF decoded length disagrees with its header" with ("expected", "actual").
core::Diagnostic length_error(std::uint64_t expected, std::uint64_t actual);

}  // namespace korvalin::pdb::mmtf::codec
