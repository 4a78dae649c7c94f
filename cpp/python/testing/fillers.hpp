// The fillers of the private korvalin._testing submodule beside testing.cpp.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

// The Arrow export probes (interop.cpp).
void bind_interop_testing(nanobind::module_& m);
// The governed runner's probe kernel (governed_probes.cpp).
void bind_governed_probes(nanobind::module_& m);

}  // namespace korvalin::python
