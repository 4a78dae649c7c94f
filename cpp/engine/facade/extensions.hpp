#pragma once
// The typed extensions an mmCIF-family read attaches from the categories it
// kept beside the atoms: embedded component definitions, assemblies, NCS and
// crystal symmetry, each lowered by the component that owns it. Attaching
// never fails a read: a problem becomes a finding and the read's verdict
// weighs it with all the others.

#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::engine::facade {

// True for exactly the eleven categories the lowerers below read (compared
// byte for byte, without a leading underscore): chem_comp, chem_comp_atom,
// chem_comp_bond, pdbx_struct_assembly, pdbx_struct_assembly_gen,
// pdbx_struct_oper_list, struct_ncs_oper, symmetry, symmetry_equiv,
// space_group and space_group_symop. The mmCIF reader keeps them whatever
// the category filter says.
bool keep_non_model_extension_category(std::string_view name) noexcept;

// A structure with the findings of the read so far.
struct Attached {
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

// Attaches, in this order and each on the structure the step before left:
//   - the embedded component definitions (the chem_comp categories are taken
//     out of `document`); malformed definitions give one W3206 (category
//     "chem_comp_atom", "problems" = their count, "first" = the one-line form
//     of the first) and no extension;
//   - the assemblies, the NCS operators and the crystal symmetry: a lowering
//     that fails appends all its findings and attaches nothing; an empty
//     result attaches nothing.
// A failed step never stops the later ones. New findings are appended after
// `findings`; an attachment copies the structure record once, sharing its
// columns.
Attached attach_non_model(cif::Document& document, core::Structure structure, std::vector<core::Diagnostic> findings);

}  // namespace korvalin::engine::facade
