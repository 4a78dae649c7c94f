/*
 * Assigns backbone roles in two stages, per residue and then per atom. The callback settles
 * whether a residue is protein from the kind recorded at its first atom, and turns to names only
 * if that leaves it open. Atom names are looked up only in residues that pass.
 */
#include "chem/standard/standard_roles.hpp"

#include "chem/roles/polymer_atom_role.hpp"
#include "chem/standard/residue_column.hpp"
#include "chem/standard/standard_bonds.hpp"
#include "chem/standard/standard_chemistry.hpp"
#include "chem/standard/standard_components.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::chem {

std::expected<core::Structure, core::Diagnostic> annotate_standard_protein_roles(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const core::AtomAnnotation* annotation = data.annotations.get(kComponentKindColumn);
    // Null both without the annotation and with one of another type; either way names decide.
    const core::IntegerColumn* kinds = annotation != nullptr ? annotation->get_if<core::IntegerColumn>() : nullptr;

    return annotate::add_residue_column(
        structure, kPolymerAtomRoleColumn, core::Code::error(6009),
        "polymer-role column exceeds the supported row count",
        [&](std::uint32_t chain, std::uint32_t, std::string_view name, core::ChildRange atoms,
            annotate::Entries& entries) {
            // Empty means undecided: a recorded 2 rules out even a residue named ALA, while a 9
            // leaves the choice to the name.
            std::optional<bool> protein;
            if (kinds != nullptr && !atoms.empty()) {
                const std::optional<std::int64_t> kind = kinds->value(atoms.first);
                if (kind == component_kind::kPeptide) {
                    protein = true;
                } else if (kind && *kind >= component_kind::kOther && *kind <= component_kind::kIon) {
                    protein = false;
                }
            }
            if (!protein) protein = is_amino_acid_component(name) || modified_amino_acid(data, chain, atoms);
            if (!*protein) return;
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                const std::optional<std::string_view> atom_name = core::AtomRef(data, core::AtomIndex(a)).name();
                const std::uint32_t bits = atom_name ? protein_backbone_role(*atom_name) : role::kUnknown;
                // CB becomes 131072 with Present; CG, like an atom without a name, becomes 0 with
                // Absent.
                entries[a] = bits != role::kUnknown ? std::pair{std::int64_t{bits}, core::Presence::Present}
                                                    : std::pair{std::int64_t{0}, core::Presence::Absent};
            }
        });
}

}  // namespace korvalin::chem
