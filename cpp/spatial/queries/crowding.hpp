#pragma once
// The crowding test of the automatic backend choice: whether the target
// atoms are so dense that a cell list of cutoff-sized cells would compare
// too many candidates, so that the kd-tree, whose cost does not grow with
// local density, serves better.

#include <cstdint>
#include <optional>
#include <span>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// At most this many target atoms are sampled.
inline constexpr std::uint64_t kCrowdingSamples = 65536;
// Crowded above this many expected atoms per cutoff-sized cube.
inline constexpr double kCrowdingLimit = 8.0;

// The expected number of atoms in a sampled atom's cutoff-sized cube,
// itself included: every s-th target (s = ceil(t / 65536)) with finite
// coordinates is keyed by floor(x / cutoff) per axis (32-bit arithmetic,
// saturated to 64-bit integers, NaN to 0); runs of c equal keys add c^2 to
// S, and the estimate is (S - n) / (n / s) + 1 over n keys. Nothing when no
// target was sampled. The cutoff must be positive.
std::optional<double> crowding_estimate(Positions positions, std::span<const std::uint32_t> targets, float cutoff);

// The estimate exceeds 8.0 (exactly 8.0 is not crowded).
bool is_crowded(Positions positions, std::span<const std::uint32_t> targets, float cutoff);

}  // namespace korvalin::spatial
