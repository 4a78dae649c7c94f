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
// Crowded above this many expected atoms per cutoff-sized cube. Below it the
// cell list is the faster index, whatever the density: on uniform clouds of
// 0.1 to 10 atoms per cubic angstrom (a solvated system holds 0.1) it beats
// the kd-tree by 1.2x to 2x at 2 and 4.5 angstroms, 91 to 911 atoms a cube;
// only clustered clouds, whose cells the grid's cell cap widens beyond the
// cutoff, gain from the tree. 256 keeps solvated systems on the cell list up
// to the usual cutoffs of MD programs (about 13 angstroms).
inline constexpr double kCrowdingLimit = 256.0;

// The expected number of atoms in a sampled atom's cutoff-sized cube,
// itself included: every s-th target (s = ceil(t / 65536)) with finite
// coordinates is keyed by floor(x / cutoff) per axis (32-bit arithmetic,
// saturated to 64-bit integers, NaN to 0); runs of c equal keys add c^2 to
// S, and the estimate is (S - n) / (n / s) + 1 over n keys. Nothing when no
// target was sampled. The cutoff must be positive.
std::optional<double> crowding_estimate(Positions positions, std::span<const std::uint32_t> targets, float cutoff);

// The estimate exceeds kCrowdingLimit (exactly the limit is not crowded).
bool is_crowded(Positions positions, std::span<const std::uint32_t> targets, float cutoff);

}  // namespace korvalin::spatial
