/*
 * Finds the pairs within a cutoff between two atom selections and returns them as a list.
 * pairs_with_order checks the request and builds the index lists, plan_pair_search picks the
 * backend, and dispatch_pairs runs it. Equal lists count as one selection, which most backends
 * handle by a path of its own. Cross pairs from brute force and the kd-tree are put in canonical
 * order whatever order was asked for.
 */
#include "spatial/queries/search.hpp"

#include <algorithm>
#include <limits>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/unique.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/backends/neighbor.hpp"
#include "spatial/queries/crowding.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::spatial {

namespace {

// An overflowing product becomes the largest 64-bit value instead of wrapping, so a huge estimate
// never passes for a small one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Searches for an entry not below its successor, so a repeat fails as well as a step down: 3, 5, 9
// passes and 3, 5, 5 does not. Empty and one-entry lists pass.
bool strictly_ascending(std::span<const std::uint32_t> list) {
    return std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end();
}

SpatialResult<std::vector<NeighborPair>> brute_branch(Positions positions, std::span<const std::uint32_t> queries,
                                                      std::span<const std::uint32_t> targets, bool same,
                                                      const PeriodicBox* box, float cutoff, bool sorted) {
    const float c2 = cutoff * cutoff;
    if (same) return brute::pairs_with_mode(positions, queries, queries, c2, box, sorted);
    std::vector<NeighborPair> out;
    out.reserve(queries.size());
    auto collect = [&](std::uint32_t i, std::uint32_t j, float d2) { out.push_back({i, j, d2}); };
    visit_detail::brute_cross(positions, queries, targets, c2, box, collect);
    brute::canonicalise(out);
    return out;
}

SpatialResult<std::vector<NeighborPair>> cell_branch(Positions positions, std::span<const std::uint32_t> queries,
                                                     std::span<const std::uint32_t> targets, bool same,
                                                     const PeriodicBox* box, float cutoff,
                                                     const PairSearchOptions& options,
                                                     const core::ExecutionContext& context) {
    const SpatialOptions& spatial = options.spatial;
    auto list = CellList::build_in(positions, targets, box, cutoff, spatial.cell_grid.edge_growth_factor,
                                   spatial.cell_grid.maximum_cell_count, context);
    if (!list) return std::unexpected(list.error());
    // Two selections take this route at any worker count, and options.order is not passed on.
    if (!same) return list->pairs(queries, cutoff);
    const bool sorted = options.order == PairOrder::Sorted;
    if (context.workers() <= 1 || queries.size() < kParallelCellMinimum) {
        return cell::unique::pairs_same_selection_with_order(*list, queries, sorted, cutoff);
    }
    // 12 bytes per pair, 4096 pairs per atom at most, times the mean occupancy.
    const std::uint64_t occupied = std::max<std::uint64_t>(list->occupied().size(), 1);
    // Queries per occupied cell, rounded up: 1000 queries over 300 cells give 3 + 1 = 4, and
    // block_bytes is then 12 x 4096 x 4 = 196608. The floor of one on occupied prevents a division
    // by zero.
    const std::uint64_t mean = queries.size() / occupied + (queries.size() % occupied != 0 ? 1 : 0);
    const std::uint64_t block_bytes = saturating_mul(saturating_mul(12, 4096), mean);
    return cell::unique::pairs_same_selection_parallel(*list, queries, cutoff, sorted, kPairCellBlock, block_bytes,
                                                       context);
}

}  // namespace

SpatialResult<BackendPlan> plan_pair_search(Positions positions, std::span<const std::uint32_t> targets,
                                            std::uint64_t queries, float cutoff, const SpatialOptions& options) {
    auto plan = plan_backend(options, cutoff, queries, targets.size());
    if (!plan) return plan;
    // Only an automatic choice is reconsidered; a caller who names the cell list keeps it. The
    // cheap tests come first, so is_crowded runs only for a nonzero cutoff and enough targets.
    if (plan->requested == SpatialBackend::Auto && plan->resolved == SpatialBackend::CellList && cutoff != 0.0f &&
        targets.size() >= kParallelCellMinimum && is_crowded(positions, targets, cutoff)) {
        plan->resolved = SpatialBackend::KdTree;
        // Marks the kd-tree as a substitute, which lets dispatch_pairs return to the cell list if
        // the tree reports PeriodicImageLimit.
        plan->crowded = true;
    }
    return plan;
}

SpatialResult<std::vector<NeighborPair>> dispatch_pairs(Positions positions, std::span<const std::uint32_t> queries,
                                                        std::span<const std::uint32_t> targets, const PeriodicBox* box,
                                                        float cutoff, const PairSearchOptions& options,
                                                        const BackendPlan& plan,
                                                        const core::ExecutionContext& context) {
    const bool same = visit_detail::same_lists(queries, targets);
    const bool sorted = options.order == PairOrder::Sorted;
    switch (plan.resolved) {
        case SpatialBackend::BruteForce: return brute_branch(positions, queries, targets, same, box, cutoff, sorted);
        case SpatialBackend::NeighborList: {
            const SpatialOptions& spatial = options.spatial;
            // A plan without a skin builds with zero. The list serves this call alone, so it is
            // queried with the positions, box and cutoff it was built from.
            auto list = NeighborList::build_with_options(
                positions, queries, targets, cutoff, box, spatial.cell_grid.maximum_cell_count,
                spatial.cell_grid.edge_growth_factor, plan.skin.value_or(0.0f));
            if (!list) return std::unexpected(list.error());
            return list->pairs(positions, box, cutoff);
        }
        case SpatialBackend::KdTree: {
            auto found = [&]() -> SpatialResult<std::vector<NeighborPair>> {
                auto tree =
                    KdTree::build_in(positions, targets, box, options.spatial.kd_periodic.maximum_image_count, context);
                if (!tree) return std::unexpected(tree.error());
                return tree->pairs_in(cutoff, queries, same, sorted, context);
            }();
            // A tree swapped in for crowding must not fail an automatic search on its image limit
            // while the cell list can still be tried. Without that swap the same error goes to the
            // caller, as does any other error in either case.
            if (!found && plan.crowded && found.error().kind == SpatialError::Kind::PeriodicImageLimit) {
                return cell_branch(positions, queries, targets, same, box, cutoff, options, context);
            }
            if (!found) return found;
            // Sorting is skipped only for one selection that either wants no order or has strictly
            // ascending indices. A sorted request over a list such as 5, 3 is still canonicalised.
            if (!(same && (!sorted || strictly_ascending(queries)))) brute::canonicalise(*found);
            return found;
        }
        case SpatialBackend::CellList:
        case SpatialBackend::Auto: break;
    }
    return cell_branch(positions, queries, targets, same, box, cutoff, options, context);
}

SpatialResult<std::vector<NeighborPair>> pairs_with_order(Positions positions, const core::AtomSelection& query,
                                                          const core::AtomSelection& target, const PeriodicBox* box,
                                                          float cutoff, const PairSearchOptions& options,
                                                          const core::ExecutionContext& context) {
    // The first failure ends the call, in the order cutoff, index lists, options, plan, so a bad
    // cutoff is reported before the workspace is created.
    if (!valid_cutoff(cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    auto workspace = IndexWorkspace::create(query, target, positions, context, options.spatial.non_finite);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto ok = options.spatial.validate(); !ok) return std::unexpected(ok.error());
    const auto queries = workspace->queries();
    const auto targets = workspace->targets();
    auto plan = plan_pair_search(positions, targets, queries.size(), cutoff, options.spatial);
    if (!plan) return std::unexpected(plan.error());
    return dispatch_pairs(positions, queries, targets, box, cutoff, options, *plan, context);
}

}  // namespace korvalin::spatial
