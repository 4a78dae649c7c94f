#pragma once
// The crystallographic content of a PDB read (the CRYST1 space group with the
// unit cell, REMARK 350 biomolecules, MTRIX operators) lowered into the same
// typed extensions an mmCIF read carries, so that code asking for symmetry,
// assemblies or NCS need not know the file's format.

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/unit_cell.hpp"
#include "engine/facade/extensions.hpp"
#include "pdb/header/records.hpp"
#include "pdb/mmtf/schema.hpp"
#include "xtal/lower/assemblies.hpp"
#include "xtal/lower/ncs.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::engine::facade {

// The catalogue's symmetry of a CRYST1 symbol (the cell choosing between the
// settings of a rhombohedral symbol), with the symbol kept as written in its
// Hermann-Mauguin field; none for a symbol the catalogue does not know.
std::optional<xtal::SymmetrySet> pdb_symmetry(std::string_view symbol, const std::optional<core::UnitCell>& cell);

// The finding of a CRYST1 symbol that names no setting: E6018 ("record" =
// "CRYST1", "value" = the symbol) at severity Strict, a warning that fails
// only a strict read, since the structure is left without symmetry.
core::Diagnostic unresolved_space_group(std::string_view symbol);

// The assemblies of REMARK 350: one per biomolecule (id its number,
// method_details "REMARK 350"), one generator per transformation group with
// operators, whose BIOMT operators are named "{biomolecule}.{group}.{serial}"
// (groups counted from 1, those without operators included). Fails with the
// first problem met: the expression parser's finding (E6010, E6011), E6012
// ("operator") for a matrix that is not a rotation or a repeated operator
// identifier, E6013 ("assembly", "operator") for an unknown identifier,
// E6012 ("assembly") for a repeated biomolecule number.
std::expected<xtal::AssemblySet, core::Diagnostic> pdb_assemblies(
    std::span<const pdb::header::Biomolecule> biomolecules);

// REMARK 350 names author chains, while an assembly applies to label chains
// (an author chain's polymer, ligands and waters each have their own): every
// generator's author identifiers become the labels of the chains of those
// author chains, in chain order. An identifier that no chain carries as its
// author identifier is kept as written.
void label_assembly_chains(xtal::AssemblySet& set, const core::StructureData& data);

// The assemblies of an MMTF entry's "bioAssemblyList", as the entry's mmCIF
// declares them: one per assembly (id its name), one generator per placement
// that names chains, applied to the label chains at those indices of the
// chain table; each distinct matrix is one operator, named "1", "2", ... in
// the order the matrices first appear. Fails with E6012 ("assembly") for a
// blank or repeated name or a chain index outside the chain table, E6012
// ("operator") for a matrix that is not a rotation followed by a translation.
std::expected<xtal::AssemblySet, core::Diagnostic> mmtf_assemblies(
    std::span<const pdb::mmtf::schema::BioAssembly> assemblies, const core::StructureData& data);

// The NCS operators of MTRIX (id the serial, "given" from column 60). Fails
// with E6014 ("value" = the id) for a blank id, a value that is not finite or
// a repeated id.
std::expected<xtal::NcsSet, core::Diagnostic> pdb_ncs(std::span<const pdb::header::MtrixOperator> operators);

// Symmetry, assemblies and NCS attached to a structure read from PDB text, in
// that order; each stage that fails appends its one finding and attaches
// nothing, and never stops the others: an unknown space-group symbol gives
// `unresolved_space_group`. A structure without the PDB header extension
// gets no assemblies or NCS.
Attached attach_pdb_symmetry(core::Structure structure, std::vector<core::Diagnostic> findings);

}  // namespace korvalin::engine::facade
