#pragma once
// Lowering of component definitions from CIF rows into `Component`s.
//
// Two shapes of input share one lowering: a dictionary data block (one
// component per block, `component`) and chem_comp rows embedded in an mmCIF
// input, where one category holds the rows of many components
// (`component_from` with the row lists of one component). A lowering returns a
// whole component or a non-empty list of findings, never a partial component.
//
// Findings come in a fixed order: a missing id, name or type stops at once;
// every failing atom row is reported before bonds are read; every failing
// bond row before the topology test; the topology test reports every defect
// (E2005) at once; a coordinate finding stops the lowering.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chem/model/component.hpp"
#include "chem/provider/views.hpp"
#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem::lowering {

using Lowered = std::expected<Component, std::vector<core::Diagnostic>>;

// The component of a dictionary data block: its first chem_comp row with
// every row of chem_comp_atom and chem_comp_bond, in dictionary mode. A block
// without chem_comp gives one E2001 with the context "block".
Lowered component(const cif::DataBlock& block);

// The component of one chem_comp row, with the atom and bond rows that belong
// to it. `embedded` relaxes the atom items "charge" and
// "pdbx_leaving_atom_flag".
Lowered component_from(const cif::Category& chem_comp, std::size_t row, std::optional<CategoryRows> atoms,
                       std::optional<CategoryRows> bonds, bool embedded);

// The kind named by a chem_comp type text, with the non-polymer types told
// apart by their atoms: water, a lone charged atom (ion), or another
// non-polymer.
ComponentKind classify_component(std::string_view type, std::span<const ComponentAtom> atoms, std::size_t bond_count);

// The ideal (pdbx_model_Cartn_*_ideal) or model (model_Cartn_*) coordinates of
// the atom rows, one triple per row. Null when there are no atom rows, when
// the category has none of the three items, or when any of the values is "?"
// or "."; E2002 or E2004 for a value that is not a finite number, E2003 for
// one beyond the 32-bit float range, E3001 when the triples do not number
// `expected`.
std::expected<std::shared_ptr<const ComponentCoordinates>, core::Diagnostic> coordinates(
    std::optional<CategoryRows> atoms, bool ideal, std::size_t expected);

// Whether lowering a dictionary block reads an item: a parse may leave the
// values of other items out.
bool lowering_reads(std::string_view category, std::string_view item) noexcept;

// Whether `coordinates` would succeed for the rows, found without building
// anything.
bool coordinates_are_valid(std::optional<CategoryRows> atoms, bool ideal);

}  // namespace korvalin::chem::lowering
