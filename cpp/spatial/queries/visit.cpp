/*
 * Settles everything the pair visit must know before its first distance: a runnable backend,
 * whether both lists are one, and whether query indices stay within the positions.
 */
#include "spatial/queries/visit.hpp"

#include <cstring>

#include "spatial/planning/backend_choice.hpp"

namespace korvalin::spatial::visit_detail {

SpatialResult<SpatialBackend> resolve_backend(const SpatialOptions& options, float cutoff, std::uint64_t queries,
                                              std::uint64_t targets) {
    if (!valid_cutoff(cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    if (auto ok = options.validate(); !ok) return std::unexpected(ok.error());
    auto plan = plan_backend(options, cutoff, queries, targets);
    if (!plan) return std::unexpected(plan.error());
    // The visit drops its index when it returns, so a planned neighbour list runs as a cell list.
    return plan->resolved == SpatialBackend::NeighborList ? SpatialBackend::CellList : plan->resolved;
}

bool same_lists(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept {
    if (a.size() != b.size()) return false;
    // Equal pointers at equal length settle it without reading; the empty test keeps possibly null
    // pointers from memcmp.
    if (a.data() == b.data() || a.empty()) return true;
    return std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

std::expected<void, SpatialError> check_indices(std::span<const std::uint32_t> indices, std::uint64_t atom_count) {
    for (const std::uint32_t index : indices) {
        if (index >= atom_count) return std::unexpected(SpatialError::atom_out_of_bounds(index));
    }
    return {};
}

}  // namespace korvalin::spatial::visit_detail
