#pragma once
// The per-group step of the group coordinate variance: one atom group of a
// FrameView to one GroupVariance record. Its caller validates the ensemble
// and the group first.

#include <cstdint>
#include <expected>
#include <span>

#include "traj/ensembles/frame_view.hpp"
#include "traj/ensembles/group_variance.hpp"

namespace korvalin::traj {

// All arithmetic in 64-bit floats in a fixed order: per member (repeats
// count again), the mean of its coordinates over the frames, then the
// squared deviations into three running sums; each axis variance is its sum
// over (group size x frame count). InvalidFrames when a count does not
// convert exactly to a 64-bit float or a frame lies outside the positions.
std::expected<GroupVariance, EnsembleStatisticsError> group_coordinate_variance_step(
    const FrameView& view, std::span<const std::uint64_t> group);

}  // namespace korvalin::traj
