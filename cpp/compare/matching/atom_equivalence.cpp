/*
 * Finds which atoms of a component fragment may trade names. The automorphisms of the fragment's
 * bond graph are enumerated with bond orders levelled out, then filtered using the bond orders of
 * the full component. The two steps need different inputs, which is why equivalent_mappings takes
 * both the fragment and the component.
 */
#include "compare/matching/atom_equivalence.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvalin::compare {

namespace {

// The fragment with every bond single and not aromatic.
chem::Component connectivity_only(const chem::Component& fragment) {
    std::vector<chem::ComponentBond> bonds(fragment.bond_list().begin(), fragment.bond_list().end());
    for (chem::ComponentBond& b : bonds) {
        b.order = chem::BondOrder::Single;
        b.aromatic = false;
    }
    chem::Component plain = fragment;
    // The bond list is shared and const, so the copy gets a new list and the caller's fragment
    // keeps its bond orders.
    plain.bonds = std::make_shared<const std::vector<chem::ComponentBond>>(std::move(bonds));
    return plain;
}

bool is_identity(const EquivalentAtomMapping& m) {
    for (std::size_t j = 0; j < m.size(); ++j) {
        if (m[j] != j) return false;
    }
    return true;
}

}  // namespace

std::expected<std::vector<EquivalentAtomMapping>, chem::equivalence::AutomorphismLimitExceeded> equivalent_mappings(
    const chem::Component& fragment, const chem::Component& component, std::size_t limit) {
    auto all = chem::equivalence::automorphisms(connectivity_only(fragment), limit);
    if (!all) return std::unexpected(all.error());

    const auto atoms = fragment.atom_list();
    const std::size_t n = atoms.size();
    std::map<std::string_view, std::uint32_t> position;
    // If a name repeats, its first position stands for it.
    for (std::uint32_t j = 0; j < n; ++j) position.try_emplace(atoms[j].atom_id, j);
    // An atom is unsaturated when any bond of the whole definition naming it
    // is not single or is aromatic.
    std::set<std::string_view> unsaturated_names;
    for (const chem::ComponentBond& b : component.bond_list()) {
        if (b.order == chem::BondOrder::Single && !b.aromatic) continue;
        unsaturated_names.insert(b.atom_id_1);
        unsaturated_names.insert(b.atom_id_2);
    }
    std::vector<std::vector<std::uint32_t>> adjacent(n);
    for (const chem::ComponentBond& b : fragment.bond_list()) {
        const auto x = position.find(b.atom_id_1), y = position.find(b.atom_id_2);
        // A bond to an atom outside the fragment adds no neighbour.
        if (x == position.end() || y == position.end()) continue;
        adjacent[x->second].push_back(y->second);
        adjacent[y->second].push_back(x->second);
    }
    const auto admitted = [&](const EquivalentAtomMapping& m) {
        for (std::uint32_t p = 0; p < n; ++p) {
            if (m[p] == p) continue;
            // For a carboxylate C with oxygens O1 and O2, the swap moves both oxygens while C
            // stays put and has a double bond, so it is admitted. One moved atom without such a
            // neighbour rejects the whole mapping.
            const bool anchored = std::any_of(adjacent[p].begin(), adjacent[p].end(), [&](std::uint32_t q) {
                return m[q] == q && unsaturated_names.contains(atoms[q].atom_id);
            });
            if (!anchored) return false;
        }
        return true;
    };

    std::vector<EquivalentAtomMapping> out;
    EquivalentAtomMapping identity(n);
    for (std::uint32_t j = 0; j < n; ++j) identity[j] = j;
    out.push_back(std::move(identity));
    for (EquivalentAtomMapping& m : *all) {
        // The identity is already in front, so it is dropped here to avoid listing it twice.
        if (!is_identity(m) && admitted(m)) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace korvalin::compare
