#pragma once
// Hybrid-36 numbers: a fixed-width field holds a right-aligned decimal number
// while it fits, then base-36 texts, first with upper-case letters ("A000"),
// then with lower-case letters ("a000"). Atom serials use width 5, residue
// numbers width 4.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::pdb::hybrid36 {

inline constexpr std::uint32_t kSerialWidth = 5;
inline constexpr std::uint32_t kResidueWidth = 4;

// 10 * 36^(width-1): the value of "A" followed by width-1 zeros; none for
// width 0 or on overflow.
std::optional<std::int64_t> case_start(std::uint32_t width) noexcept;
// 26 * 36^(width-1): how many numbers each letter case holds.
std::optional<std::int64_t> case_span(std::uint32_t width) noexcept;
// The width-digit base-36 text of a non-negative number, zero-padded; none
// when the number needs more digits.
std::optional<std::string> to_base36(std::int64_t number, std::uint32_t width, bool lower);

// The text of exactly `width` characters for `value`; none outside the
// representable range.
std::optional<std::string> encode(std::int64_t value, std::uint32_t width);
// The number a field holds: a signed decimal of any length, or a hybrid-36
// text of exactly `width` characters. None for a blank or malformed field.
std::optional<std::int64_t> decode(std::string_view field, std::uint32_t width) noexcept;

}  // namespace korvalin::pdb::hybrid36
