#pragma once
// The built-in selection macros (protein, backbone, water, helix,
// polar_hydrogen, plddt_low, ...): the candidates each selects, or E4003 with
// "required" naming the data the structure lacks.

#include <expected>

#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::query {

std::expected<core::AtomSelection, core::Diagnostic> macro_selection(const core::Structure& structure,
                                                                     const core::AtomSelection& candidates,
                                                                     MacroKind macro);

}  // namespace korvalin::query
