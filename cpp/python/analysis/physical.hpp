// The atom-group and weights arguments of the governed physical and field
// analyses of korvalin.analysis.
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/policy.hpp"
#include "core/selection/atom_selection.hpp"
#include "python/root/structure.hpp"

namespace korvalin::python::governed {

// The atoms of an atom-group argument: query text (compiled, then evaluated
// under `policy`), a Query (evaluated under `policy`) or a Selection. Raises
// KorvalinTypeError for any other object and KorvalinValueError for an index
// not below the structure's atom count.
core::AtomSelection atoms_of(const PyStructure& structure, nanobind::handle group, const core::AnalysisPolicy& policy);

// One weight per atom for None or "count" (1.0) and "mass" (atomic masses;
// KorvalinValueError when some element has none); any other sequence is
// converted element by element, its length and values left to the analysis.
std::vector<double> weights_of(const PyStructure& structure, nanobind::handle weights);

}  // namespace korvalin::python::governed
