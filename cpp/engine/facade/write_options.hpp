#pragma once
// Completing a caller's write options from what the structure carries: the
// format writers know the structure model, not the crystallographic
// extensions (symmetry, assemblies, NCS), so every write road of the facade
// runs these first. Both are pure: they read the structure and the given
// options and return new options.

#include <expected>
#include <string>

#include "cif/write/options.hpp"
#include "core/structure/structure.hpp"
#include "pdb/writer/options.hpp"
#include "xtal/lower/ncs.hpp"

namespace korvalin::engine::facade {

namespace cif_metadata {

// A given block id and supplementary text are kept. A missing supplementary
// text becomes the mmCIF text of the symmetry, assembly and NCS extensions,
// in that order and each when present (left unset when that text is empty).
// A missing block id becomes "korvalin" when the entry has no id. An
// extension holding a text that mmCIF cannot write back (a line starting
// with ";" in a text field) is the writer's unfaithful-text error naming
// its category or item.
std::expected<cif::write::CifWriteOptions, cif::write::CifWriteError> complete(
    const core::Structure& structure, const cif::write::CifWriteOptions& options);

}  // namespace cif_metadata

namespace pdb_metadata {

// A copy of the options. Without a metadata space group, the symmetry
// extension's Hermann-Mauguin symbol becomes the CRYST1 space group. Without
// given header records, the MTRIX records of the NCS extension are added
// when there are any.
pdb::writer::PdbOptions complete(const core::Structure& structure, const pdb::writer::PdbOptions& options);

}  // namespace pdb_metadata

// Three MTRIX lines per operator. Serials are the operator ids when every id
// is an unsigned 32-bit decimal ("+" allowed), else the 1-based positions in
// id order; operators are written by serial, ties in id order. Columns follow
// the PDB record; a value too wide for its field widens the line.
std::string mtrix_records(const xtal::NcsSet& set);

}  // namespace korvalin::engine::facade
