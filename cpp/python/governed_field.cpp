// korvalin.analysis.sasa: the per-atom accessible area of a structure under a
// policy, and the six surface-area keywords every governed area operation
// shares (governed_field.hpp).
#include "python/governed_field.hpp"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/governed/surface_area.hpp"
#include "chem/tables/table_store.hpp"
#include "python/arguments.hpp"
#include "python/error.hpp"
#include "python/governed.hpp"
#include "python/policy.hpp"
#include "python/registration.hpp"
#include "python/structure.hpp"
#include "python/table.hpp"

namespace nb = nanobind;

namespace korvalin::python::governed {
namespace {

// None means the keyword was not given and becomes nullopt; any other value, an empty str
// included, goes to arguments::text. The result owns its text, since view() below only borrows it.
std::optional<std::string> optional_word(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return arguments::text(value, name);
}

// Accepts 0 to 65535 inclusive: 65535 passes, while -1 and 65536 raise OverflowError. Zero is not
// refused at this stage.
std::optional<std::uint16_t> optional_count(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    // Tested first because the conversion below would also accept a non-int object that has
    // __index__. Subclasses of int pass, so True reads as 1.
    if (!PyLong_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %s", name, Py_TYPE(value.ptr())->tp_name);
        arguments::raise_with_note(name);
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is both a valid value and the error return, so only a pending Python error tells them
    // apart. An int too large for long long also returns -1, but sets overflow and no error, and
    // is caught by the next test.
    if (number == -1 && PyErr_Occurred()) arguments::raise_with_note(name);
    // The range must be tested before the cast, which would silently wrap: 70000 would become
    // 4464.
    if (overflow != 0 || number < 0 || number > 65535) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        arguments::raise_with_note(name);
    }
    return static_cast<std::uint16_t>(number);
}

// The view points into the caller's string, so that optional must outlive every use of the result.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

// A field whose keyword is None is left unset. The keywords are read in a fixed order, so with
// several bad ones the first in that order is reported, under its Python name (n_points, not
// points).
SasaKeywords SasaKeywords::read(nb::handle probe, nb::handle method, nb::handle points, nb::handle hetero,
                                nb::handle metals, nb::handle radii) {
    SasaKeywords out;
    if (!probe.is_none()) out.probe = single(arguments::real(probe, "probe"));
    out.method = optional_word(method, "method");
    out.points = optional_count(points, "n_points");
    out.hetero = optional_word(hetero, "hetero");
    out.metals = optional_word(metals, "metals");
    out.radii = optional_word(radii, "radii");
    return out;
}

// A null policy means the caller gave none, which radii_under must be able to tell from an
// explicit one. The radii are resolved first because their table is an input to the options.
SasaSetup sasa_options(const SasaKeywords& words, const core::AnalysisPolicy* given) {
    tables::VdwUnderPolicy radii = tables::radii_under(words.radii, given);
    auto options = surface::SasaOptions::from_words(view(words.method), words.points, words.probe, view(words.hetero),
                                                    view(words.metals),
                                                    chem::TableRequest<chem::VdwRadii>::supplied(radii.table),
                                                    *chem::TableStore::global());
    // A table error goes through error::kernel as the typed error; any other failure keeps only
    // its message, under KorvalinValueError.
    if (!options) {
        if (const auto* table = options.error().as<chem::TableError>()) throw error::kernel(*table);
        throw error::plain("KorvalinValueError", options.error().message());
    }
    return SasaSetup{std::move(radii), std::move(*options)};
}

namespace {

// Handed to run as the converter for the kernel's areas. The span looks into the parameter, so it
// is valid only until this function returns.
nb::object area_array(std::vector<double> areas) { return readonly_array(std::span<const double>(areas)); }

nb::object sasa(nb::handle structure, nb::handle probe, nb::handle method, nb::handle points, nb::handle hetero,
                nb::handle metals, nb::handle radii, nb::handle policy, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    const SasaKeywords words = SasaKeywords::read(probe, method, points, hetero, metals, radii);
    const core::AnalysisPolicy run_policy = policy::from_argument(policy);
    // The result is dropped, since run takes the handle itself; a context refused here raises
    // before any radius table is resolved.
    execution::context_from(context);
    // run_policy holds a value even when the argument is None, so the handle decides whether
    // sasa_options sees a policy.
    SasaSetup setup = sasa_options(words, policy.is_none() ? nullptr : &run_policy);
    // Options and selection come from the same setup, so both rest on one radii_under result. Both
    // are moved out and must not be read from setup afterwards.
    const auto kernel = analysis::governed::sasa_kernel(std::move(setup.options), std::move(setup.radii.selection));
    return run(s, run_policy, kernel, context, area_array);
}

// The defaults named in this text are not read from the library, so they must be edited by hand if
// those change.
constexpr const char* k_sasa_doc =
    "Per-atom solvent-accessible surface area under the policy's radii.\n"
    "\n"
    "Every option is optional; a missing one takes the surface library's default,\n"
    "the one the facade uses too: Shrake-Rupley with 960 points, a 1.4 Å probe,\n"
    "the polymer alone and the van der Waals metal fallback.\n"
    "\n"
    "The radii are the policy's `vdw_radii`, the hydrogens that count are the\n"
    "policy's `hydrogens`, and under the symmetry decision `crystal:<radius>` the\n"
    "area is that of the atom among its symmetry mates.\n"
    "\n"
    "The value is an array with one area (square ångström) per analysed atom,\n"
    "`NaN` where an atom is left out, tied to the input through `atom_origin`.\n"
    "\n"
    "`radii` names the radius table, a cache entry name or a file path. Unset, the\n"
    "table is the one the policy's `vdw_radii` names, found by that name in the\n"
    "table cache (a missing one raises `E7102`, never a quiet fall back to the\n"
    "profile), and with no policy either the profile's `vdw-radii` line. A `radii`\n"
    "that names another table than the policy raises `E7103`. The table is\n"
    "resolved and validated natively, and a table that cannot be supplied raises\n"
    "`E7102` or `E2201` naming how to supply it.\n"
    "\n"
    "The result's `vdw_radii` assumption and its `radii_table` parameter name the\n"
    "table that applied, by name, version, source and licence.";

}  // namespace
}  // namespace korvalin::python::governed

namespace korvalin::python {

void bind_governed_field(nb::module_& m) {
    const auto none = nb::none();
    // nanobind pairs these names with the parameters of sasa by position, so both lists and the
    // signature text must change together.
    m.def("sasa", &governed::sasa, nb::arg("structure"), nb::kw_only(), nb::arg("probe").none() = none,
          nb::arg("method").none() = none, nb::arg("n_points").none() = none, nb::arg("hetero").none() = none,
          nb::arg("metals").none() = none, nb::arg("radii").none() = none, nb::arg("policy").none() = none,
          nb::arg("context").none() = none,
          nb::sig("def sasa(structure, *, probe=None, method=None, n_points=None, hetero=None, metals=None, "
                  "radii=None, policy=None, context=None)"),
          governed::k_sasa_doc);
}

}  // namespace korvalin::python
