/*
 * Settles which backend a search runs, without building an index or keeping state. plan_backend
 * keeps a named backend, works out the skin for a neighbour list, and hands Auto to
 * choose_by_size, which compares the list sizes with the limits in the options.
 */
#include "spatial/planning/backend_choice.hpp"

namespace korvalin::spatial {

SpatialResult<SpatialBackend> choose_by_size(std::uint64_t queries, std::uint64_t targets,
                                             const SpatialOptions& options) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(queries, targets, &product)) return std::unexpected(SpatialError::numeric_range());
    if (product <= options.brute_force_pair_limit) return SpatialBackend::BruteForce;
    if (targets < options.kd_target_minimum) return SpatialBackend::CellList;
    // With the default ratio 8, 80,000 targets give a bound of 10,000: 9,999 queries take the
    // kd-tree, 10,000 the cell list. The zero test protects the division.
    if (options.kd_query_ratio != 0 && queries < targets / options.kd_query_ratio) return SpatialBackend::KdTree;
    return SpatialBackend::CellList;
}

SpatialResult<BackendPlan> plan_backend(const SpatialOptions& options, float cutoff, std::uint64_t queries,
                                        std::uint64_t targets) {
    BackendPlan plan;
    plan.requested = options.backend;
    switch (options.backend) {
        case SpatialBackend::NeighborList: {
            auto skin = neighbor_skin(options, cutoff);
            if (!skin) return std::unexpected(skin.error());
            plan.resolved = SpatialBackend::NeighborList;
            plan.skin = *skin;
            return plan;
        }
        case SpatialBackend::Auto: {
            auto chosen = choose_by_size(queries, targets, options);
            if (!chosen) return std::unexpected(chosen.error());
            plan.resolved = *chosen;
            return plan;
        }
        case SpatialBackend::BruteForce:
        case SpatialBackend::CellList:
        case SpatialBackend::KdTree: plan.resolved = options.backend; return plan;
    }
    // Reached only by a value outside the enumerators, since every named backend returns above.
    return std::unexpected(SpatialError::invalid_option(SpatialOption::UnresolvedBackend));
}

}  // namespace korvalin::spatial
