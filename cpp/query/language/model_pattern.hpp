#pragma once
// The model columns decide once for the whole structure: "modelindex N" and
// "model N" select either every candidate atom or none.

#include <span>

#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "query/language/predicate_pattern.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::query {

// For ModelIndex the candidates are the model positions 0 to n - 1, n being
// the number of coordinate models of an ensemble and 1 for a single
// coordinate set; for Model they are the model numbers of the model table.
// The whole candidate set when any candidate matches the patterns, else the
// empty selection. Any other column gives the empty selection.
core::AtomSelection model_membership(const core::Structure& structure, const core::AtomSelection& candidates,
                                     Column column, std::span<const NumericPattern> patterns);

}  // namespace korvalin::query
