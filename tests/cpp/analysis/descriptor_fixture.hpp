#pragma once
// What the descriptor-analysis tests share: every spatial backend, for the
// checks that each one gives the same answer, and the non-finite floats.

#include <limits>

#include "spatial/model/types.hpp"

namespace korvalin::analysis::testing {

inline constexpr spatial::SpatialBackend kBackends[] = {
    spatial::SpatialBackend::BruteForce, spatial::SpatialBackend::CellList, spatial::SpatialBackend::KdTree,
    spatial::SpatialBackend::NeighborList, spatial::SpatialBackend::Auto};
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace korvalin::analysis::testing
