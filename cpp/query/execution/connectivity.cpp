/*
 * Runs breadth-first walks over bonds: traversal_state marks the seeds, walk_bonds grows the
 * reached set through the queue, and selection_from_seen then cuts it to a domain.
 */
#include "query/execution/connectivity.hpp"

#include <algorithm>

namespace korvalin::query {

TraversalState traversal_state(std::uint32_t atom_count, const core::AtomSelection& seeds) {
    TraversalState state;
    state.atom_count = atom_count;
    state.seen.assign((std::size_t{atom_count} + 63) / 64, 0);
    state.queue.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(atom_count, seeds.len())));
    for (auto it = seeds.begin(); it != std::nullopt; ++it) state.reach(*it);
    return state;
}

void walk_bonds(TraversalState& state, const core::BondAdjacency& adjacency, std::optional<std::uint32_t> levels) {
    std::size_t level_start = 0;
    for (std::uint32_t level = 0; !levels || level < *levels; ++level) {
        // The queue grows while its neighbours are visited, so the end is fixed first: with seed 0
        // bonded to 1, level 0 covers [0, 1) and level 1 covers [1, 2).
        const std::size_t level_end = state.queue.size();
        if (level_start == level_end) break;
        for (std::size_t k = level_start; k < level_end; ++k) {
            for (const core::AtomIndex next : adjacency.neighbours(state.queue[k])) state.reach(next.value());
        }
        level_start = level_end;
    }
}

core::AtomSelection selection_from_seen(const core::AtomSelection& domain, const TraversalState& state) {
    if (domain.is_empty() || state.seen_count == 0) return core::AtomSelection::empty();
    std::vector<std::uint32_t> kept;
    for (auto it = domain.begin(); it != std::nullopt; ++it) {
        const std::uint32_t atom = *it;
        // The domain ascends, so later atoms lie past the bitmap too, and test() has no bounds
        // check.
        if (atom >= state.atom_count) break;
        if (state.test(atom)) kept.push_back(atom);
    }
    return core::AtomSelection::from_sorted(std::move(kept));
}

}  // namespace korvalin::query
