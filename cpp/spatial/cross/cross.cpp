/*
 * Finds pairs between two separate position arrays by joining them into one and searching between
 * two index ranges of it. Indexes of the second array are shifted by the length of the first for
 * the search, and both results and coordinate errors are shifted back before they are returned.
 */
#include "spatial/cross/cross.hpp"

#include "spatial/queries/search.hpp"

namespace korvalin::spatial::cross {

SpatialResult<std::vector<CrossPair>> cross_pairs_periodic(Positions first, Positions second, SpatialBackend backend,
                                                           float cutoff, const PeriodicBox* box,
                                                           const core::ExecutionContext& context) {
    constexpr std::uint64_t kIndexLimit = 0xFFFFFFFFu;
    const std::uint64_t l1 = first.size();
    const std::uint64_t l2 = second.size();
    // l1 is tested first so that kIndexLimit - l1 cannot wrap, and no sum is formed before it is
    // known to fit in 32 bits.
    if (l1 > kIndexLimit || l2 > kIndexLimit - l1) return std::unexpected(SpatialError::numeric_range());
    auto reservation = context.try_reserve(12 * (l1 + l2));
    if (!reservation) return std::unexpected(SpatialError::memory_budget_exceeded(reservation.error()));

    std::vector<Position> combined;
    combined.reserve(static_cast<std::size_t>(l1 + l2));
    combined.insert(combined.end(), first.begin(), first.end());
    combined.insert(combined.end(), second.begin(), second.end());
    const auto split = static_cast<std::uint32_t>(l1);
    const auto end = static_cast<std::uint32_t>(l1 + l2);
    // With 3 and 2 atoms, the queries are 0 to 2 and the targets 3 and 4.
    const auto queries = l1 == 0 ? core::AtomSelection::empty() : core::AtomSelection::range(0, split);
    const auto targets = l2 == 0 ? core::AtomSelection::empty() : core::AtomSelection::range(split, end);

    PairSearchOptions options;
    options.spatial.backend = backend;
    options.order = PairOrder::Sorted;
    auto pairs = pairs_with_order(combined, queries, targets, box, cutoff, options, context);
    // The search reports an index into the joined array: with split 3, atom 4 is atom 1 of
    // "second".
    if (!pairs && pairs.error().kind == SpatialError::Kind::NonFiniteCoordinate) {
        // Named within its own array.
        const std::uint32_t atom = pairs.error().atom;
        return std::unexpected(atom < split ? SpatialError::non_finite_coordinate(atom, "first")
                                            : SpatialError::non_finite_coordinate(atom - split, "second"));
    }
    if (!pairs) return std::unexpected(pairs.error());
    std::vector<CrossPair> out;
    out.reserve(pairs->size());
    // Relies on j coming from the target range, as a j below split would wrap around.
    for (const NeighborPair& pair : *pairs) out.push_back(CrossPair{pair.i, pair.j - split, pair.distance_squared});
    return out;
}

}  // namespace korvalin::spatial::cross
