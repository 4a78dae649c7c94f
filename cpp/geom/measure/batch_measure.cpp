/*
 * Each batched measure first checks that its inputs and its output have one common length, and
 * only then writes, so a mismatch leaves the output untouched. Rows are independent of each other,
 * and empty lists succeed with a count of 0. Distances and angles go row by row, while torsions
 * pass through a widened stack buffer in chunks. The angle and torsion formulas come from the
 * shared kernels, with NaN standing in where a row has no value.
 */
#include "geom/measure/batch_measure.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "geom/measure/measure_kernels.hpp"

namespace korvalin::geom {

std::string BatchGeometryError::message() const {
    return "batch geometry expected " + std::to_string(expected) + " rows but received " + std::to_string(received);
}

core::Diagnostic BatchGeometryError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5102)).with_message(message());
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first length, in argument order, that differs from the first one.
std::expected<std::size_t, BatchGeometryError> common_length(std::initializer_list<std::size_t> lengths) noexcept {
    // Dereferencing the first element needs a non-empty list. Callers put the output's length
    // last, so input lengths 5, 4 with an output of 3 report expected 5, received 4.
    const std::size_t n = *lengths.begin();
    for (std::size_t length : lengths) {
        if (length != n) return std::unexpected(BatchGeometryError{n, length});
    }
    return n;
}

}  // namespace

std::expected<std::size_t, BatchGeometryError> distances_into(std::span<const Position> left,
                                                              std::span<const Position> right,
                                                              std::span<double> out) noexcept {
    const auto n = common_length({left.size(), right.size(), out.size()});
    if (!n) return n;
    for (std::size_t i = 0; i < *n; ++i) {
        // The order of subtraction has no effect on the length, since each component is squared.
        const Vec3 d = widened_difference(right[i], left[i]);
        out[i] = std::sqrt(dot(d, d));
    }
    return n;
}

std::expected<std::size_t, BatchGeometryError> angles_into(std::span<const Position> first,
                                                           std::span<const Position> vertex,
                                                           std::span<const Position> third,
                                                           std::span<double> out) noexcept {
    const auto n = common_length({first.size(), vertex.size(), third.size(), out.size()});
    if (!n) return n;
    for (std::size_t i = 0; i < *n; ++i) {
        const Vec3 u = widened_difference(first[i], vertex[i]);
        const Vec3 v = widened_difference(third[i], vertex[i]);
        const double uu = dot(u, u);
        const double vv = dot(v, v);
        // A zero-length ray is caught before the kernel would divide by zero. NaN fails both
        // comparisons, so it goes through the kernel and comes out as NaN as well.
        out[i] = (uu <= 0.0 || vv <= 0.0) ? kNaN : detail::angle_from(dot(u, v), uu, vv);
    }
    return n;
}

std::expected<std::size_t, BatchGeometryError> torsions_into(std::span<const Position> first,
                                                             std::span<const Position> second,
                                                             std::span<const Position> third,
                                                             std::span<const Position> fourth,
                                                             std::span<double> out) noexcept {
    const auto n = common_length({first.size(), second.size(), third.size(), fourth.size(), out.size()});
    if (!n) return n;
    // Rows are widened a chunk at a time (a plain float-to-double copy of each
    // list), so that the row loop below vectorises.
    constexpr std::size_t kChunk = 128;
    // One row per argument, each holding x, y, z triples in sequence: 4 * 384 doubles, or 12,288
    // bytes of stack, whatever the row count.
    double c[4][3 * kChunk];
    const std::span<const Position> points[4] = {first, second, third, fourth};
    for (std::size_t begin = 0; begin < *n; begin += kChunk) {
        // The last chunk may be short: 300 rows are handled as 128, 128 and 44.
        const std::size_t count = std::min(kChunk, *n - begin);
        for (int p = 0; p < 4; ++p) {
            // The pointer runs on past the first position's three floats into the following ones,
            // so this relies on positions lying back to back without padding.
            const float* xyz = points[p][begin].data();
            for (std::size_t k = 0; k < 3 * count; ++k) c[p][k] = static_cast<double>(xyz[k]);
        }
        double* row_out = out.data() + begin;
        for (std::size_t k = 0; k < count; ++k) {
            const detail::TorsionTerms terms = detail::torsion_terms(
                c[0][3 * k], c[0][3 * k + 1], c[0][3 * k + 2], c[1][3 * k], c[1][3 * k + 1], c[1][3 * k + 2],
                c[2][3 * k], c[2][3 * k + 1], c[2][3 * k + 2], c[3][3 * k], c[3][3 * k + 1], c[3][3 * k + 2]);
            // The angle is computed even for an undefined row and then discarded by the selection
            // below, which keeps an early exit out of the loop.
            const double value = detail::polynomial_atan2(terms.y, terms.x);
            row_out[k] = terms.defined ? value : kNaN;
        }
    }
    return n;
}

}  // namespace korvalin::geom
