#pragma once
// The heavy atoms an entry itself lists as absent from its model: PDB
// REMARK 470 ("MISSING ATOM") and mmCIF pdbx_unobs_or_zero_occ_atoms rows
// with occupancy_flag 1 (unobserved), as the structure's absent-atom list.
// Only the first model's entries are taken; hydrogens are left out.

#include <optional>

#include "cif/document/document.hpp"
#include "core/structure/absent_atoms.hpp"
#include "pdb/header/records.hpp"

namespace korvalin::engine::facade {

// None when the headers hold no REMARK 470 entry.
std::optional<core::AbsentAtoms> remark470_absent_atoms(const pdb::header::PdbHeaders& headers);

// None when the document has no unobserved atom rows.
std::optional<core::AbsentAtoms> unobserved_absent_atoms(const cif::Document& document);

}  // namespace korvalin::engine::facade
