// The built-in reference scorings of korvalin.validation (clashscore,
// geometry z-scores, nucleic-acid and protein conformation) and the
// ValidationReport class that carries their results. Each definer adds one
// entry to the submodule; validation.cpp calls them in the submodule's order.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python::validation_builtin {

void define_report(nanobind::module_& m);
void define_protein_conformation(nanobind::module_& m);
void define_geometry_z(nanobind::module_& m);
void define_nucleic_conformation(nanobind::module_& m);
void define_clashscore(nanobind::module_& m);

}  // namespace korvalin::python::validation_builtin
