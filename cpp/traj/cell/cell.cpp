/*
 * Derives lengths from each vector's dot product with itself and angles from the normalised dot
 * products. Lengths are tested first because the angles divide by them.
 */
#include "traj/cell/cell.hpp"

#include <algorithm>
#include <cmath>

namespace korvalin::traj {

namespace {

constexpr double kDegenerateLength = 0x1p-52;
constexpr double kCellDegreesPerRadian = 57.29577951308232;

double dot(const BoxVector& u, const BoxVector& v) noexcept { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

double angle(const BoxVector& u, const BoxVector& v, double u_len, double v_len) noexcept {
    // Rounding can carry the cosine of parallel vectors slightly past 1, where acos returns NaN.
    const double cosine = std::clamp(dot(u, v) / (u_len * v_len), -1.0, 1.0);
    return std::acos(cosine) * kCellDegreesPerRadian;
}

}  // namespace

std::optional<Cell> cell_from_vectors(const BoxVector& a, const BoxVector& b, const BoxVector& c) noexcept {
    const double a_len = std::sqrt(dot(a, a));
    if (a_len <= kDegenerateLength) return std::nullopt;
    const double b_len = std::sqrt(dot(b, b));
    if (b_len <= kDegenerateLength) return std::nullopt;
    const double c_len = std::sqrt(dot(c, c));
    if (c_len <= kDegenerateLength) return std::nullopt;
    const Cell cell{
        a_len, b_len, c_len, angle(b, c, b_len, c_len), angle(a, c, a_len, c_len), angle(a, b, a_len, b_len)};
    // NaN lengths get past the tests above, since comparisons with NaN are false, and are caught
    // here.
    for (double v : cell) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    return cell;
}

}  // namespace korvalin::traj
