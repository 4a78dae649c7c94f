#pragma once
// The one squared-distance rule of the spatial searches.

#include <cmath>

#include "spatial/geometry/periodic.hpp"
#include "spatial/model/finite.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// (dx^2 + dy^2) + dz^2 of the 32-bit differences, in 32-bit arithmetic.
inline float euclidean_distance_squared(const Position& a, const Position& b) noexcept {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    const float dz = b[2] - a[2];
    return (dx * dx + dy * dy) + dz * dz;
}

// The plain distance without a box, the minimum-image one with a box.
inline float pair_distance_squared(const PeriodicBox* box, const Position& a, const Position& b) noexcept {
    return box ? box->distance_squared(a, b) : euclidean_distance_squared(a, b);
}

}  // namespace korvalin::spatial
