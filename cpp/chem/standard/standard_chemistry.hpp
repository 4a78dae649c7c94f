#pragma once
// The chemistry a freshly read structure gets from residue and atom names
// alone: what each residue is ("component_kind") and which polymer role each
// atom of a standard amino acid or nucleotide plays ("polymer_atom_role"),
// both written in one pass for the read's enrichment.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/annotation/atom_annotations.hpp"
#include "core/structure/structure.hpp"
#include "core/topology/child_ranges.hpp"

namespace korvalin::chem {

// Whether a residue name is that of a single-atom ion: the chemical component
// identifiers of metal and halide ions (NA, K, MG, CA, ZN, FE, CL, IOD, ...)
// and the names simulation force fields give them (SOD, POT, CLA, CAL, NA+,
// Cl-, ...). A residue with such a name is an ion only when it holds one atom.
bool is_ion_component(std::string_view name) noexcept;

// The role of a backbone atom or beta carbon of an amino acid, by name: N 1,
// CA 2, C 4, O 8, CB 131072; 0 for any other name.
std::uint32_t protein_backbone_role(std::string_view atom) noexcept;

// Whether a residue that neither its name nor a recorded kind makes an amino
// acid still is one of a protein chain's residues: a modified amino acid (a
// phosphorylated, methylated or oxidised residue, a non-standard one) that
// sits in a chain of protein polymer kind and has atoms named N, CA, C and O.
// `chain` is the chain the residue was reached through.
bool modified_amino_acid(const core::StructureData& data, std::uint32_t chain, core::ChildRange atoms);

// The structure with the columns it lacks of the two below; the same
// structure when it has both (of any type). The input is never changed.
//
// "component_kind", per atom of a residue reached through a chain: 1 for an
// amino acid, 2 for a nucleotide, 3 for an SNFG-listed saccharide, 6 for
// water, 7 for a one-atom residue with an ion name; every other atom 0 with
// presence Unknown.
//
// "polymer_atom_role": in an amino acid, N, CA, C and O their backbone role,
// CB the beta-carbon and side-chain roles (131088), every other heavy atom
// but OXT the side-chain role (16); in a nucleotide, P the phosphate, O5',
// C5', C4', C3', O3', O4', C1' and C2' their roles, the glycosidic nitrogen
// (N9 of a purine, N1 of a pyrimidine) and the base atom of the chi torsion
// (C4, C2) theirs, every other base atom the base role (65536). Names in the
// old form (O5*, O1P) count as the current ones. Atoms of those residues
// without a role (hydrogens, OXT, OP1) have value 0 with presence Absent,
// atoms of every other residue value 0 with presence Unknown. A residue is an
// amino acid or a nucleotide by its "component_kind" value at its first atom
// (1 or 2, when the structure already has an integer column of that name),
// else by its name; a residue that neither decides gets the amino-acid roles
// when it is a modified amino acid (above), its "component_kind" staying
// unmarked.
core::Structure annotate_standard_chemistry(const core::Structure& structure);

// The columns of that structure the input lacks, for callers that build the
// payload themselves.
struct StandardChemistryColumns {
    std::optional<core::IntegerColumn> kinds;  // "component_kind"
    std::optional<core::IntegerColumn> roles;  // "polymer_atom_role"
};
StandardChemistryColumns standard_chemistry_columns(const core::StructureData& data);
// Inserts the columns there are under their names.
void insert_standard_chemistry(core::AtomAnnotations& annotations, StandardChemistryColumns columns);

}  // namespace korvalin::chem
