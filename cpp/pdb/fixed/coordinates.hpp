#pragma once
// Columns 31-66 of a coordinate line (x, y, z, occupancy, B-factor) read at
// once when they are in the layout nearly every file writes: three fields
// of eight columns with three decimals and two of six columns with two,
// each right-aligned with leading blanks and an optional minus.

#include <array>
#include <cstdint>
#include <string_view>

namespace korvalin::pdb::fixed {

// The five values, each the decimal field rounded to the nearest 32-bit
// float exactly as the field-by-field rules give it; false (and `out`
// unspecified) when the line does not reach column 66, a byte there is not
// ASCII, or a field is not in that layout, so that the caller reads the
// fields one by one.
bool standard_coordinates(std::string_view line, std::array<float, 5>& out) noexcept;

// Columns 29-70 of an ANISOU line, six integer fields of seven columns, read
// at once when each is in the usual form (blanks, an optional minus, then
// digits to the field's end, all ASCII) and the line reaches column 70 with
// an ASCII byte or the line end after it: each value divided by 10000 and
// rounded to the nearest 32-bit float, as the fields read one by one give
// it. False (and `out` unspecified) otherwise.
bool standard_anisotropy(std::string_view line, std::array<float, 6>& out) noexcept;

}  // namespace korvalin::pdb::fixed
