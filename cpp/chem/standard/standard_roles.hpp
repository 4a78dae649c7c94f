#pragma once
// Dictionary-free backbone roles of protein residues: the per-atom integer
// column "polymer_atom_role" from residue and atom names alone.

#include <expected>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

// The structure with a "polymer_atom_role" column. In a protein residue the
// atoms N, CA, C, O and CB get their single role (1, 2, 4, 8, 131072); its
// other atoms value 0 with presence Absent (no role could be given); atoms
// outside protein residues value 0 with presence Unknown (roles do not apply).
//
// A residue is a protein residue when an integer "component_kind" column holds
// 1 at its first atom; 0 or 2 to 7 there make it a non-protein residue; with
// no such column, no value there, an empty residue or any other value, its
// name decides (the amino-acid test), and a residue of another name counts
// when it is a modified amino acid of a protein chain (`modified_amino_acid`:
// atoms named N, CA, C and O). Residues are reached through the chains; names
// are compared byte for byte.
//
// A structure that already has an annotation of that name (of any type) is
// returned as it is. The input is never changed. Fails only when the column
// cannot hold the atom count: E6009 "polymer-role column exceeds the supported
// row count" with the cause.
std::expected<core::Structure, core::Diagnostic> annotate_standard_protein_roles(const core::Structure& structure);

}  // namespace korvalin::chem
