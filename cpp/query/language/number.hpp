#pragma once
// The strict number words of the selection language.
//
// A float word is an optional sign, then either inf, infinity or nan in any
// letter case, or digits with an optional fraction (digits on at least one
// side of the point) and an optional exponent (e or E, an optional sign,
// digits). Nothing else may be in the word: no blanks, no "_", no hexadecimal.
// The text is rounded to the nearest value of the target width; beyond its
// range it becomes an infinity, below its smallest magnitude a zero.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalin::query {

std::optional<float> read_f32(std::string_view word) noexcept;
std::optional<double> read_f64(std::string_view word) noexcept;

// An optional "+", then decimal digits only, at most 4294967295.
std::optional<std::uint32_t> read_u32(std::string_view word) noexcept;
// An optional "+" or "-", then decimal digits only, within the signed 32-bit
// range.
std::optional<std::int32_t> read_i32(std::string_view word) noexcept;

}  // namespace korvalin::query
