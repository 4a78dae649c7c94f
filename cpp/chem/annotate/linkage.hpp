#pragma once
// Polymer links between consecutive residues of a chain, made from explicit
// attachment rules: per pair of component kinds, which atom of the earlier
// residue binds which atom of the later one, within a bond-length window for
// the two elements and the caller's distance limit.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chem/model/component.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::chem {

// One attachment rule: `left_atom` of a residue whose definition is of kind
// `left_kind` binds `right_atom` of the next residue, of kind `right_kind`.
struct PolymerLinkRule {
    std::string left_atom;
    std::string right_atom;
    ComponentKind left_kind = ComponentKind::Peptide;
    ComponentKind right_kind = ComponentKind::Peptide;

    friend bool operator==(const PolymerLinkRule&, const PolymerLinkRule&) = default;
};

// The polymer-link argument of component chemistry: the longest link in
// ångström and the rules in the order given.
struct PolymerLinkPolicy {
    float angstrom = 0.0f;
    std::shared_ptr<const std::vector<PolymerLinkRule>> rules;

    // Whether the policy can be applied: `angstrom` finite and above zero, at
    // least one rule.
    bool usable() const noexcept;
};

}  // namespace korvalin::chem

namespace korvalin::chem::annotate {

// Component definitions by identifier, bytewise.
using DefinitionMap = std::map<std::string, ComponentRef, std::less<>>;

// One acceptable attachment of a residue pair.
struct Candidate {
    bool altloc_set = false;   // either atom has an alternate location
    std::uint32_t altloc = 0;  // the left atom's, else the right atom's
    core::AtomRef left;
    core::AtomRef right;
    float distance = 0.0f;  // ångström
};

// The atoms of residue `residue` whose name is exactly `name`, in row order;
// empty for a residue outside the table or without such an atom.
std::vector<core::AtomRef> named_atoms(const core::StructureData& data, std::uint32_t residue, std::string_view name);

// The link pass over one chain's residues (row order): for each consecutive
// pair whose residues both have a definition in `definitions` and whose
// kinds some rule names, appends a bond (order 5, provenance 1, no kind) for
// every clear attachment, and pushes one W3302 ("left residue", "right
// residue", "reason") when the pair was evaluated but is too short, too far
// or ambiguous. Candidates of different alternate locations never compete;
// of competing ones within 0.05 Å of the shortest, none is kept.
void link_chain_residues(std::span<const core::ResidueRef> residues, const PolymerLinkPolicy& policy,
                         const DefinitionMap& definitions, std::vector<core::BondRecord>& bonds,
                         core::Diagnostics& findings);

}  // namespace korvalin::chem::annotate
