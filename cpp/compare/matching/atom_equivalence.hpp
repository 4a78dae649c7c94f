#pragma once
// Interchangeable atoms of a residue: a component restricted to the atoms a
// residue carries, the automorphisms of that fragment's bond graph, and the
// rule that decides which of them are chemically equivalent renamings.
//
// The automorphisms are enumerated over elements and connectivity alone, so
// that a carboxylate written with one C=O and one C-O still swaps its two
// oxygens; a renaming then counts only when every atom it moves hangs on a
// fixed, unsaturated neighbour (judged with the dictionary's bond orders),
// which keeps carboxylate, guanidinium and aromatic ring swaps and drops the
// methyl swaps of valine and leucine.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "chem/equivalence/equivalence.hpp"
#include "chem/model/component.hpp"

namespace korvalin::compare {

// One renaming of a fragment: position j maps to the position stored at j.
using EquivalentAtomMapping = std::vector<std::uint32_t>;

// The component restricted to the atoms whose names pass `accept` and the
// bonds between two such atoms, both in component order; no coordinates.
template <typename Accept>
chem::Component component_fragment(const chem::Component& component, Accept&& accept) {
    std::vector<chem::ComponentAtom> atoms;
    for (const chem::ComponentAtom& a : component.atom_list()) {
        if (accept(std::string_view(a.atom_id))) atoms.push_back(a);
    }
    std::vector<chem::ComponentBond> bonds;
    for (const chem::ComponentBond& b : component.bond_list()) {
        if (accept(std::string_view(b.atom_id_1)) && accept(std::string_view(b.atom_id_2))) bonds.push_back(b);
    }
    chem::Component fragment = component;
    fragment.atoms = std::make_shared<const std::vector<chem::ComponentAtom>>(std::move(atoms));
    fragment.bonds = std::make_shared<const std::vector<chem::ComponentBond>>(std::move(bonds));
    fragment.ideal_coordinates = nullptr;
    fragment.model_coordinates = nullptr;
    return fragment;
}

// The equivalent renamings of a fragment of `component`: the identity first,
// then the admitted non-identity automorphisms in enumeration order. Fails
// when the fragment's bond graph has more than `limit` automorphisms.
std::expected<std::vector<EquivalentAtomMapping>, chem::equivalence::AutomorphismLimitExceeded> equivalent_mappings(
    const chem::Component& fragment, const chem::Component& component, std::size_t limit);

}  // namespace korvalin::compare
