#pragma once
// The crystallographic extensions written back as mmCIF text: self-contained
// pieces of category items and loops, each closed by a "#" line, for the
// mmCIF writer's supplement. Values go through the writer's CIF quoting;
// absent optional texts are written "?". A value that no CIF form reads
// back as itself (a text field holding a line that starts with ";") is not
// written: the piece is then the name of its category or item instead.

#include <expected>
#include <string>

#include "xtal/lower/assemblies.hpp"
#include "xtal/lower/ncs.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

// The text of a piece, or the category or item ("_pdbx_struct_assembly") of
// the first value that cannot be written.
using CifText = std::expected<std::string, std::string>;

// _symmetry.space_group_name_H-M, _symmetry.Int_Tables_number and
// _space_group.name_Hall, each when present; the empty text when none is.
// Operations, crystal system, choice and Hall number are not written.
CifText symmetry_cif(const SymmetrySet& set);

// The pdbx_struct_assembly, pdbx_struct_assembly_gen and
// pdbx_struct_oper_list loops; the empty text when there is no assembly.
// Expressions are rebuilt from their factors ("1", "(1,2,3)", "(1,2)(3)").
CifText assemblies_cif(const AssemblySet& set);

// The struct_ncs_oper, struct_ncs_ens, struct_ncs_dom, struct_ncs_dom_lim and
// struct_ncs_ens_gen loops, each only when it has rows.
CifText ncs_cif(const NcsSet& set);

// Appends a residue's five values, separated by blanks: the quoted
// label_asym_id, label_comp_id, label_seq_id, auth_asym_id, auth_seq_id
// ("?" for each one absent).
void residue_cif(std::string& text, const NcsResidue& residue);

}  // namespace korvalin::xtal
