#pragma once
// The pair-distance histogram beneath the radial distribution function:
// counts of atom pairs by distance bin.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Adds one pair to `counts` (one count per bin): r = the 32-bit square root
// of d2; nothing below `minimum` or for NaN; bin = (r - minimum) / width
// truncated, so r = minimum lands in bin 0; nothing past the last bin.
struct DistanceHistogramFold {
  float minimum = 0.0f;
  float width = 1.0f;
  void operator()(std::vector<std::uint64_t>& counts, std::uint32_t i, std::uint32_t j, float d2) const noexcept;
};

// The histogram of the pairs of the two selections within `maximum`, in
// `bins` bins of width (maximum - minimum) / bins from `minimum`, summed
// over the engine's blocks. The engine's errors (InvalidCutoff for a
// maximum that is NaN, infinite or negative).
spatial::SpatialResult<std::vector<std::uint64_t>> pair_distance_histogram(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& query,
    const core::AtomSelection& target, float minimum, float maximum, std::size_t bins,
    spatial::SpatialBackend backend, const core::ExecutionContext& context);

}  // namespace korvalin::analysis
