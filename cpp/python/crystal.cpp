// korvalin.crystal: the UnitCell class, with its fractional/Cartesian
// transform.
#include "python/crystal.hpp"

#include <array>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/vector.h>

#include "python/class_scope.hpp"
#include "python/error.hpp"
#include "python/registration.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

// CellTransform::make is the gatekeeper: it either refuses the cell, and the diagnostic is thrown
// before any Python object exists, or gives a transform for exactly these six parameters. __init__
// below follows the same steps, so a PyUnitCell from either path holds a matching cell and
// transform.
nb::object unit_cell(const core::UnitCell& cell) {
    auto transform = xtal::CellTransform::make(cell);
    if (!transform) throw error::from_diagnostic(transform.error());
    return nb::cast(PyUnitCell{cell, *transform});
}

}  // namespace korvalin::python::crystal

namespace korvalin::python {

void bind_crystal(nb::module_& m) {
    using crystal::PyUnitCell;
    // The `--` line is CPython's marker that splits a text signature from the docstring, so
    // introspection can show the constructor's arguments.
    nb::class_<PyUnitCell> cls(declared_scope("korvalin.crystal"), "UnitCell", "UnitCell(lengths, angles)\n--\n\n");
    cls.def(
           "__init__",
           [](PyUnitCell* self, std::array<double, 3> lengths, std::array<double, 3> angles) {
               // The values go in by position, edges first and then angles, so this order must
               // match core::UnitCell.
               core::UnitCell cell{lengths[0], lengths[1], lengths[2], angles[0], angles[1], angles[2]};
               auto transform = xtal::CellTransform::make(cell);
               if (!transform) throw error::from_diagnostic(transform.error());
               // nanobind hands __init__ uninitialised storage, so the object is made with
               // placement new; plain assignment would write to an object that does not exist yet.
               new (self) PyUnitCell{cell, *transform};
           },
           nb::arg("lengths"), nb::arg("angles"))
        .def_prop_ro(
            "lengths", [](const PyUnitCell& c) { return std::vector<double>{c.cell.a, c.cell.b, c.cell.c}; },
            "Edge lengths in ångström.")
        .def_prop_ro(
            "angles",
            [](const PyUnitCell& c) { return std::vector<double>{c.cell.alpha, c.cell.beta, c.cell.gamma}; },
            "Angles in degrees.")
        .def(
            "to_cartesian",
            [](const PyUnitCell& c, std::array<double, 3> f) { return c.transform.to_cartesian(f); },
            nb::arg("fractional"))
        .def(
            "to_fractional",
            [](const PyUnitCell& c, std::array<double, 3> x) { return c.transform.to_fractional(x); },
            nb::arg("cartesian"));
    attach(m, cls);
}

}  // namespace korvalin::python
