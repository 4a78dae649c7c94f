#pragma once
// Encoding one column of 64-bit floats as the smallest of: raw Float64
// bytes, Float32 bytes when every value survives the round trip through 32
// bits, and FixedPoint with the smallest factor of 10^0 ... 10^6 that turns
// every value into an integer from which it divides back exactly (its
// integers then encoded by encode_integers; a larger factor only scales the
// same integers up, which takes no fewer bytes). Decoding the result gives back every value
// bit for bit, except that a negative zero under FixedPoint comes back as
// zero. Ties keep Float64, then Float32, then the smaller factor.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "bcif/codec/decode.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::encode {

// How a written column must read back: `Double`, every 64-bit value bit for
// bit; `Single`, every value as the same 32-bit float, for columns whose
// values are images of 32-bit floats and are read back as such (atom
// coordinates, occupancies, B factors).
enum class FloatPrecision : std::uint8_t { Double, Single };

// With `Single`, and every value a 32-bit float's image, FixedPoint also
// takes the factors whose rounded integers divide back (in 64 bits, then
// narrowed) to each value's 32-bit float, marked with source type Float32;
// they follow the candidates above, so ties keep those.
std::expected<codec::EncodedData, core::Diagnostic> encode_floats(std::span<const double> values,
                                                                  FloatPrecision precision = FloatPrecision::Double);

// The integers of a FixedPoint candidate with `factor`: each value times the
// factor, when that is a finite integer in [-2^31, 2^32 - 1] that divides
// back to exactly the value's bits. None at the first value that fails, or
// when the integers hold both a negative number and one above 2^31 - 1.
std::optional<std::vector<std::int64_t>> fixed_point_integers(std::span<const double> values, double factor);

// The integers of a 32-bit FixedPoint candidate with `factor`: each value
// times the factor rounded to the nearest integer (ties to even), when that
// lies in [-2^31, 2^32 - 1] and divided by the factor narrows to the value's
// 32-bit float (a negative zero counting as zero). None as above.
std::optional<std::vector<std::int64_t>> single_fixed_point_integers(std::span<const double> values, double factor);

}  // namespace korvalin::bcif::encode
