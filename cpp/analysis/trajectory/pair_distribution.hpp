#pragma once
// The pair-distance histogram beneath the radial distribution function:
// counts of atom pairs by distance bin.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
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

    // The bin of a pair at squared distance d2 among `bins`, or false.
    bool bin_of(float d2, std::uint64_t bins, std::uint64_t& bin) const noexcept {
        const float r = std::sqrt(d2);
        if (!(r >= minimum)) return false;
        const float t = (r - minimum) / width;
        if (!(t > -1.0f && t < 1.8446744e19f)) return false;
        bin = static_cast<std::uint64_t>(t);
        return bin < bins;
    }

    void operator()(std::vector<std::uint64_t>& counts, std::uint32_t, std::uint32_t, float d2) const noexcept {
        std::uint64_t bin = 0;
        if (bin_of(d2, counts.size(), bin)) ++counts[bin];
    }
};

// Bin counts up to this many are kept per block of the pair-reduce engine;
// larger histograms are filled on the calling thread.
inline constexpr std::uint64_t kBlockHistogramBins = 4096;

// The blocks the descriptor analyses ask the pair-reduce engine for: their
// accumulators are cheap to merge; a coarse grid (a long cutoff) would
// otherwise make too few blocks to share among the workers, and a fine one
// many windows, each a round trip through the pool.
inline constexpr std::size_t kDescriptorBlocks = 64;

// Adds the pairs of the two selections within `maximum` to `counts`, one
// count per bin, in counts.size() bins of width (maximum - minimum) / bins
// from `minimum`. Histograms of up to kBlockHistogramBins bins are kept per
// block of the pair-reduce engine (in parallel where it runs in parallel)
// and added up in block order; larger ones are filled on the calling
// thread. The engine's errors (InvalidCutoff for a maximum that is NaN,
// infinite or negative); `counts` is partly filled after a failure.
spatial::SpatialResult<void> add_pair_distances(spatial::Positions positions, const spatial::PeriodicBox* box,
                                                const core::AtomSelection& query, const core::AtomSelection& target,
                                                float minimum, float maximum, std::span<std::uint64_t> counts,
                                                spatial::SpatialBackend backend, const core::ExecutionContext& context);

// The same into a new histogram of `bins` bins.
spatial::SpatialResult<std::vector<std::uint64_t>> pair_distance_histogram(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& query,
    const core::AtomSelection& target, float minimum, float maximum, std::size_t bins, spatial::SpatialBackend backend,
    const core::ExecutionContext& context);

}  // namespace korvalin::analysis
