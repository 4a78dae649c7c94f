#pragma once
// Atom correspondence by name: each reference atom paired with the target
// atom of the same chain, residue number, insertion code, residue name and
// atom name, in the form the native contact fraction takes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "analysis/interaction/native_contacts.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::analysis {

// The name of one atom; every part may be absent, and an absent part equals
// only an absent one. Texts are borrowed from the structure's symbols.
struct AtomNameKey {
    std::optional<std::string_view> chain;  // author identifier, else label
    std::optional<std::int32_t> number;     // author sequence number, else label
    std::optional<std::string_view> insertion_code;
    std::optional<std::string_view> residue_name;
    std::optional<std::string_view> atom_name;
    friend bool operator==(const AtomNameKey&, const AtomNameKey&) = default;
};

// Calls visit(key, atom) for every atom a chain's residue holds: chains in
// row order, their residues in row order, their atoms in row order.
void keyed_atoms(const core::Structure& structure, const std::function<void(const AtomNameKey&, std::uint32_t)>& visit);

// One entry per reference atom row: the first target atom (in walk order)
// with the same key, for the first reference atom of each key only; empty
// otherwise. No target row is named twice. Never fails.
AtomCorrespondence match_atoms_by_name(const core::Structure& reference, const core::Structure& target);

}  // namespace korvalin::analysis
