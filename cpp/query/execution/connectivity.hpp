#pragma once
// Breadth-first walks over a structure's bond graph, for "bonded N E" and
// "same fragment as E". The walk passes through every atom; only its result
// is cut to the domain.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/selection/atom_selection.hpp"

namespace korvalin::query {

struct TraversalState {
    std::vector<std::uint64_t> seen;  // one bit per atom
    std::uint32_t atom_count = 0;
    std::uint32_t seen_count = 0;
    std::vector<std::uint32_t> queue;  // every reached atom, in reaching order

    bool test(std::uint32_t atom) const noexcept { return (seen[atom >> 6] >> (atom & 63)) & 1u; }
    // Marks and queues an atom below the atom count not seen before.
    void reach(std::uint32_t atom) {
        if (atom >= atom_count || test(atom)) return;
        seen[atom >> 6] |= std::uint64_t{1} << (atom & 63);
        ++seen_count;
        queue.push_back(atom);
    }
};

// The seeds below the atom count, marked and queued in ascending order.
TraversalState traversal_state(std::uint32_t atom_count, const core::AtomSelection& seeds);

// Expands the walk level by level, at most `levels` levels (all of them when
// none), stopping early when a level reaches nothing new.
void walk_bonds(TraversalState& state, const core::BondAdjacency& adjacency, std::optional<std::uint32_t> levels);

// The atoms of the domain the walk reached, ascending.
core::AtomSelection selection_from_seen(const core::AtomSelection& domain, const TraversalState& state);

}  // namespace korvalin::query
