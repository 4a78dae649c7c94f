#pragma once
// Carbohydrate perception: the saccharide rings of a structure, their SNFG
// symbols and ring geometry, and the glycosidic links between them and to
// other residues. The structure is never changed.
//
// A residue is a saccharide candidate when its component identifier has an
// SNFG symbol, or, with a provider, when its definition is of saccharide
// kind. Rings are searched over single and unrecorded-order bonds only,
// from an oxygen through carbons of the residue, with five or six members
// and no chord. The anomeric carbon is the oxygen-adjacent ring carbon that
// carries an exocyclic heteroatom (by its definition, else by its bonds),
// when exactly one of the two does.
//
// With a provider, component chemistry (no polymer-link policy) is applied to
// a copy first and perception reads the copy; its findings are dropped.

#include <expected>

#include "chem/carbohydrates/types.hpp"
#include "chem/provider/component_provider.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

// The report, or: the failure of component chemistry or of a provider
// lookup, unchanged; E6008 "saccharide graph exceeds traversal degree limit
// 64" when an atom of a candidate residue has 65 or more ring-view
// neighbours; E6008 "saccharide ring traversal exceeds its complete-inventory
// work budget" past 10,000,000 neighbour visits. `components` may be null.
std::expected<CarbohydrateReport, core::Diagnostic> carbohydrates(
    const core::Structure& structure, const ComponentProvider* components, bool spatial_fallback = true,
    const core::ExecutionContext& context = core::ExecutionContext());

}  // namespace korvalin::chem
