#pragma once
// Numbers in the text records of reflection files: decimal integers with an
// optional sign, floats in the usual decimal syntax (inf, infinity and nan
// in any letter case accepted), and fixed-point output with a set number of
// digits after the point, correctly rounded and locale-independent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::xtal {

// Digits with an optional leading "+" or "-", the whole text, within range.
std::optional<std::int64_t> parse_i64(std::string_view text) noexcept;
std::optional<std::int32_t> parse_i32(std::string_view text) noexcept;
// Digits with an optional leading "+" (a sign alone or "-" refused).
std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept;

// The usual decimal syntax: optional sign, digits with an optional point
// (at least one digit), optional exponent; or inf, infinity, nan in any
// letter case after the optional sign. Out-of-range magnitudes become
// infinity or zero.
std::optional<double> parse_f64(std::string_view text) noexcept;
std::optional<float> parse_f32(std::string_view text) noexcept;

// Fixed-point text with `digits` after the point, never an exponent
// ("3.14000", "-0.50", "1000000000000000019884624838656.0"); "NaN", "inf"
// and "-inf" for the special values (the CIF writer's fixed notation).
std::string format_fixed(double value, int digits);

}  // namespace korvalin::xtal
