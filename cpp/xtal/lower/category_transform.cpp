/*
 * Reads the twelve numbers of a row's transform, tests a matrix for orthonormality and words the
 * finding of a bad cell. Reading and testing are separate calls, so a transform from read_affine
 * is finite but not yet known to be a rotation. read_affine hands its finding back, while
 * required_identifier appends to the caller's list.
 */
#include "xtal/lower/category_transform.hpp"

#include <cmath>

#include "core/span/utf8.hpp"

namespace korvalin::xtal {

namespace {

// The tolerance applies to dot products, not lengths: a row of length 1.00004 gives 1.00008 and
// passes, one of length 1.0001 gives about 1.0002 and fails.
constexpr double kTolerance = 1e-4;

constexpr std::array<std::string_view, 12> kTransformItems = {
    "matrix[1][1]", "matrix[1][2]", "matrix[1][3]", "vector[1]",    "matrix[2][1]", "matrix[2][2]",
    "matrix[2][3]", "vector[2]",    "matrix[3][1]", "matrix[3][2]", "matrix[3][3]", "vector[3]",
};

}  // namespace

core::Diagnostic malformed(std::string_view category, std::size_t row, std::string_view item, std::uint16_t code) {
    return core::Diagnostic(core::Code::error(code))
        .with_context("category", category)
        .with_context("item", item)
        .with_context("row", row);
}

std::expected<AffineTransform, core::Diagnostic> read_affine(const cif::Category& category, std::size_t row,
                                                             std::uint16_t code) {
    AffineTransform transform;
    for (std::size_t k = 0; k < kTransformItems.size(); ++k) {
        const cif::CifValue* value = category.value(kTransformItems[k], row);
        std::optional<double> number = value ? value->as_float() : std::nullopt;
        if (!number || !std::isfinite(*number)) {
            return std::unexpected(malformed(category.name(), row, kTransformItems[k], code));
        }
        // The slot follows from the position in kTransformItems, so that order must stay: k = 6 is
        // matrix[1][2] (item "matrix[2][3]"), k = 7 is vector[1] (item "vector[2]").
        std::size_t i = k / 4, j = k % 4;
        if (j == 3) {
            transform.vector[i] = *number;
        } else {
            transform.matrix[i][j] = *number;
        }
    }
    return transform;
}

bool valid_rotation(const AffineTransform& t) noexcept {
    for (double v : t.vector) {
        if (!std::isfinite(v)) return false;
    }
    const auto& m = t.matrix;
    auto dot = [&](int i, int j) { return m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2]; };
    // Matrix elements need no finiteness test of their own: a NaN or infinite one makes its row's
    // dot product non-finite, which is rejected here.
    auto within = [](double x) { return std::isfinite(x) && std::fabs(x) <= kTolerance; };
    for (int i = 0; i < 3; ++i) {
        if (!within(dot(i, i) - 1.0)) return false;
        for (int j = 0; j < 3; ++j) {
            if (i != j && !within(dot(i, j))) return false;
        }
    }
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The absolute value admits mirrors, whose determinant is -1.
    return std::isfinite(det) && within(std::fabs(det) - 1.0);
}

std::optional<std::string> optional_text(const cif::Category& category, std::string_view item, std::size_t row) {
    // Text of white space only is not filtered here, unlike in required_identifier.
    return category.identifier(item, row);
}

bool is_blank(std::string_view text) noexcept { return core::trim_unicode_whitespace(text).empty(); }

std::optional<std::string> required_identifier(const cif::Category& category, std::string_view item, std::size_t row,
                                               std::vector<core::Diagnostic>& diagnostics, std::uint16_t code) {
    auto text = category.identifier(item, row);
    if (!text || is_blank(*text)) {
        diagnostics.push_back(malformed(category.name(), row, item, code));
        return std::nullopt;
    }
    return text;
}

}  // namespace korvalin::xtal
