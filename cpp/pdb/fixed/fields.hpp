#pragma once
// Fixed-column fields of PDB-family text. Columns are 1-based, inclusive and
// counted in bytes; a field is cut at the end of the line, empty when a range
// end falls inside a multi-byte character, and trimmed of white space. A blank
// field is absent, never zero.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalin::pdb::fixed {

// The text without Unicode white space at either end.
std::string_view trim(std::string_view text) noexcept;

// The raw bytes of columns first..last (not trimmed); empty when the line ends
// before `first`, for first 0, or when a range end splits a UTF-8 character.
std::string_view raw_field(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept;

// The trimmed text of columns first..last.
inline std::string_view field(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept {
    return trim(raw_field(line, first, last));
}

// The record name: columns 1-6, trimmed.
inline std::string_view record_name(std::string_view line) noexcept { return field(line, 1, 6); }

// An optional sign and one or more decimal digits, as a whole, within the
// signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text) noexcept;
// An optional sign, then digits with an optional point (at least one digit)
// and an optional exponent, or inf / infinity / nan in any letter case.
std::optional<double> parse_decimal(std::string_view text) noexcept;

// The integer field of columns first..last.
std::optional<std::int64_t> integer(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept;
// The decimal field of columns first..last.
std::optional<double> decimal(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept;

// The formal charge of columns 79-80 ("2+", "+2", "1-"); none when the field
// is blank or lacks a sign or a final digit.
std::optional<std::int8_t> charge_in(std::string_view line) noexcept;

}  // namespace korvalin::pdb::fixed
