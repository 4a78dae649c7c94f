#pragma once
// What the assembly and NCS lowerings share: the 3x4 affine transform of a
// category row (matrix[i][j] and vector[i] items), its orthonormality test,
// the malformed-row finding and the text views of identifiers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::xtal {

// x maps to matrix . x + vector, in the file's Cartesian units.
struct AffineTransform {
    std::array<std::array<double, 3>, 3> matrix{};  // row by row
    std::array<double, 3> vector{};

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// The finding of a malformed row: the code with ("category", category),
// ("item", item), ("row", row).
core::Diagnostic malformed(std::string_view category, std::size_t row, std::string_view item,
                           std::uint16_t code = 6012);

// Reads matrix[1][1], matrix[1][2], matrix[1][3], vector[1], matrix[2][1],
// ... vector[3] of the row; the first one absent, "?", ".", not numeric or
// not finite fails with `malformed` naming it, under `code`.
std::expected<AffineTransform, core::Diagnostic> read_affine(const cif::Category& category, std::size_t row,
                                                             std::uint16_t code);

// True when the vector is finite and the matrix orthonormal within 1e-4
// (unit rows, orthogonal rows, |det| = 1): proper and improper rotations.
bool valid_rotation(const AffineTransform& transform) noexcept;

// The identifier view of (item, row): nothing for a missing item or row,
// "?" or ".".
std::optional<std::string> optional_text(const cif::Category& category, std::string_view item, std::size_t row);

// The identifier text when it holds a character other than Unicode white
// space; otherwise appends `malformed` (under `code`) and returns nothing.
std::optional<std::string> required_identifier(const cif::Category& category, std::string_view item, std::size_t row,
                                               std::vector<core::Diagnostic>& diagnostics, std::uint16_t code = 6012);

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view text) noexcept;

}  // namespace korvalin::xtal
