// The fillers of korvalin.trajectory that live outside trajectory.cpp, in
// the order bind_trajectory runs them.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

// The ensemble classes and functions, before the trajectory's own rows (ensembles.cpp)
void bind_trajectory_ensembles(nanobind::module_& m);
// The in-memory `rmsd`, after them (ensembles.cpp)
void bind_trajectory_rmsd(nanobind::module_& m);
// sasa_stream, last (sasa_stream.cpp)
void bind_sasa_stream(nanobind::module_& m);

}  // namespace korvalin::python
