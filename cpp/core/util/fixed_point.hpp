#pragma once
// Fixed notation of binary floating-point values: the decimal expansion of
// the value rounded to a given number of decimals, ties to even, a leading
// "-" for negative values (negative zero and values that round to zero
// included), never an exponent. What std::to_chars gives with
// chars_format::fixed, written without it where the rounding is certain from
// one double product.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvalin::core {

// The value scaled by 10^decimals and rounded, when the rounding is certain
// from the double product: `magnitude` (not negative) has at most 6
// decimals asked for, the product stays below 10^9 (its error is then below
// 10^-7) and lies farther than 10^-6 from a tie. None otherwise.
std::optional<std::uint32_t> fixed_point_digits(double magnitude, int decimals) noexcept;

// The length of the text of scaled digits `n` with `decimals` decimals.
std::size_t fixed_point_length(std::uint32_t n, int decimals, bool negative) noexcept;

// Writes that text so that it ends at `end` (the whole part two digits at a
// time, in 32-bit arithmetic); returns its start.
char* fixed_point_backwards(char* end, std::uint32_t n, int decimals, bool negative) noexcept;

// The fixed notation of a finite value in `buffer`; none for a value that is
// not finite or whose text does not fit.
std::optional<std::string_view> fixed_point(std::span<char> buffer, double value, int decimals) noexcept;

}  // namespace korvalin::core
