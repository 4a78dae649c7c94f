/*
 * Checks a structure against what an analysis must find in it, and filters hydrogens out of a
 * selection. satisfied_by picks one test per Requirement, and requirement_text gives the sentence
 * for one that is not met. The tests read the structure's atoms and annotation columns and change
 * nothing. is_hydrogen is shared by the requirement test and the filter, so both mean the same
 * atoms.
 */
#include "analysis/governed/requirements.hpp"

#include <array>
#include <vector>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/salt_bridges.hpp"
#include "chem/annotate/component_chemistry.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

// Indexed by the value of Requirement, so the order here must follow the enum; a new requirement
// needs its text at the matching position.
constexpr std::array<std::string_view, 4> kRequirementTexts = {
    "the input models no hydrogen atoms, which this analysis measures",
    "no residue carries both an alpha and a beta carbon role, so no side-chain direction is defined",
    "the input has no titratable amino-acid group and no formal-charge annotation, so charged groups are "
    "unknown; annotate it with a chemical component dictionary first (korvalin.chemistry.annotate)",
    "no atom carries a hydrogen-bond donor or acceptor role: the structure was annotated without definitions of "
    "its components; pass a chemical component dictionary as `components` to korvalin.chemistry.annotate",
};

// An atom without an element counts as not hydrogen: it cannot satisfy ModelledHydrogens, and
// without_hydrogens keeps it.
bool is_hydrogen(const core::AtomRef& atom) noexcept {
    const auto element = atom.element();
    return element && element->atomic_number() == 1;
}

bool has_modelled_hydrogens(const core::StructureData& data) {
    for (const core::AtomRef atom : core::atom_refs(data)) {
        if (is_hydrogen(atom)) return true;
    }
    return false;
}

bool has_alpha_beta_residue(const core::StructureData& data) {
    const core::AtomAnnotation* annotation = data.annotations.get(chem::kPolymerAtomRoleColumn);
    const core::IntegerColumn* roles = annotation ? annotation->get_if<core::IntegerColumn>() : nullptr;
    if (roles == nullptr) return false;
    for (const core::ResidueRef residue : core::residue_refs(data)) {
        const core::ChildRange range = residue.atom_range();
        // Reset for each residue: an alpha carbon in one residue and a beta carbon in the next do
        // not make a pair. A glycine, which has no beta carbon, cannot be the witness.
        bool alpha = false;
        bool beta = false;
        for (std::uint32_t atom = range.first; atom < range.end; ++atom) {
            const std::optional<std::int64_t> value = roles->value(atom);
            if (!value || *value < 0 || *value > chem::role::kAllRoles) continue;
            // Roles are bits of one integer, so each is tested with a mask and an atom may carry
            // others as well.
            alpha = alpha || (*value & chem::role::kProteinAlphaCarbon) != 0;
            beta = beta || (*value & chem::role::kProteinBetaCarbon) != 0;
        }
        if (alpha && beta) return true;
    }
    return false;
}

// Whether some atom is flagged in the donor or acceptor column; true when
// neither column exists, so that the analysis itself reports the missing
// annotation.
bool has_donor_or_acceptor(const core::StructureData& data) {
    const core::BooleanColumn* donors = boolean_annotation(data, chem::kDonorColumn);
    const core::BooleanColumn* acceptors = boolean_annotation(data, chem::kAcceptorColumn);
    if (donors == nullptr && acceptors == nullptr) return true;
    const std::uint32_t n = data.atom_count();
    for (std::uint32_t row = 0; row < n; ++row) {
        if (flagged(donors, row) || flagged(acceptors, row)) return true;
    }
    return false;
}

}  // namespace

std::string_view requirement_text(Requirement requirement) noexcept {
    return kRequirementTexts[static_cast<std::size_t>(requirement)];
}

bool satisfied_by(Requirement requirement, const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    switch (requirement) {
        case Requirement::ModelledHydrogens: return has_modelled_hydrogens(data);
        case Requirement::AlphaBetaCarbonRoles: return has_alpha_beta_residue(data);
        case Requirement::ChargedGroupsKnown:
            // The column's presence is enough, whatever its values; the search for titratable
            // atoms runs only without it.
            return data.annotations.contains("formalcharge") || !titratable_atoms(structure).empty();
        case Requirement::DonorAcceptorRoles: return has_donor_or_acceptor(data);
    }
    // Reached only by a value outside the enum, which counts as unmet.
    return false;
}

core::AtomSelection without_hydrogens(const core::Structure& structure, const core::AtomSelection& selection) {
    const core::StructureData& data = structure.data();
    std::vector<std::uint8_t> hydrogen(data.atom_count(), 0);
    for (const core::AtomRef atom : core::atom_refs(data)) {
        if (is_hydrogen(atom)) hydrogen[atom.index().value()] = 1;
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(static_cast<std::size_t>(selection.len()));
    for (const std::uint32_t index : selection) {
        // The range test comes first because it guards the read. With 5 atoms of which atom 3 is
        // hydrogen, {0, 3, 9} becomes {0, 9}.
        if (index >= hydrogen.size() || hydrogen[index] == 0) kept.push_back(index);
    }
    // Dropping entries keeps the selection's order, so from_sorted can take the list without a new
    // sort.
    return core::AtomSelection::from_sorted(std::move(kept));
}

}  // namespace korvalin::analysis::governed
