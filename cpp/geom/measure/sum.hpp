#pragma once
// The position sum behind every centroid of the geometry kernels.

#include <span>

#include "geom/types.hpp"

namespace korvalin::geom {

// Component sums in 64-bit floats, each position widened and added in index
// order, so the result is the same bit for bit on every machine. A centroid
// is this sum divided by the count.
Vec3 sum_positions(std::span<const Position> positions) noexcept;

}  // namespace korvalin::geom
