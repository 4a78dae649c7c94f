/*
 * Turns a search between two arrays into a search within one, by joining them and selecting each
 * part as a range. Target indices come back unchanged, while the atom of a non-finite error is
 * mapped back to the array it came from.
 */
#include "spatial/queries/knn_between.hpp"

#include <vector>

namespace korvalin::spatial {

SpatialResult<KnnResult> knn_between(Positions targets, Positions queries, std::uint64_t k, const KnnOptions& options,
                                     bool use_kd_tree, const PeriodicBox* box, const core::ExecutionContext& context) {
    constexpr std::uint64_t kIndexLimit = std::uint64_t{1} << 32;
    const std::uint64_t t = targets.size();
    const std::uint64_t q = queries.size();
    // Range ends are 32-bit, so t + q itself must fit. The highest joined index is then
    // 4294967294, which never equals the padding index.
    if (t + q >= kIndexLimit) return std::unexpected(SpatialError::atom_out_of_bounds(0xFFFFFFFFu));
    // The targets first, so target indices index the caller's target array.
    std::vector<Position> combined;
    if (t + q > 0) {
        combined.reserve(static_cast<std::size_t>(t + q));
        combined.insert(combined.end(), targets.begin(), targets.end());
        combined.insert(combined.end(), queries.begin(), queries.end());
    }
    const auto target_selection =
        t == 0 ? core::AtomSelection::empty() : core::AtomSelection::range(0, static_cast<std::uint32_t>(t));
    // With t = 3 and q = 2 the targets are 0..3 and the queries 3..5, half-open.
    const auto query_selection =
        q == 0 ? core::AtomSelection::empty()
               : core::AtomSelection::range(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t + q));
    auto found = knn_within(combined, query_selection, target_selection, k, options, use_kd_tree, box, context);
    // With t = 3, atom 4 is reported as query 1. Targets have the lower indices, so a bad target
    // is named before any bad query.
    if (!found && found.error().kind == SpatialError::Kind::NonFiniteCoordinate) {
        const std::uint32_t atom = found.error().atom;
        return std::unexpected(
            atom < t ? SpatialError::non_finite_coordinate(atom, "points")
                     : SpatialError::non_finite_coordinate(atom - static_cast<std::uint32_t>(t), "query"));
    }
    return found;
}

}  // namespace korvalin::spatial
