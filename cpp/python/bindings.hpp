// The registration functions of the korvalin._native module, one per folder
// of cpp/python/: the root classes and functions, each submodule, and the
// private test hooks. module.cpp calls them in a fixed order; each fills the
// module object it is given.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

// root/: the root classes (Structure first), then read, read_with_diagnostics
// and open_structure_batches.
void bind_root(nanobind::module_& m);

// The submodules, in the order the module entry creates them.
void bind_geometry(nanobind::module_& m);    // geometry/
void bind_analysis(nanobind::module_& m);    // analysis/ (needs the root's ContactTable)
void bind_sel(nanobind::module_& m);         // sel/
void bind_query(nanobind::module_& m);       // query/
void bind_crystal(nanobind::module_& m);     // crystal/
void bind_compare(nanobind::module_& m);     // compare/
void bind_surface(nanobind::module_& m);     // surface/
void bind_sequence(nanobind::module_& m);    // sequence/
void bind_chemistry(nanobind::module_& m);   // chemistry/
void bind_data(nanobind::module_& m);        // data/
void bind_validation(nanobind::module_& m);  // validation/
void bind_spatial(nanobind::module_& m);     // spatial/
void bind_trajectory(nanobind::module_& m);  // trajectory/
void bind_motif(nanobind::module_& m);       // motif/
void bind_audit(nanobind::module_& m);       // audit/
void bind_interop(nanobind::module_& m);     // interop/
void bind_formats(nanobind::module_& m);     // formats/
void bind_modelcif(nanobind::module_& m);    // modelcif/

// testing/: the private korvalin._testing submodule of the test suite.
void bind_testing(nanobind::module_& m);

}  // namespace korvalin::python
