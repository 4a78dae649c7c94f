// korvalin.chemistry: the submodule's filler, element reference properties
// and van der Waals radii, and the argument helpers of the chemistry
// families.
#include "python/common/arguments.hpp"
#include "python/chemistry/chemistry.hpp"

#include <cmath>
#include <string>

#include <nanobind/stl/string.h>

#include "chem/radii/atom_vectors.hpp"
#include "chem/radii/element_properties.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_store.hpp"
#include "core/contract/policy_fields.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/bindings.hpp"
#include "python/root/structure.hpp"
#include "python/surface/surface.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {

// Fills the chemistry submodule and supplies the argument helpers its families share. `publish`
// creates `__all__` on first use and then appends names in call order, without looking for
// duplicates. The helpers turn Python objects into native values and raise an exception that names
// the argument, so they must run while the interpreter lock is held. The element functions use
// them, then look up an element or select a radius table and wrap the outcome. `bind_chemistry`
// runs the registration of every family once on the same module.
void publish(nb::module_& m, const char* name) {
    if (!nb::hasattr(m, "__all__")) m.attr("__all__") = nb::list();
    nb::list names = nb::borrow<nb::list>(m.attr("__all__"));
    names.append(nb::str(name));
}

// Accepts any Structure wrapper, without the resolution check that `structure_argument` adds. The
// native handle is returned by value, so callers can go on using it after the interpreter lock is
// released.
core::Structure any_structure_argument(nb::handle value, const char* name) {
    return geometry::argument(name, [&]() -> core::Structure {
        // Testing the type first gives a TypeError with the argument's name in it; the cast below
        // is then known to succeed.
        if (!nb::isinstance<PyStructure>(value)) {
            PyErr_Format(PyExc_TypeError, "'%s' must be a Structure", name);
            throw nb::python_error();
        }
        return nb::cast<const PyStructure&>(value).handle;
    });
}

// The stricter of the two conversions: the type check runs first, and `require_resolved` then sees
// only a real structure handle. Functions that need resolved data should take their argument
// through this one.
core::Structure structure_argument(nb::handle value, const char* name) {
    return PyStructure::require_resolved(any_structure_argument(value, name));
}

// None means that no file was requested and gives an empty optional. Anything else is treated as a
// path and converted or refused under the argument's name.
std::optional<std::string> optional_path(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return surface_bindings::fs_path(value, name);
}

std::int64_t integer(nb::handle value, const char* name) {
    return geometry::argument(name, [&] {
        if (!arguments::is_integer(value)) {
            PyErr_Format(PyExc_TypeError, "'%s' must be an int", name);
            throw nb::python_error();
        }
        const long long x = PyLong_AsLongLong(value.ptr());
        // -1 is both a valid integer and the error marker of `PyLong_AsLongLong`, so the error
        // state has to be asked too. Python's -1 passes, while 2**63 does not fit and raises
        // OverflowError.
        if (x == -1 && PyErr_Occurred()) throw nb::python_error();
        return static_cast<std::int64_t>(x);
    });
}

// Code 0 stands for Other, and codes 1 to 7 for the enumerators with values 0 to 6, so code 3
// gives the enumerator with value 2. The cast to unsigned lets one comparison reject both ends: -1
// becomes 18446744073709551615, which is above 7. Adding an enumerator means raising that limit.
chem::ComponentKind kind_from_code(std::int64_t code) {
    const auto unsigned_code = static_cast<std::uint64_t>(code);
    if (unsigned_code > 7) throw error::plain("KorvalinValueError", "invalid component kind code");
    if (unsigned_code == 0) return chem::ComponentKind::Other;
    return static_cast<chem::ComponentKind>(unsigned_code - 1);
}

// The inverse of `kind_from_code`: the enumerator with value 2 gives 3, and 3 leads back to it.
// Other is tested first because its code is 0 whatever its own numeric value; change both
// functions together.
std::int64_t code_of(chem::ComponentKind kind) {
    if (kind == chem::ComponentKind::Other) return 0;
    return static_cast<std::int64_t>(kind) + 1;
}

namespace {

struct PyElementProperties {
    chem::ElementProperties value;
};

// KorvalinValueError `unknown element "<text>"`, the text quoted as written.
chem::ElementProperties lookup(const std::string& symbol) {
    const std::optional<core::Element> element = core::Element::from_symbol(symbol);
    std::optional<chem::ElementProperties> found;
    // There are two ways to fail, a symbol that names no element and an element without reference
    // properties. Both leave `found` empty and end in the same error.
    if (element) found = chem::element_properties(*element);
    if (!found) {
        std::string message = "unknown element ";
        core::contract::append_debug_quoted(message, symbol);
        throw error::plain("KorvalinValueError", std::move(message));
    }
    return *found;
}

// Keeps an omitted argument apart from a given one, so that `radius_table` can tell the profile's
// choice from an explicit request.
std::optional<std::string> optional_text(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return geometry::text(value, name);
}

// The radius table: the profile's without a request, else a file path or a
// store entry name. Raises the table error's class.
chem::SharedTable<chem::VdwRadii> radius_table(const std::optional<std::string>& request) {
    // A view into `request`, not a copy. The string belongs to the caller and outlives the
    // selection below.
    std::optional<std::string_view> asked;
    if (request) asked = *request;
    auto found = chem::TableStore::global()->select<chem::VdwRadii>(asked, "radii");
    if (!found) throw error::kernel(found.error().to_diagnostic());
    // The caller receives its own share of the table and keeps it for as long as it reads radii
    // from it.
    return std::move(found->table);
}

void register_elements(nb::module_& m) {
    nb::class_<PyElementProperties> cls(declared_scope("korvalin.chemistry"), "ElementProperties",
                                        "Reference properties of one element.");
    cls.def_prop_ro(
           "symbol", [](const PyElementProperties& e) { return std::string(e.value.element.symbol()); },
           "The element symbol.")
        .def_prop_ro(
            "atomic_number", [](const PyElementProperties& e) { return e.value.element.atomic_number(); },
            "The atomic number.")
        .def_prop_ro(
            "atomic_weight", [](const PyElementProperties& e) { return e.value.atomic_weight; },
            "The standard atomic weight in daltons.")
        .def_prop_ro(
            "electronegativity",
            [](const PyElementProperties& e) -> nb::object {
                // The stored value is widened to double because Python floats are doubles. Absence
                // is reported as None, so it cannot be confused with a small number.
                if (!e.value.electronegativity) return nb::none();
                return nb::float_(static_cast<double>(*e.value.electronegativity));
            },
            "The Pauling electronegativity, or None when it has none.",
            nb::sig("def electronegativity(self, /) -> float | None"))
        .def_prop_ro(
            "valence_electrons", [](const PyElementProperties& e) { return e.value.valence_electrons; },
            "The number of valence electrons.")
        .def_prop_ro(
            "period", [](const PyElementProperties& e) { return e.value.period; }, "The period of the periodic table.")
        .def_prop_ro(
            "group",
            [](const PyElementProperties& e) -> nb::object {
                if (!e.value.group) return nb::none();
                return nb::int_(*e.value.group);
            },
            "The group of the periodic table, or None for the f-block.", nb::sig("def group(self, /) -> int | None"))
        .def("__repr__", [](const PyElementProperties& e) {
            return "ElementProperties(" + std::string(e.value.element.symbol()) + ")";
        });
    publish(m, "ElementProperties");
    attach(m, cls);

    publish(m, "element");
    m.def(
        "element", [](nb::handle symbol) { return PyElementProperties{lookup(geometry::text(symbol, "symbol"))}; },
        nb::arg("symbol"), nb::sig("def element(symbol: str) -> korvalin.chemistry.ElementProperties"),
        "Properties of the element with this symbol, case-insensitively.");

    publish(m, "vdw_radius");
    m.def(
        "vdw_radius",
        [](nb::handle symbol, nb::handle radii) -> nb::object {
            const std::string text = geometry::text(symbol, "symbol");
            const std::optional<std::string> request = optional_text(radii, "radii");
            // The table is selected before the element is looked up, so if both the table request
            // and the symbol are bad, the table error is the one raised.
            const chem::SharedTable<chem::VdwRadii> table = radius_table(request);
            const chem::ElementProperties found = lookup(text);
            // An element that exists but has no radius in this table gives None, whereas an
            // unknown symbol has already raised in `lookup`.
            const std::optional<float> radius = table->table.radius(found.element);
            if (!radius) return nb::none();
            return nb::float_(static_cast<double>(*radius));
        },
        nb::arg("symbol"), nb::kw_only(), nb::arg("radii").none() = nb::none(),
        nb::sig("def vdw_radius(symbol: str, *, radii: str | None = None) -> float | None"),
        "Van der Waals radius of one element in ångström, or `None` when the table has none.\n\n"
        "`radii` is a cache entry name or a file path; unset, the profile's `vdw-radii` line.");

    publish(m, "vdw_radii");
    m.def(
        "vdw_radii",
        [](nb::handle structure, nb::handle radii) {
            const core::Structure handle = structure_argument(structure, "structure");
            const std::optional<std::string> request = optional_text(radii, "radii");
            const chem::SharedTable<chem::VdwRadii> table = radius_table(request);
            std::vector<float> values;
            {
                // Only the per-atom pass runs without the lock. The structure handle and the table
                // are held by locals of this call, so both stay alive while other Python threads
                // run.
                nb::gil_scoped_release released;
                values = chem::atom_radii(handle, table->table);
            }
            // The size is taken before the vector is moved. Reading it inside the call below could
            // see the vector already emptied, and the shape would no longer match the data.
            const std::size_t n = values.size();
            return geometry::owned_array(std::move(values), {n});
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("radii").none() = nb::none(),
        nb::sig("def vdw_radii(structure: korvalin.Structure, *, radii: str | None = None) -> "
                "numpy.typing.NDArray[numpy.float32]"),
        "Per-atom van der Waals radii; `nan` marks atoms whose element has none.");
}

}  // namespace
}  // namespace korvalin::python::chemistry

namespace korvalin::python {

// The names in registration order.
void bind_chemistry(nb::module_& m) {
    using namespace chemistry;
    // Every family appends to the same `__all__`, so this sequence is also the order of the
    // published names: `SnfgSymbol` is the first added here. Moving a line reorders that list.
    register_carbohydrates(m);
    register_charges(m);
    register_link_classes(m);
    register_molecules(m);
    register_smarts(m);
    register_roles(m);
    register_elements(m);
    register_annotate(m);
}

}  // namespace korvalin::python
