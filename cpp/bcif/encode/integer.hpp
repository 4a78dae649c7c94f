#pragma once
// Encoding one column of signed 64-bit integers as the smallest of up to
// five candidates: plain bytes of the narrowest type, IntegerPacking, Delta,
// RunLength, and Delta followed by RunLength of the deltas (each transform
// chain followed by the better of plain and packed bytes). Every integer sequence of a written file goes through here:
// integer columns, masks, string indices and offsets, FixedPoint values.
//
// Multi-byte elements are little-endian. The same values always give the
// same bytes. Pure functions: columns may be encoded on different threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "bcif/codec/decode.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::encode {

// E1401 "integer column cannot be represented".
core::Diagnostic encoding_error();

// The narrowest of Uint8, Int8, Uint16, Int16, Uint32, Int32 (in this order
// of preference) holding [min, max]; none beyond both 32-bit ranges.
std::optional<codec::DataType> integer_type(std::int64_t min, std::int64_t max) noexcept;

// The smallest candidate. E1401 for values holding both a negative number
// and one above 2^31 - 1, or any value outside [-2^31, 2^32 - 1].
std::expected<codec::EncodedData, core::Diagnostic> encode_integers(std::span<const std::int64_t> values);

// The candidates, for the encoders built on this one.

// [ByteArray type] of the values; none when integer_type has none.
std::optional<codec::EncodedData> plain(std::span<const std::int64_t> values, std::int64_t min, std::int64_t max);

// [IntegerPacking, ByteArray] with one-byte words when they take no more
// room than two-byte words; none unless its bytes are strictly fewer than
// `bound`.
std::expected<std::optional<codec::EncodedData>, core::Diagnostic> packed(std::span<const std::int64_t> values,
                                                                          std::int64_t min, std::uint64_t bound);

// Whether a candidate led by `transform` (or the `transforms` in order) over
// `count` integers could be smaller than `best_size`, assuming at least one
// byte per integer.
bool can_outperform(const codec::Encoding& transform, std::uint64_t count, std::uint64_t best_size);
bool can_outperform(std::span<const codec::Encoding> transforms, std::uint64_t count, std::uint64_t best_size);

// The better of plain and packed for already transformed values, with
// `transform` put in front of its list; none when plain has none.
std::expected<std::optional<codec::EncodedData>, core::Diagnostic> transformed(std::span<const std::int64_t> values,
                                                                               const codec::Encoding& transform);

}  // namespace korvalin::bcif::encode
