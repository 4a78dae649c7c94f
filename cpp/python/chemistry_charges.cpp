// korvalin.chemistry.partial_charges and its result class PartialCharges.

#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/peoe/structure_charges.hpp"
#include "chem/provider/memory_provider.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "python/chemistry.hpp"
#include "python/class_scope.hpp"
#include "python/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {
namespace {

// No constructor is bound, so Python code gets instances only from partial_charges, and the
// properties are read-only.
struct PyPartialCharges {
    chem::peoe::StructureCharges value;
};

// The settings every call uses: dampings 1, 1/2, ... 1/2048.
constexpr chem::peoe::PeoeOptions kOptions{12, 1.0, 0.5, 1e-12};

}  // namespace

// nanobind can convert a returned PyPartialCharges only once its class is registered, so the class
// is bound here before the function that returns it.
void register_charges(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.chemistry");
    nb::class_<PyPartialCharges> charges(scope, "PartialCharges");
    charges
        .def_prop_ro("values",
                     [](const PyPartialCharges& c) {
                         // Each access builds a new list, so changing it in Python leaves the
                         // stored charges untouched.
                         nb::list out;
                         for (const double v : c.value.values) out.append(v);
                         return out;
                     })
        .def_prop_ro("source", [](const PyPartialCharges& c) { return c.value.origin.from_file ? "file" : "peoe"; })
        .def_prop_ro("dictionary_version",
                     [](const PyPartialCharges& c) -> nb::object {
                         // Charges taken from the file have no dictionary label or parameter set
                         // to report, so this property and parameter_profile both give None for
                         // them.
                         if (c.value.origin.from_file) return nb::none();
                         return nb::str(c.value.origin.dictionary_version.c_str());
                     })
        .def_prop_ro("parameter_profile", [](const PyPartialCharges& c) -> nb::object {
            if (c.value.origin.from_file) return nb::none();
            return nb::str("gasteiger-marsili");
        });
    publish(m, "PartialCharges");
    attach(m, charges);

    publish(m, "partial_charges");
    m.def(
        "partial_charges",
        [](nb::handle structure, nb::handle components, nb::handle version) {
            // The Python arguments are turned into native values here, because no Python object
            // may be touched once the interpreter lock is released below.
            const core::Structure handle = structure_argument(structure, "structure");
            const std::optional<std::string> path = optional_path(components, "components");
            std::string label = geometry::text(version, "version");
            // Three states: empty when no path was given, an error when the read failed, otherwise
            // the dictionary. It is declared outside the unlocked block so that its error can be
            // raised once the lock is held again.
            std::optional<std::expected<chem::ReadCcd, core::Findings>> dictionary;
            std::expected<chem::peoe::StructureCharges, chem::peoe::PartialChargeError> result;
            {
                nb::gil_scoped_release released;
                if (path) {
                    dictionary = engine::read_component_dictionary(*path, std::move(label));
                    // A failed read skips the calculation and leaves result default-constructed,
                    // which std::expected counts as holding a value.
                    if (*dictionary) result = chem::peoe::partial_charges(handle, *(*dictionary)->provider, kOptions);
                } else {
                    const chem::MemoryProvider empty(std::move(label), {});
                    result = chem::peoe::partial_charges(handle, empty, kOptions);
                }
            }
            // This check must come before the one on result: after a failed dictionary read,
            // result still looks successful and default charges would be returned.
            if (dictionary && !*dictionary) throw error::findings_error(dictionary->error().diagnostics);
            if (!result) {
                throw error::plain("KorvalinValueError",
                                   "partial charges cannot resolve chemistry: " + result.error().describe());
            }
            return PyPartialCharges{std::move(*result)};
        },
        nb::arg("structure"), nb::arg("components").none() = nb::none(), nb::kw_only(),
        nb::arg("version") = "unversioned",
        nb::sig("def partial_charges(structure, components=None, *, version=\"unversioned\")"),
        "Stable atom-order partial charges, preferring complete file charge columns.");
}

}  // namespace korvalin::python::chemistry
