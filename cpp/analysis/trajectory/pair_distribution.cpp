/*
 * Counts atom pairs by distance into equal-width bins. The adding function builds one fold from
 * the range and the bin count, then picks a route by histogram size: one shared array, or one
 * array per block merged at the end. The other function hands it a zeroed vector and returns the
 * filled one.
 */
#include "analysis/trajectory/pair_distribution.hpp"

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/queries/reduce.hpp"
#include "spatial/queries/visit_within.hpp"

namespace korvalin::analysis {

spatial::SpatialResult<void> add_pair_distances(spatial::Positions positions, const spatial::PeriodicBox* box,
                                                const core::AtomSelection& query, const core::AtomSelection& target,
                                                float minimum, float maximum, std::span<std::uint64_t> counts,
                                                spatial::SpatialBackend backend,
                                                const core::ExecutionContext& context) {
    const spatial::PairRequest request{positions, box, query, target, context, pass_detail::options_with(backend),
                                       maximum};
    const std::uint64_t bins = counts.size();
    // With minimum 0, maximum 10 and 5 bins the width is 2, so r = 5 gives 2.5 and lands in bin 2.
    // A pair at exactly 10 gives 5, past the last bin, and is not counted.
    const DistanceHistogramFold fold{minimum, (maximum - minimum) / static_cast<float>(bins)};
    if (bins > kBlockHistogramBins) {
        return spatial::for_each_pairs_within_unsorted(request, [&](const spatial::NeighborPair& pair) {
            std::uint64_t bin = 0;
            if (fold.bin_of(pair.distance_squared, bins, bin)) ++counts[bin];
        });
    }
    return spatial::consume_pairs_within(
        request, [bins] { return std::vector<std::uint64_t>(bins, 0); }, fold,
        [&](std::vector<std::uint64_t>&& block) {
            // Adding rather than assigning keeps whatever the caller's counts already held.
            for (std::uint64_t k = 0; k < bins; ++k) counts[k] += block[k];
        },
        kDescriptorBlocks);
}

spatial::SpatialResult<std::vector<std::uint64_t>> pair_distance_histogram(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& query,
    const core::AtomSelection& target, float minimum, float maximum, std::size_t bins, spatial::SpatialBackend backend,
    const core::ExecutionContext& context) {
    std::vector<std::uint64_t> counts(bins, 0);
    auto added = add_pair_distances(positions, box, query, target, minimum, maximum, counts, backend, context);
    // A failed search may leave partial counts, which are dropped here with the vector.
    if (!added) return std::unexpected(std::move(added.error()));
    return counts;
}

}  // namespace korvalin::analysis
