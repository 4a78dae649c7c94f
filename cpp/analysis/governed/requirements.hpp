#pragma once
// What a governed analysis needs of its input (Requirement: an unmet one
// makes the result indeterminate, never an error), the policy values under
// which it refuses to run (ForbiddenResolution), and the hydrogen filter of
// the hydrogens decision "exclude".

#include <cstdint>
#include <string_view>

#include "core/contract/policy.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::analysis::governed {

enum class Requirement : std::uint8_t {
    ModelledHydrogens = 0,     // some atom is hydrogen
    AlphaBetaCarbonRoles = 1,  // some residue has an alpha- and a beta-carbon role
    ChargedGroupsKnown = 2,    // a "formalcharge" column or a titratable group
    // some atom carries a hydrogen-bond donor or acceptor role; a structure
    // without the role columns passes, and the analysis names what it lacks
    DonorAcceptorRoles = 3,
};

// The sentence that stands for the result when the requirement is unmet.
std::string_view requirement_text(Requirement requirement) noexcept;

// Whether `structure` meets the requirement. Each test stops at its first
// witness: the first hydrogen, the first residue holding both roles (from the
// integer column "polymer_atom_role"; values above the 18 role bits are
// ignored), the "formalcharge" column before any residue is looked at.
bool satisfied_by(Requirement requirement, const core::Structure& structure);

// `selection` without the atoms whose element is hydrogen; indices past the
// structure's atoms are kept.
core::AtomSelection without_hydrogens(const core::Structure& structure, const core::AtomSelection& selection);

// A policy value an analysis cannot honour. `forbids` must be a pure test of
// the policy; `reason` is quoted in the refusal.
struct ForbiddenResolution {
    std::string_view reason;
    bool (*forbids)(const core::AnalysisPolicy& policy) = nullptr;
    core::contract::PolicyField field = core::contract::PolicyField::Hydrogens;
};

}  // namespace korvalin::analysis::governed
