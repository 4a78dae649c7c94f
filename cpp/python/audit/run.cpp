// audit.run and its result classes: AuditResult, Effect, Interaction,
// Attribution. The answers of the runs are projected here, on the calling
// thread; the distances, the decomposition and the certificate are the
// audit engine's.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "audit/certificate/certificate.hpp"
#include "audit/metric/outcome_kind.hpp"
#include "audit/outcomes/outcomes.hpp"
#include "python/root/analysis_result.hpp"
#include "python/common/arguments.hpp"
#include "python/audit/audit.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/policy.hpp"
#include "python/bindings.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;
namespace engine = korvalin::audit;
using engine::MetricKind;
using engine::Projected;
using korvalin::core::contract::PolicyField;

namespace korvalin::python {
namespace audit {
namespace {

// One row of `AuditResult.effects`, with the engine's field value already turned into its name.
// `bind_audit_result` fills it by position, so a member added or moved here must be matched there.
struct PyEffect {
    std::string field;
    double mean_change = 0.0;
    std::uint64_t comparisons = 0;
    double share = 0.0;
};

struct PyInteraction {
    std::string first;
    std::string second;
    double share = 0.0;
};

// Serves two properties: in `shapley` the name is a decision, in `by_class` it is a class of
// uncertainty.
struct PyAttribution {
    std::string name;
    double share = 0.0;
};

// The finished audit, which owns its data and so does not depend on the plan or the engine's
// report staying alive. `runs` and `policies` are filled in one loop and share positions: entry i
// of one belongs to entry i of the other. An empty optional reaches Python as None.
struct PyAuditResult {
    std::vector<nb::object> runs;
    std::vector<core::AnalysisPolicy> policies;
    std::string certificate;
    std::string metric;
    std::vector<PolicyField> read;
    std::vector<std::size_t> indeterminate;
    double indeterminate_fraction = 0.0;
    std::optional<double> agreement_with_first;
    std::optional<engine::Decomposition> decomposition;
};

// One universe as the engine sees it, with the Python result kept beside it.
struct PyRun {
    std::optional<core::Provenance> provenance;
    std::vector<PolicyField> reads;
    // Empty when the analysis has no value. That differs from an empty answer: under a set metric,
    // an empty list still gives an outcome, one without items.
    std::optional<Projected> outcome;
    // An owned reference, handed on to `AuditResult.runs`, so Python gets back the very object
    // `analyse` returned.
    nb::object analysis;
};

// Failures leave the driver as exceptions; its own error channel stays empty.
struct NoError {};

// ---- projection ---------------------------------------------------------

// The text of repr(value): what an item is compared by.
std::string item_text(nb::handle value) {
    // Comparing by repr separates values that Python calls equal: 1 and 1.0 become "1" and "1.0".
    // A class without its own `__repr__` prints its address, so equal items from two runs would
    // differ.
    nb::object text = nb::steal(PyObject_Repr(value.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return {data, static_cast<std::size_t>(size)};
}

template <class F>
void each(nb::handle iterable, F&& f) {
    // Takes any iterable, generators included, and raises TypeError for the rest. Each item is
    // owned only for the duration of the call to `f`, so a callback that needs it longer must take
    // its own reference; the callers here keep just its text.
    nb::object it = nb::steal(PyObject_GetIter(iterable.ptr()));
    if (!it.is_valid()) throw nb::python_error();
    while (PyObject* raw = PyIter_Next(it.ptr())) f(nb::steal(raw));
    // `PyIter_Next` returns null both at the end and on failure. Without this test, an iterator
    // that raises halfway would pass as a shorter answer.
    if (PyErr_Occurred()) throw nb::python_error();
}

// Converts a number found in an answer, not an argument of `run`, so a failure carries no argument
// note, unlike `arguments::real`. The pending exception has to be checked because -1.0 is also a
// valid number.
double number_of(nb::handle value) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

// The two elements of a tuple of exactly two; TypeError otherwise.
std::pair<nb::object, nb::object> pair_of(nb::handle value, const char* what) {
    // A list of two is refused as well. The size test must come before the unchecked
    // `PyTuple_GET_ITEM` reads below.
    if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) {
        throw nb::type_error(
            (std::string(what) + " must be a tuple of two elements, not " + Py_TYPE(value.ptr())->tp_name).c_str());
    }
    // The tuple only lends its elements; `borrow` takes a reference to each, so the pair stays
    // valid when the tuple goes away.
    return {nb::borrow(PyTuple_GET_ITEM(value.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(value.ptr(), 1))};
}

// Brings one Python answer into the shape that the metric compares. The metric alone decides the
// shape and the value is never inspected to guess it, so an answer that does not fit raises here,
// during the run that produced it.
Projected project(const MetricKind& metric, nb::handle value) {
    switch (metric.kind) {
        case MetricKind::Kind::Set: {
            Projected::Items out;
            // Any iterable will do, and that includes a str: "AB" gives the two items 'A' and 'B',
            // not one.
            each(value, [&](nb::handle item) { out.texts.insert(item_text(item)); });
            return {std::move(out)};
        }
        case MetricKind::Kind::Absolute:
        case MetricKind::Kind::Relative: return {Projected::Number{number_of(value)}};
        case MetricKind::Kind::Rms:
        case MetricKind::Kind::Correlation: {
            Projected::Numbers out;
            // Stricter than the iterable cases: `sequence` refuses a str, a set or a generator,
            // and its error names the argument "value".
            for (const nb::object& item : arguments::sequence(value, "value")) out.values.push_back(number_of(item));
            return {std::move(out)};
        }
        case MetricKind::Kind::Ranking: {
            Projected::Ranking out;
            // Items are appended in iteration order and repeats are kept, so the answer should be
            // something with a meaningful order. A Python set would give whatever order it
            // iterates in.
            each(value, [&](nb::handle item) { out.texts.push_back(item_text(item)); });
            return {std::move(out)};
        }
        case MetricKind::Kind::Graph: {
            auto [nodes, edges] = pair_of(value, "a graph answer");
            engine::Graph out;
            each(nodes, [&](nb::handle item) { out.nodes.insert(item_text(item)); });
            each(edges, [&](nb::handle item) {
                auto [from, to] = pair_of(item, "an edge");
                // The order within the tuple is kept: ("a", "b") and ("b", "a") are stored as
                // different pairs. The end points are not added to `nodes`, so the answer has to
                // list them itself.
                out.edges.emplace(item_text(from), item_text(to));
            });
            return {std::move(out)};
        }
        // Leaves the switch for the return below, where the whole answer becomes one category.
        // True and "True" are different categories, since the repr of the text has quotes.
        case MetricKind::Kind::Flip: break;
    }
    return {Projected::Conclusion{item_text(value)}};
}

// ---- the run -------------------------------------------------------------

MetricKind metric_of(const std::string& word) {
    // Underscores and hyphens are interchangeable in the word, so "a_b" is looked up as "a-b".
    // Case is left alone, and the error message shows the normalised form.
    std::string normalised = word;
    for (char& c : normalised) {
        if (c == '_') c = '-';
    }
    if (auto metric = MetricKind::from_word(normalised)) return *metric;
    throw error::plain("KorvalinValueError", "metric " + crystal::debug_quoted(normalised) + " is not one of " +
                                                 std::string(engine::kMetricWords));
}

// Performs one universe: calls back into Python with the policy, checks the type of what returns,
// then reduces it to an outcome. An exception from `analyse` or `project_with` is not caught here
// and leaves as a C++ exception.
PyRun run_one(const core::AnalysisPolicy& policy, nb::handle analyse, nb::handle project_with,
              const MetricKind& metric) {
    nb::object result = nb::borrow(analyse)(policy::wrap(policy));
    if (!nb::isinstance<PyAnalysis>(result)) {
        throw error::plain("KorvalinTypeError", "analyse must return an Analysis");
    }
    // Refers into the Python object, so `result` has to stay alive until the end of the function.
    // That is why it is copied into `run`, not moved.
    const PyAnalysis& analysis = nb::cast<const PyAnalysis&>(result);
    // Analyses that recorded no reads are given an empty list here, so the two cases look alike
    // from this point on.
    PyRun run{analysis.provenance_record, analysis.policy_reads.value_or(std::vector<PolicyField>{}), std::nullopt,
              result};
    if (analysis.value) {
        // `project_with` receives the whole Analysis, not its value, and is not called at all when
        // there is no value.
        nb::object answer = project_with.is_none() ? *analysis.value : nb::borrow(project_with)(result);
        run.outcome = project(metric, answer);
    }
    return run;
}

std::string_view name_of(PolicyField field) { return core::contract::field_name(field); }

PyAuditResult run_audit(const PyAuditPlan& plan, nb::handle analyse, const std::string& metric_word,
                        nb::handle project_with) {
    // Resolved before anything is run, so a misspelt metric fails at once and not after the first,
    // possibly long, call to `analyse`.
    const MetricKind metric = metric_of(metric_word);
    auto report = engine::audit_analyses(
        plan.plan,
        [&](const core::AnalysisPolicy& policy) -> std::expected<PyRun, NoError> {
            // The expected type is there for the engine's interface. This callback only returns a
            // run or throws, so it never yields a `NoError`.
            return run_one(policy, analyse, project_with, metric);
        },
        metric);
    if (!report) {
        switch (report.error().kind()) {
            case engine::AuditError<NoError>::Kind::Plan: throw plan_error(report.error().plan_error());
            case engine::AuditError<NoError>::Kind::EstimandMismatch:
                throw nb::value_error(report.error().estimand_mismatch().message().c_str());
            // Reached only if the callback returned an error, which it does not do. The case is
            // listed so that the switch covers the kind, and the throw below ends the path.
            case engine::AuditError<NoError>::Kind::Analyse: break;
        }
        throw nb::value_error("the audit failed");
    }
    PyAuditResult out;
    // Must come before the moves further down: it reads the whole report, and the runs and the
    // decomposition are taken out of it afterwards.
    out.certificate = engine::certificate::text(plan.plan, *report);
    out.metric = report->metric;
    out.read = report->read;
    out.indeterminate = report->indeterminate;
    const std::size_t n = report->runs.size();
    // With 8 runs of which 2 are indeterminate this is 0.25. The test for zero avoids 0/0, which
    // would give NaN.
    out.indeterminate_fraction = n == 0 ? 0.0 : static_cast<double>(out.indeterminate.size()) / static_cast<double>(n);
    // Without distances the optional stays empty, and Python sees None instead of a misleading 0.
    if (const auto& distances = report->distances_to_first) {
        std::size_t same = 0;
        // Equality is exact, with no tolerance: distances 0, 0, 0.5 and 0 give 3 of 4, so 0.75,
        // and a distance of 1e-12 counts as a difference. The divisor is the number of distances,
        // not the number of runs. An empty list counts as full agreement.
        for (double d : *distances) same += d == 0.0 ? 1 : 0;
        out.agreement_with_first =
            distances->empty() ? 1.0 : static_cast<double>(same) / static_cast<double>(distances->size());
    }
    out.decomposition = std::move(report->decomposition);
    // Empties the report run by run, so nothing below may read it. Moving the analyses passes
    // their references on without changing the counts.
    for (auto& r : report->runs) {
        out.runs.push_back(std::move(r.run.analysis));
        out.policies.push_back(std::move(r.policy));
    }
    return out;
}

// The shared guard of the properties that need a decomposition: without one they give None and `f`
// is not called. `T` is spelled out by each caller because it cannot be deduced from the
// arguments. `f` runs again on every access, so Python gets a fresh list each time and changing it
// does not alter the result.
template <class T, class F>
std::optional<T> when_decomposed(const PyAuditResult& r, F&& f) {
    if (!r.decomposition) return std::nullopt;
    return f(*r.decomposition);
}

}  // namespace

// Registers the row types that the properties of AuditResult return. nanobind can convert a C++
// value only if its class is registered, so this has to happen before such a property is read. No
// constructor is bound; Python code only receives these objects.
void bind_result(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.audit");
    nb::class_<PyEffect> effect(scope, "Effect", "What one decision explains of the variation among runs.");
    effect.def_ro("field", &PyEffect::field, "The decision.")
        .def_ro("mean_change", &PyEffect::mean_change, "The mean change of the metric when the decision alone changes.")
        .def_ro("comparisons", &PyEffect::comparisons, "The number of run pairs compared.")
        .def_ro("share", &PyEffect::share, "The decision's share of the variation among runs.")
        .def("__repr__", [](const PyEffect& e) {
            return "Effect(field=" + e.field + ", share=" + repr_text::fixed(e.share, 4) +
                   ", comparisons=" + std::to_string(e.comparisons) + ")";
        });
    attach(m, effect);
    nb::class_<PyInteraction> interaction(scope, "Interaction",
                                          "What two decisions explain together beyond their separate effects.");
    interaction.def_ro("first", &PyInteraction::first, "The first decision.")
        .def_ro("second", &PyInteraction::second, "The second decision.")
        .def_ro("share", &PyInteraction::share,
                "The share of the variation the two explain together beyond their own effects.")
        .def("__repr__", [](const PyInteraction& i) {
            return "Interaction(first=" + i.first + ", second=" + i.second + ", share=" + repr_text::fixed(i.share, 4) +
                   ")";
        });
    attach(m, interaction);
    nb::class_<PyAttribution> attribution(scope, "Attribution",
                                          "A decision's or a class's Shapley share of the variation among runs.");
    attribution.def_ro("name", &PyAttribution::name, "The decision or class.")
        .def_ro("share", &PyAttribution::share, "Its Shapley share of the variation among runs.")
        .def("__repr__", [](const PyAttribution& a) {
            return "Attribution(name=" + a.name + ", share=" + repr_text::fixed(a.share, 4) + ")";
        });
    attach(m, attribution);
}

void bind_audit_result(nb::module_& m) {
    using D = engine::Decomposition;
    nb::class_<PyAuditResult> result(declared_scope("korvalin.audit"), "AuditResult", "A completed audit.");
    result
        .def_prop_ro(
            "runs", [](const PyAuditResult& r) { return r.runs; }, "The analysis of every run, in the plan's order.",
            nb::sig("def runs(self, /) -> list[korvalin.Analysis[typing.Any]]"))
        .def_prop_ro(
            "policies",
            [](const PyAuditResult& r) {
                // Built on each access, with each stored policy wrapped anew, so the list belongs
                // to the caller.
                nb::list out;
                for (const core::AnalysisPolicy& p : r.policies) out.append(policy::wrap(p));
                return out;
            },
            "The policy of every run.", nb::sig("def policies(self, /) -> list[korvalin.AnalysisPolicy]"))
        .def_prop_ro(
            "certificate", [](const PyAuditResult& r) { return r.certificate; },
            "The audit as an RO-Crate 1.1 metadata document (JSON-LD), to be written as ro-crate-metadata.json: "
            "the inputs (with their SHA-256 when the structure was read with "
            "`ReadOptions(digest_input=True)`; a default read records none, and the findings count such inputs "
            "as `inputs_without_sha256`), the algorithm and what it estimates, every decision with its class, "
            "rationale and evidence, the exact policy and provenance of every universe, and what was measured. "
            "Its `datePublished` is the newest modification day (UTC) of the inputs found as files under the "
            "names their provenance records, else 1970-01-01, so the same inputs give the same certificate. It says "
            "how far the answer moved when the "
            "listed decisions changed, not which choice is right.")
        .def_prop_ro(
            "metric", [](const PyAuditResult& r) { return r.metric; }, "The metric's report name.")
        .def_prop_ro(
            "read",
            [](const PyAuditResult& r) {
                // The text is copied into owned strings because `name_of` gives only a view.
                std::vector<std::string> out;
                for (PolicyField f : r.read) out.emplace_back(name_of(f));
                return out;
            },
            "The decisions the analysis applied, as it recorded them.")
        .def_prop_ro(
            "indeterminate", [](const PyAuditResult& r) { return r.indeterminate; },
            "The runs that had no defensible answer.")
        .def_prop_ro(
            "indeterminate_fraction", [](const PyAuditResult& r) { return r.indeterminate_fraction; },
            "The fraction of defensible universes in which there is no answer.")
        .def_prop_ro(
            "agreement_with_first", [](const PyAuditResult& r) { return r.agreement_with_first; },
            "The fraction of runs whose answer equals the first run's; None when some run has no answer.")
        .def_prop_ro(
            "effects",
            [](const PyAuditResult& r) {
                return when_decomposed<std::vector<PyEffect>>(r, [](const D& d) {
                    std::vector<PyEffect> out;
                    for (const engine::Effect& e : d.effects) {
                        // Positional, so the order must be that of `PyEffect`: field, mean change,
                        // comparisons, share. Two of the members are doubles, and swapping those
                        // would still compile.
                        out.push_back({std::string(name_of(e.field)), e.mean_change, e.comparisons, e.share});
                    }
                    return out;
                });
            },
            "What each decision explains alone; None while any run has no answer.")
        .def_prop_ro(
            "balanced",
            [](const PyAuditResult& r) { return when_decomposed<bool>(r, [](const D& d) { return d.balanced; }); },
            "Whether every combination of the varied decisions was run; only then do the effect and interaction "
            "shares add up. The Shapley shares do not need it.")
        .def_prop_ro(
            "shapley",
            [](const PyAuditResult& r) {
                return when_decomposed<std::vector<PyAttribution>>(r, [](const D& d) {
                    std::vector<PyAttribution> out;
                    // The engine's pairs put the share first; `PyAttribution` puts the name first,
                    // hence the reversal.
                    for (const auto& [share, field] : d.shapley) out.push_back({std::string(name_of(field)), share});
                    return out;
                });
            },
            "Each decision's Shapley share of the variation; they sum to one.")
        .def_prop_ro(
            "by_class",
            [](const PyAuditResult& r) {
                return when_decomposed<std::vector<PyAttribution>>(r, [](const D& d) {
                    std::vector<PyAttribution> out;
                    for (const auto& [share, cls] : d.by_class) {
                        // Same reversal as in `shapley`, with the class name in place of the
                        // decision's name.
                        out.push_back({std::string(engine::class_name(cls)), share});
                    }
                    return out;
                });
            },
            "The Shapley attribution over the classes of uncertainty (structural, interpretive, algorithmic, "
            "numerical) among the varied decisions.")
        .def_prop_ro(
            "interactions",
            [](const PyAuditResult& r) {
                return when_decomposed<std::vector<PyInteraction>>(r, [](const D& d) {
                    std::vector<PyInteraction> out;
                    for (const engine::Interaction& i : d.interactions) {
                        // Both names are strings, so exchanging them would compile and silently
                        // swap `first` and `second`.
                        out.push_back({std::string(name_of(i.first)), std::string(name_of(i.second)), i.share});
                    }
                    return out;
                });
            },
            "What each pair of decisions explains beyond their separate effects.")
        .def_prop_ro(
            "higher_order",
            [](const PyAuditResult& r) {
                return when_decomposed<double>(r, [](const D& d) { return d.higher_order; });
            },
            "The share left to combinations of three or more decisions.")
        .def_prop_ro(
            "total_variation",
            [](const PyAuditResult& r) {
                return when_decomposed<double>(r, [](const D& d) { return d.total_variation; });
            },
            "Total variation among runs, in squared metric units.")
        .def_prop_ro(
            "mean_distance",
            [](const PyAuditResult& r) {
                return when_decomposed<double>(r, [](const D& d) { return d.mean_distance; });
            },
            "Mean distance over every pair of runs.")
        .def_prop_ro(
            "max_distance",
            [](const PyAuditResult& r) {
                return when_decomposed<double>(r, [](const D& d) { return d.max_distance; });
            },
            "Largest distance between any two runs.")
        .def("__repr__", [](const PyAuditResult& r) {
            return "AuditResult(runs=" + std::to_string(r.runs.size()) + ", metric=" + r.metric +
                   ", indeterminate=" + std::to_string(r.indeterminate.size()) + ")";
        });
    attach(m, result);
}

}  // namespace audit

void bind_audit(nb::module_& m) {
    // The four calls fill the same module. The classes behind the plan and the result are all
    // registered by the time Python can call `run`, which takes one and returns the other.
    audit::bind_space(m);
    audit::bind_result(m);
    audit::bind_decision(m);
    audit::bind_audit_result(m);
    m.def(
        "run",
        [](nb::handle plan, nb::handle analyse, const std::string& metric, nb::handle project) {
            // Taking the plan as a bare handle lets `instance` word the refusal and name the
            // argument. The reference points into the caller's AuditPlan, which the call keeps
            // alive, so the plan is not copied.
            const auto& p = arguments::instance<audit::PyAuditPlan>(plan, "AuditPlan", "plan");
            return audit::run_audit(p, analyse, metric, project);
        },
        nb::arg("plan"), nb::arg("analyse"), nb::kw_only(), nb::arg("metric"), nb::arg("project").none() = nb::none(),
        nb::sig("def run(plan: korvalin.audit.AuditPlan, analyse: "
                "collections.abc.Callable[[korvalin.AnalysisPolicy], korvalin.Analysis[typing.Any]], *, metric: str, "
                "project: "
                "collections.abc.Callable[[korvalin.Analysis[typing.Any]], typing.Any] | None = None) -> "
                "korvalin.audit.AuditResult"),
        "Runs `analyse` under every policy of `plan` and measures how far the answers move.\n\n"
        "`analyse` takes an AnalysisPolicy and returns a governed Analysis. `project` reduces the whole Analysis "
        "(its value, and for instance its `atom_origin`) to what `metric` compares: items for set and ranking, a "
        "number for absolute and relative, numbers for rms and correlation, a category for flip, `(nodes, edges)` "
        "for the graph metrics; the default is its value. A plan that varies a decision the analysis never "
        "applied is refused after the first run.");
}

}  // namespace korvalin::python
