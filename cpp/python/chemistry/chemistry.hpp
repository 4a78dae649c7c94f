// The pieces the korvalin.chemistry bindings share: the published-name
// list, the structure, path and sequence arguments, and the component kind
// codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "chem/model/component.hpp"
#include "core/structure/structure.hpp"
#include "python/common/coordinates.hpp"

namespace korvalin::python::chemistry {

// Appends `name` to the submodule's __all__ (created on first use).
void publish(nanobind::module_& m, const char* name);

// The structure behind a korvalin.Structure argument; TypeError naming the
// argument otherwise, and PolicyError (E6003, naming `ragged_models`) for the
// shell of a ragged ensemble, which has no atoms of its own to work on.
core::Structure structure_argument(nanobind::handle value, const char* name);
// As structure_argument, a ragged ensemble's shell included.
core::Structure any_structure_argument(nanobind::handle value, const char* name);

// None, or the bytes of a str or path-like argument.
std::optional<std::string> optional_path(nanobind::handle value, const char* name);

// The items of a sequence argument that are instances of Py (a str itself
// refused), copied in order; TypeError naming the argument otherwise.
template <class Py>
std::vector<Py> items_of(nanobind::handle value, const char* name) {
    return geometry::argument(name, [&] {
        if (PyUnicode_Check(value.ptr())) {
            PyErr_Format(PyExc_TypeError, "'%s' must be a sequence, not a str", name);
            throw nanobind::python_error();
        }
        nanobind::object items = nanobind::steal(PySequence_Fast(value.ptr(), "expected a sequence"));
        if (!items.is_valid()) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "'%s' must be a sequence", name);
            throw nanobind::python_error();
        }
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        std::vector<Py> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            nanobind::handle item = PySequence_Fast_GET_ITEM(items.ptr(), i);
            if (!nanobind::isinstance<Py>(item)) {
                PyErr_Format(PyExc_TypeError, "'%s' holds an item of the wrong type", name);
                throw nanobind::python_error();
            }
            out.push_back(nanobind::cast<const Py&>(item));
        }
        return out;
    });
}

// A Python int that fits 64 signed bits; TypeError or OverflowError naming
// the argument otherwise.
std::int64_t integer(nanobind::handle value, const char* name);

// Component kind codes 0 (other) and 1 to 7 (peptide .. ion), and back.
// KorvalinValueError "invalid component kind code" outside 0 to 7.
chem::ComponentKind kind_from_code(std::int64_t code);
std::int64_t code_of(chem::ComponentKind kind);

// The families, each adding its classes and functions in order.
void register_carbohydrates(nanobind::module_& m);  // SnfgSymbol .. carbohydrates
void register_charges(nanobind::module_& m);        // PartialCharges, partial_charges
void register_link_classes(nanobind::module_& m);   // PolymerLinkRule, PolymerLinkPolicy
void register_molecules(nanobind::module_& m);      // Molecule .. molecule
void register_smarts(nanobind::module_& m);         // smarts
void register_roles(nanobind::module_& m);          // polymer_atom_roles .. apply_polymer_role_profile
void register_annotate(nanobind::module_& m);       // annotate

}  // namespace korvalin::python::chemistry
