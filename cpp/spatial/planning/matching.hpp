#pragma once
// Small helpers of the geometric selection operators.

#include <cstdint>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"

namespace korvalin::spatial::matching {

// Code 6009 with the context item "atom" (the index in decimal) and no
// explicit message, so the registry title stands.
core::Diagnostic atom_out_of_bounds(std::uint32_t atom);

// Code 4002 for a distance interval of a selection operator that is not
// finite, non-negative and ordered: the message names both bounds, the
// context item "geometry" is "invalid radius interval".
core::Diagnostic invalid_interval(float inner, float outer);

// Code 4002 for a search radius that is not finite and non-negative: the
// cutoff message with the context item "radius".
core::Diagnostic invalid_radius(float radius);

// The selection's atoms in ascending order, allocated to exactly its length.
std::vector<std::uint32_t> collect_selection_indices(const core::AtomSelection& selection);

}  // namespace korvalin::spatial::matching
