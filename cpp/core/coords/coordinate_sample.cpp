/*
 * Interpolates one atom at a time, checking both sets before blending, so a non-finite coordinate
 * in either yields nothing even at fraction 0 or 1.
 */
#include "core/coords/coordinate_sample.hpp"

#include <cmath>

namespace korvalin::core {

std::optional<Vec3f> CoordinateSample::position(std::size_t i) const noexcept {
    if (i >= first.size() || i >= second.size()) return std::nullopt;
    const Vec3f& a = first[i];
    const Vec3f& b = second[i];
    for (int axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(a[axis]) || !std::isfinite(b[axis])) return std::nullopt;
    }
    if (fraction == 0.0f) return a;  // also -0.0
    if (fraction == 1.0f) return b;
    // Blends in double and rounds once per axis: 2 and 4 at 0.25 give 2.5.
    const double t = fraction;
    Vec3f out;
    for (int axis = 0; axis < 3; ++axis) {
        out[axis] = static_cast<float>((1.0 - t) * static_cast<double>(a[axis]) + t * static_cast<double>(b[axis]));
    }
    return out;
}

}  // namespace korvalin::core
