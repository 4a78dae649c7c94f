#include "spatial/planning/matching.hpp"

#include "spatial/model/types.hpp"

namespace korvalin::spatial::matching {

core::Diagnostic atom_out_of_bounds(std::uint32_t atom) {
  return SpatialError::atom_out_of_bounds(atom).into_diagnostic();
}

std::vector<std::uint32_t> collect_selection_indices(const core::AtomSelection& selection) {
  return selection.to_vector();
}

}  // namespace korvalin::spatial::matching
