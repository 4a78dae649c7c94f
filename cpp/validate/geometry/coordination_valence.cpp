/*
 * Compares the number of neighbours each atom has in the bond adjacency with a ceiling for its
 * element, and reports the atoms above it.
 */
#include "validate/geometry/coordination_valence.hpp"

#include <optional>

#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::validate {

namespace {

std::optional<std::size_t> maximum_bonds(std::uint8_t atomic_number) noexcept {
    switch (atomic_number) {
        case 1: return 1;
        case 6: return 4;
        // Four rather than three lets a protonated nitrogen with four bonds, as in an ammonium
        // group, pass.
        case 7: return 4;
        case 8: return 2;
        case 15: return 5;
        case 16: return 6;
        default: return std::nullopt;
    }
}

}  // namespace

std::vector<ValenceError> overvalent_atoms(const core::Structure& structure) {
    std::vector<ValenceError> out;
    const core::BondTable& bonds = structure.data().bonds;
    if (!bonds.available()) return out;
    const analysis::AtomFacts facts(structure);
    const std::uint32_t n = facts.atom_count();
    const core::BondAdjacency& adjacency = bonds.adjacency(n);
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        const auto element = facts.element(atom);
        if (!element) continue;
        const auto maximum = maximum_bonds(*element);
        // The bound is checked before neighbours(atom), so an atom outside the adjacency is
        // skipped, not looked up.
        if (!maximum || atom >= adjacency.atom_count()) continue;
        const std::size_t count = adjacency.neighbours(atom).size();
        // A carbon with four neighbours passes; one with five is reported with bonds 5 and maximum
        // 4.
        if (count > *maximum) out.push_back(ValenceError{atom, count, *maximum});
    }
    return out;
}

}  // namespace korvalin::validate
