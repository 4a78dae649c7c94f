// Structure members that start work producing a new object: select, merge,
// edit and infer_bonds.
#include <nanobind/nanobind.h>

#include "python/editing.hpp"
#include "python/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {

void add_structure_operations(nb::class_<PyStructure>& cls) {
    cls.def(
        "edit", [](const PyStructure& self) { return editing::open_structure_editor(self.handle); },
        nb::sig("def edit(self)"),
        "Starts an edit: topology changes are staged and published together by\n"
        "`finish()`; coordinate changes go through `coordinates()`.");
}

}  // namespace korvalin::python
