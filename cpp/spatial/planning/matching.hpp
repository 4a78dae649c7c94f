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

// The selection's atoms in ascending order, allocated to exactly its length.
std::vector<std::uint32_t> collect_selection_indices(const core::AtomSelection& selection);

}  // namespace korvalin::spatial::matching
