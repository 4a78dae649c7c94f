// korvalin.chemistry.partial_charges and its result class PartialCharges.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/peoe/structure_charges.hpp"
#include "chem/provider/memory_provider.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "python/chemistry/chemistry.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {
namespace {

// Computes per-atom partial charges for a structure and hands them to Python with a record of
// their origin. `partial_charges` checks its arguments, then releases the interpreter lock and
// runs the native calculation, with a provider read from the given path or with an empty one.
// Failures are kept as values inside that block and become Python exceptions after it. A
// successful result moves into the wrapper, whose properties use the flag `origin.from_file` to
// decide between reporting file charges and describing the PEOE method.
struct PyPartialCharges {
    chem::peoe::StructureCharges value;
};

// The settings every call uses, those of the published method: dampings
// 1/2, 1/4, ... 1/4096.
constexpr chem::peoe::PeoeOptions kOptions{12, 0.5, 0.5, 1e-12};

}  // namespace

void register_charges(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.chemistry");
    nb::class_<PyPartialCharges> charges(scope, "PartialCharges",
                                         "Per-atom partial charges with the method and data they came from.");
    charges
        .def_prop_ro(
            "values",
            [](const PyPartialCharges& c) {
                nb::list out;
                // One float is appended per stored value, in stored order, so position i in the
                // list belongs to atom i of the structure. Each read builds a new list; a caller
                // that loops should keep it.
                for (const double v : c.value.values) out.append(v);
                return out;
            },
            "The partial charge of every atom, in elementary charges.", nb::sig("def values(self, /) -> list[float]"))
        .def_prop_ro(
            "source", [](const PyPartialCharges& c) { return c.value.origin.from_file ? "file" : "peoe"; },
            "The method the charges came from.")
        .def_prop_ro(
            "dictionary_version",
            [](const PyPartialCharges& c) -> nb::object {
                // Charges taken from the file owe nothing to a dictionary, so this is None even
                // when the caller passed `components`. `parameter_profile` follows the same rule,
                // and both are therefore None exactly when `source` is "file".
                if (c.value.origin.from_file) return nb::none();
                return nb::str(c.value.origin.dictionary_version.c_str());
            },
            "The version of the component dictionary used, or None.",
            nb::sig("def dictionary_version(self, /) -> str | None"))
        .def_prop_ro(
            "parameter_profile",
            [](const PyPartialCharges& c) -> nb::object {
                if (c.value.origin.from_file) return nb::none();
                return nb::str("gasteiger-marsili");
            },
            "The parameter profile of the method, or None.", nb::sig("def parameter_profile(self, /) -> str | None"))
        .def("__repr__", [](const PyPartialCharges& c) {
            // The sum is recomputed for each repr by walking every atom. Two atoms with 0.25 and
            // -0.75 give `atoms=2` and a total of -0.5, which is a quick check against the
            // expected net charge.
            double total = 0.0;
            for (const double v : c.value.values) total += v;
            return "PartialCharges(atoms=" + std::to_string(c.value.values.size()) +
                   ", source=" + (c.value.origin.from_file ? "file" : "peoe") +
                   ", total=" + repr_text::fixed(total, 3) + ")";
        });
    publish(m, "PartialCharges");
    attach(m, charges);

    publish(m, "partial_charges");
    m.def(
        "partial_charges",
        [](nb::handle structure, nb::handle components, nb::handle version) {
            // Conversion errors surface in the order structure, components, version. `version` is
            // checked even when no path is given, because it then labels the empty provider.
            const core::Structure handle = structure_argument(structure, "structure");
            const std::optional<std::string> path = optional_path(components, "components");
            std::string label = geometry::text(version, "version");
            // Empty when no path was given, otherwise the outcome of the read. `result` below
            // starts out as a successful but empty set of charges, so this outcome has to be
            // looked at first.
            std::optional<std::expected<chem::ReadCcd, core::Findings>> dictionary;
            std::expected<chem::peoe::StructureCharges, chem::peoe::PartialChargeError> result;
            {
                // Covers the dictionary read as well as the calculation. The arguments are native
                // values by now, and no Python object may be used until the block ends.
                nb::gil_scoped_release released;
                if (path) {
                    dictionary = engine::shared_component_dictionary(*path, std::move(label));
                    // Skipped when the read failed, which leaves `result` untouched. The provider
                    // is passed by reference and stays owned by `dictionary`, which outlives the
                    // call.
                    if (*dictionary) result = chem::peoe::partial_charges(handle, *(*dictionary)->provider, kOptions);
                } else {
                    // The calculation takes a provider by reference, so having no dictionary is
                    // expressed as a provider with no entries, not as a null pointer. It only has
                    // to live for the call on the next line.
                    const chem::MemoryProvider empty(std::move(label), {});
                    result = chem::peoe::partial_charges(handle, empty, kOptions);
                }
            }
            // Must precede the test of `result`: after a failed read that still holds its default
            // value, and an empty list of charges would be returned as a success.
            if (dictionary && !*dictionary) throw error::findings_error(dictionary->error().diagnostics);
            if (!result) {
                std::string message = "partial charges cannot resolve chemistry: " + result.error().describe();
                // An atom whose element the file does not give matches no component atom.
                if (result.error().kind == chem::peoe::PartialChargeError::Kind::UnknownAtom) {
                    // The count is made only after an UnknownAtom failure, so successful calls do
                    // not pay for it. A count of 0 means the cause lies elsewhere and the message
                    // stays as it was; with a count of 3, the refusal text for 3 atoms is added
                    // after a semicolon.
                    if (const std::uint64_t unknown = core::unknown_element_count(handle.data()); unknown > 0) {
                        message += "; " + core::unknown_element_refusal_message(unknown);
                    }
                }
                throw error::plain("KorvalinValueError", std::move(message));
            }
            return PyPartialCharges{std::move(*result)};
        },
        nb::arg("structure"), nb::arg("components").none() = nb::none(), nb::kw_only(),
        nb::arg("version") = "unversioned",
        nb::sig("def partial_charges(structure: korvalin.Structure, components: str | "
                "os.PathLike[str] | None = None, *, version: str = \"unversioned\") -> "
                "korvalin.chemistry.PartialCharges"),
        "Stable atom-order partial charges, preferring complete file charge columns.\n\n"
        "Without file charges they are PEOE (Gasteiger-Marsili, 12 iterations) over each\n"
        "residue's component definition. An atom takes the parameters of its highest bond\n"
        "order (single, double or aromatic, triple), where RDKit types by hybridisation: a\n"
        "conjugated oxygen or nitrogen that only single bonds hold (a phenol oxygen, an amide\n"
        "or aniline nitrogen) is typed singly bonded here and sp2 there. The equivalent atoms\n"
        "of a charged resonance group (the terminal oxygens of a carboxylate, nitro, nitrate,\n"
        "sulfonate or phosphate, the nitrogens of an amidinium or guanidinium that carry\n"
        "alike many hydrogens) share the group's formal charge evenly and the doubly bonded\n"
        "parameters before the iteration, so they come out equal wherever the definition\n"
        "drew the charge.");
}

}  // namespace korvalin::python::chemistry
