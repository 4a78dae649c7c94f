/*
 * Builds the Python `Analysis` object from the parts of an analysis and declares it, with
 * `Coverage`, to nanobind. `from_parts` gathers the parts into one `PyAnalysis`; `finish` then
 * issues the cell notes as Python warnings and moves the object into Python, so it has to be the
 * last step. An analysis without an answer is still an ordinary object: its status, coverage and
 * findings can be read, and it is reading `value` that raises. The provenance record is carried
 * along and becomes JSON only when first asked for.
 */
#include "python/root/analysis_result.hpp"

#include <charconv>
#include <span>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "core/diagnostic/registry.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/fillers.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;
namespace contract = korvalin::core::contract;

namespace korvalin::python {
namespace {

// "0.750": the coverage fraction with exactly three decimals.
std::string three_decimals(double value) {
    char buffer[64];
    // `to_chars` ignores the locale, so the decimal mark is always a point, and it rounds: 2.0 / 3
    // gives `0.667`. It writes no terminating zero, which is why the string is built from the
    // `end` pointer. A value too long for the buffer falls back to `nan`.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace

// Takes the origin map by value and puts it behind a shared pointer, then hands over to the
// overload that does the work. That overload is chosen by the type of `held`.
PyAnalysis PyAnalysis::from_parts(const contract::Indeterminacy* indeterminacy, std::string_view status,
                                  const contract::Coverage& coverage, const std::vector<core::Diagnostic>& diagnostics,
                                  const std::vector<contract::Assumption>& assumptions,
                                  const contract::Provenance& provenance,
                                  std::optional<std::vector<std::uint32_t>> atom_origin,
                                  std::optional<nb::object> value) {
    // Stays null when there is no map, and the `atom_origin` property later shows that as None. An
    // empty vector is different: it gives a non-null pointer and so an empty array.
    std::shared_ptr<const std::vector<std::uint32_t>> held;
    if (atom_origin) held = std::make_shared<const std::vector<std::uint32_t>>(std::move(*atom_origin));
    return from_parts(indeterminacy, status, coverage, diagnostics, assumptions, provenance, std::move(held),
                      std::move(value));
}

// A caller that already holds the map in a shared pointer can pass it here and share it without
// copying the indices.
PyAnalysis PyAnalysis::from_parts(const contract::Indeterminacy* indeterminacy, std::string_view status,
                                  const contract::Coverage& coverage, const std::vector<core::Diagnostic>& diagnostics,
                                  const std::vector<contract::Assumption>& assumptions,
                                  const contract::Provenance& provenance,
                                  std::shared_ptr<const std::vector<std::uint32_t>> atom_origin,
                                  std::optional<nb::object> value) {
    // The values are matched to the members by position, so a change to the member order of
    // `PyAnalysis` must be repeated here. The empty braces are members filled below or, like the
    // JSON text, left for later.
    PyAnalysis r{provenance, {}, {}, {}, {}, {}, {}, {}, status, std::move(value), coverage, {}, {}};
    // A null pointer means that no reason was given; the member then stays empty and the
    // `indeterminacy` property returns None.
    if (indeterminacy != nullptr) r.indeterminacy = contract::to_string(*indeterminacy);
    r.policy_reads = provenance.policy_reads();
    if (auto estimand = provenance.estimand()) r.estimand = std::string(*estimand);
    r.atom_origin = std::move(atom_origin);
    for (const core::Diagnostic& d : diagnostics) {
        r.warnings.push_back(d.to_string());
        // Each finding goes into `warnings`, but only a 6004 warning whose field is `periodic` is
        // also kept as a cell note for `finish`. The note takes the bare message, while the list
        // takes the full text of the finding.
        if (d.code == core::Code::warning(6004) && d.field == "periodic") r.cell_notes.emplace_back(d.message());
    }
    for (const contract::Assumption& a : assumptions) r.assumptions.push_back(contract::to_string(a));
    if (provenance.profile) r.profile = provenance.profile->text;
    return r;
}

// Callable only on an rvalue, because the object is moved from at the end. If Python's warning
// filters turn a warning into an error, the exception leaves from the loop and no `Analysis` is
// returned.
nb::object PyAnalysis::finish() && {
    for (const std::string& note : cell_notes) {
        // The remedy comes from the hint in the code registry, or is an empty string when the
        // registry has no entry for the code.
        const core::CodeEntry* entry = core::find_code_entry(core::Code::warning(6004));
        nb::dict kwargs;
        kwargs["code"] = "KORVALIN-W6004";
        kwargs["remedy"] = entry != nullptr ? std::string(entry->hint) : std::string();
        nb::object cls = error::errors_module().attr("AnalysisWarning");
        nb::object args = nb::make_tuple(nb::str(note.data(), note.size()));
        // Called through the C API with a positional tuple and a keyword dict. The result is a new
        // reference, so `steal` takes it over without raising the count; null means a Python
        // exception is already set, and the check below carries it on.
        nb::object warning = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
        if (!warning.is_valid()) throw nb::python_error();
        // `warn` gets an instance, so Python takes the category from its class. The stack level
        // makes the warning point at the caller's line, which also affects how Python filters
        // repeats.
        nb::module_::import_("warnings").attr("warn")(warning, nb::arg("stacklevel") = error::caller_stack_level());
    }
    return nb::cast(std::move(*this), nb::rv_policy::move);
}

void bind_analysis_result(nb::module_& m) {
    // `Coverage` is registered as well because `Analysis.coverage` returns one, and nanobind can
    // convert only types it knows.
    nb::class_<contract::Coverage> coverage(declared_scope("korvalin"), "Coverage",
                                            "How much of the intended data an analysis used.");
    coverage
        .def_ro("intended", &contract::Coverage::intended, nb::sig("def intended(self, /) -> int"),
                "The number of items the analysis meant to use.")
        .def_ro("used", &contract::Coverage::used, nb::sig("def used(self, /) -> int"), "The number of items it used.")
        .def_ro("missing", &contract::Coverage::missing, nb::sig("def missing(self, /) -> int"),
                "The number of items it could not use because they were missing.")
        .def_ro("ambiguous", &contract::Coverage::ambiguous, nb::sig("def ambiguous(self, /) -> int"),
                "The number of items it left out because they were ambiguous.")
        .def_prop_ro(
            "fraction", [](const contract::Coverage& c) { return c.fraction(); },
            "used / intended, or 1.0 when nothing was intended.")
        .def("__repr__", [](const contract::Coverage& c) { return contract::to_string(c); });

    // Generic in its value, for type checkers (`Analysis[ContactTable]`); `_Value`
    // is declared in the package stub (stub_patterns.txt). At run time
    // `Analysis[...]` gives a types.GenericAlias.
    nb::class_<PyAnalysis> analysis(declared_scope("korvalin"), "Analysis", nb::is_generic(),
                                    nb::sig("class Analysis(typing.Generic[_Value])"),
                                    "The result of a governed analysis: its status, coverage, decisions and "
                                    "provenance, and the answer.");
    analysis
        .def_prop_ro(
            "value",
            [](const PyAnalysis& a) -> nb::object {
                // Tests the same optional as `is_determinate`, so that property tells beforehand
                // whether this read will raise. Each read returns a reference to the same Python
                // object.
                if (a.value) return *a.value;
                const std::string reason = a.indeterminacy.value_or("no defensible answer");
                // The reason is used twice: as the message of the single finding and as the text
                // of the exception.
                const core::Diagnostic finding = core::Diagnostic(core::Code::error(6105)).with_message(reason);
                throw error::from_findings_as("IndeterminateError", std::span(&finding, 1), reason);
            },
            "The answer, of the type the function's return annotation names\n"
            "(`Analysis[ContactTable]` holds a ContactTable). An analysis of a structure\n"
            "under a policy whose `model` is \"all\" or \"ensemble\" holds a list of those\n"
            "instead, one per model in model order, which a type checker cannot tell from\n"
            "the policy: annotate that value yourself, for example\n"
            "`tables = cast(list[ContactTable], result.value)`. Raises\n"
            "IndeterminateError (KORVALIN-E6105) when the status is indeterminate: the\n"
            "policy leaves no defensible answer.",
            nb::sig("def value(self, /) -> _Value"))
        .def_prop_ro(
            "status", [](const PyAnalysis& a) { return a.status; },
            "\"complete\", \"partial\", \"ambiguous\" or \"indeterminate\".")
        .def_prop_ro(
            "profile", [](const PyAnalysis& a) { return a.profile; },
            "The named policy profile while no decision was changed, else None.")
        .def_prop_ro(
            "coverage", [](const PyAnalysis& a) { return a.coverage; },
            nb::sig("def coverage(self, /) -> korvalin.Coverage"), "How much of the intended data the analysis used.")
        .def_prop_ro(
            "estimand", [](const PyAnalysis& a) { return a.estimand; },
            "The estimated quantity in words, or None when the analysis did not say.")
        .def_prop_ro(
            "warnings", [](const PyAnalysis& a) { return a.warnings; }, nb::sig("def warnings(self, /) -> list[str]"),
            "What the analysis noted without failing, one line each.")
        .def_prop_ro(
            "provenance",
            [](const PyAnalysis& a) -> const std::string& {
                // The JSON is made on the first read and kept, so later reads return the same text
                // even if `provenance_record` were changed in between.
                if (!a.provenance) a.provenance = a.provenance_record.to_json();
                return *a.provenance;
            },
            "A deterministic JSON record of the input, the policy and the algorithm.")
        .def_prop_ro(
            "assumptions", [](const PyAnalysis& a) { return a.assumptions; },
            "Decisions made on the caller's behalf, one line each.")
        .def_prop_ro(
            "atom_origin",
            [](const PyAnalysis& a) -> nb::object {
                if (!a.atom_origin) return nb::none();
                return readonly_array(std::span<const std::uint32_t>(*a.atom_origin));
            },
            "For each analysed atom, the input atom it is. Atom indices in a result number the\n"
            "system the policy built (atoms dropped or copied); None when they are the input's own.",
            nb::sig("def atom_origin(self, /) -> numpy.typing.NDArray[numpy.uint32] | None"))
        .def_prop_ro(
            "policy_reads",
            [](const PyAnalysis& a) -> std::optional<std::vector<std::string_view>> {
                // None and an empty list mean different things: the reads were not recorded, or
                // they were recorded and there were none. The views are converted to Python
                // strings after this function returns, so the names must outlive it.
                if (!a.policy_reads) return std::nullopt;
                std::vector<std::string_view> names;
                for (contract::PolicyField f : *a.policy_reads) names.push_back(contract::field_name(f));
                return names;
            },
            "The decisions the analysis applied, or None when it did not record them.")
        .def_prop_ro(
            "indeterminacy", [](const PyAnalysis& a) { return a.indeterminacy; },
            "Why there is no answer, or None when there is one.")
        .def_prop_ro(
            "is_determinate", [](const PyAnalysis& a) { return a.value.has_value(); },
            "True when there is an answer, False when the policy leaves none.")
        .def("__repr__", [](const PyAnalysis& a) {
            // The fraction and what it counts; nothing intended shows as 0/0.
            const std::string counted = std::to_string(a.coverage.used) + "/" + std::to_string(a.coverage.intended);
            // With 3 of 4 items used this gives `0.750 (3/4)`. The case of nothing intended is
            // split off because the fraction is 1.0 there, which would read as full coverage.
            const std::string shown =
                a.coverage.intended == 0 ? counted : three_decimals(a.coverage.fraction()) + " (" + counted + ")";
            return "Analysis(status=" + std::string(a.status) + ", coverage=" + shown + ")";
        });
    attach(m, analysis);
    attach(m, coverage);
}

}  // namespace korvalin::python
