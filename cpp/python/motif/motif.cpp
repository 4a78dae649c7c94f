// korvalin.motif: the one-call evaluation of a motif definition (every
// admitted mapping measured and given its verdict) and the registration of
// the submodule, streaming functions included.
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "core/contract/policy_fields.hpp"
#include "core/util/float_format.hpp"
#include "fx/evaluation/evaluation.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/motif/stream.hpp"
#include "python/bindings.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using motif::Failure;
using motif::Outcome;

const char* const k_module = "korvalin.motif";

// Filled by position in converted. value and deviation have the same type, so swapping these two
// fields would compile and silently exchange the numbers.
struct PyConstraintResult {
    // Empty when there was no observation to take a number from, which the repr shows as None.
    std::optional<double> value;
    std::optional<double> deviation;
    std::string name;
    // Three states: true, false, and empty for a constraint that could not be decided. Testing it
    // as a plain bool would ask whether it is decided, not whether it holds.
    std::optional<bool> satisfied;
};

// A plain copy of one fx::Evaluation without any Python object in it, so it can be built in the
// worker step and turned into Python values later.
struct PyMotifEvaluation {
    std::vector<std::uint32_t> residues;
    std::string profile;
    std::vector<PyConstraintResult> constraints;
    // A view that owns no text: the word it points at has to outlive every record. The Python
    // getter copies it into a string.
    std::string_view verdict;
    // The plan's index for this mapping, shown in the repr. It depends on which mappings were
    // enumerated, so compare mappings by residues.
    std::uint64_t mapping = 0;
};

struct PyMotifReport {
    std::vector<std::string> components;
    std::vector<PyMotifEvaluation> evaluations;
    bool mapping_ambiguous = false;
};

// The Python argument `limits` as a pair. An empty mappings means no cap, and the default of
// alternatives also feeds the default tuple in bind_motif.
struct Limits {
    std::optional<std::uint64_t> mappings;
    std::uint64_t alternatives = 256;
};

// Accepts a tuple or a tuple subclass of exactly two items. A list is refused, and so is None,
// which the binding lets through to this function.
Limits limits_argument(nb::handle value) {
    Limits limits;
    if (!PyTuple_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument 'limits': expected a tuple, received %s",
                     Py_TYPE(value.ptr())->tp_name);
        // The code after this relies on the call not returning, since PyTuple_GET_ITEM below
        // checks neither type nor length.
        arguments::raise_with_note("limits");
    }
    if (PyTuple_Size(value.ptr()) != 2) {
        PyErr_Format(PyExc_TypeError, "argument 'limits': expected a tuple of length 2, received length %zd",
                     PyTuple_Size(value.ptr()));
        arguments::raise_with_note("limits");
    }
    // The items are borrowed from the tuple, which the caller keeps alive. Zero passes here;
    // evaluate rejects it once all arguments have been converted.
    limits.mappings = arguments::optional_unsigned64(PyTuple_GET_ITEM(value.ptr(), 0), "limits");
    limits.alternatives = arguments::unsigned64(PyTuple_GET_ITEM(value.ptr(), 1), "limits");
    return limits;
}

// Sticks at the largest 64-bit value on overflow. A wrapped product could come out small and let a
// huge evaluation pass the budget check.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Brings the three kinds of observation to one number: a count of 3 becomes 3.0 and a sign of -1
// becomes -1.0. No observation stays empty, so it cannot be mistaken for a measured zero.
std::optional<double> observed(const std::optional<fx::Observation>& o) {
    if (!o) return std::nullopt;
    switch (o->kind) {
        case fx::Observation::Kind::Value: return o->value;
        case fx::Observation::Kind::Sign: return static_cast<double>(o->sign);
        case fx::Observation::Kind::Count: return static_cast<double>(o->count);
    }
    return std::nullopt;
}

// Takes the evaluation apart by moving its vectors and strings, so the argument must not be read
// afterwards. The constraints keep the order of the measurements.
PyMotifEvaluation converted(fx::Evaluation&& e) {
    PyMotifEvaluation out;
    out.residues = std::move(e.residues);
    out.profile = std::move(e.verdict.profile);
    out.verdict = fx::verdict_word(e.verdict.verdict);
    out.mapping = e.index;
    out.constraints.reserve(e.measurements.measurements.size());
    for (fx::ConstraintMeasurement& m : e.measurements.measurements) {
        // The observation is reduced to a number before the name is moved out; the items follow
        // the field order of PyConstraintResult.
        out.constraints.push_back({observed(m.observation), m.deviation, std::move(m.name), m.satisfied});
    }
    return out;
}

// Works in the order count, cap, reservation, evaluation, so that both refusals come before any
// report row exists. Errors travel back as Failure values, and evaluate turns them into Python
// exceptions after the run has ended.
Outcome<PyMotifReport> evaluate_on_worker(const motif::Common& common, const Limits& limits,
                                          core::ExecutionContext& ctx) {
    auto prepared = motif::prepare(common, ctx);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // References into prepared, which must stay alive and unmoved until the function returns.
    const fx::MotifDefinition& definition = prepared->definition;
    const std::shared_ptr<const fx::MappingPlan>& plan = prepared->plan;
    PyMotifReport report;
    report.components = plan->components();
    auto count = plan->count(ctx.cancellation());
    if (!count) return std::unexpected(motif::mapping_failure(count.error()));
    // The cap is inclusive: with limits=(100, 256) exactly 100 mappings are evaluated and 101 are
    // refused. With None this test is skipped and the memory budget is the remaining bound.
    if (limits.mappings && *count > *limits.mappings) {
        return std::unexpected(Failure::plain(
            "KorvalinValueError",
            "motif mapping exceeded the limit of " + std::to_string(*limits.mappings) + " mappings (" +
                std::to_string(*count) +
                " found); raise limits=(mappings, alternatives), pass limits=(None, ...) for no cap, use "
                "constrained=True to keep only distance-satisfying mappings, or stream with motif.iter_matches / "
                "motif.count"));
    }
    // Estimates 1024 bytes per mapping plus 256 per constraint. With 4 constraints that is 2048
    // bytes, so 1000 mappings ask for 2048000. A change to the size of the report records should
    // be reflected here.
    const std::uint64_t per_mapping =
        1024 + saturating_product(256, static_cast<std::uint64_t>(definition.motif.constraints.size()));
    const std::uint64_t estimate = saturating_product(*count, per_mapping);
    // Held in a local so that the reservation object lives through the evaluation and the
    // conversion below.
    auto reservation = ctx.try_reserve(estimate);
    if (!reservation) {
        return std::unexpected(Failure::plain(
            "MemoryBudgetError",
            "evaluating " + std::to_string(*count) + " mappings needs about " + std::to_string(estimate) +
                " bytes, over the execution memory budget of " + std::to_string(ctx.memory_budget().bytes()) +
                " bytes; raise it with ExecutionContext(memory_budget=...) passed as context=, use constrained=True "
                "to keep only distance-satisfying mappings, or stream with motif.iter_matches / motif.count"));
    }
    // The plane settings are fixed here and cannot be reached from Python; the alternative limit
    // is the second item of `limits`.
    fx::MeasurementOptions options;
    options.plane_tolerance = 1e-14;
    options.plane_iterations = 24;
    options.alternative_limit = limits.alternatives;
    // The mapping limit is passed as the maximum because the cap was already tested against the
    // exact count above.
    auto evaluated = fx::evaluate_plan(common.structure, definition.motif.constraints, plan, definition.profile,
                                       std::numeric_limits<std::uint64_t>::max(), options, ctx.cancellation());
    if (!evaluated) {
        // A failure while enumerating mappings goes through the shared translation, so that a
        // cancelled call raises Cancelled and not a value error.
        if (evaluated.error().kind == fx::EvaluationError::Kind::MappingStage) {
            return std::unexpected(motif::mapping_failure(evaluated.error().mapping));
        }
        return std::unexpected(Failure::plain("KorvalinValueError", evaluated.error().message()));
    }
    report.mapping_ambiguous = evaluated->mapping_ambiguous;
    report.evaluations.reserve(evaluated->evaluations.size());
    for (fx::Evaluation& e : evaluated->evaluations) report.evaluations.push_back(converted(std::move(e)));
    return report;
}

// Takes bare handles and converts them itself in signature order, so the leftmost wrong argument
// is the one reported. finish_common is not used because `limits` stands between version and
// constrained.
nb::object evaluate(nb::handle structure, nb::handle motif_file, nb::handle components, nb::handle version,
                    nb::handle limits_arg, nb::handle constrained, nb::handle policy, nb::handle context) {
    motif::Common common = motif::common_head(structure, motif_file);
    if (!components.is_none()) common.components = arguments::text_path(components, "components");
    common.version = arguments::text(version, "version");
    const Limits limits = limits_argument(limits_arg);
    common.constrained = arguments::boolean(constrained, "constrained");
    motif::finish_common_tail(common, policy, context);
    // Tested after the types of all arguments, so a wrongly typed policy is reported before a zero
    // limit.
    if ((limits.mappings && *limits.mappings == 0) || limits.alternatives == 0) {
        throw error::plain("KorvalinValueError",
                           "limits must be positive: (mappings, alternatives); use None for no mapping cap");
    }
    auto report =
        execution::run(context, [&](core::ExecutionContext& ctx) { return evaluate_on_worker(common, limits, ctx); });
    // The exception is created here, once the worker step is over, from the plain data in the
    // Failure.
    if (!report) throw report.error().raise();
    return nb::cast(std::move(*report), nb::rv_policy::move);
}

// A value as Python shows it: the float's repr, True, False or None.
std::string shown(const std::optional<double>& value) {
    // Goes through Python's own repr, so that 0.1 reads 0.1; std::to_string would give 0.100000.
    return value ? nb::cast<std::string>(nb::repr(nb::float_(*value))) : std::string("None");
}

std::string shown(const std::optional<bool>& value) {
    if (!value) return "None";
    return *value ? "True" : "False";
}

nb::object optional_object(const std::optional<double>& v) { return v ? nb::object(nb::float_(*v)) : nb::none(); }

// Defines read-only views: the properties have getters and no setters, and no constructor is
// bound, so Python code obtains these objects from evaluate.
void register_classes(nb::module_& m) {
    nb::class_<PyConstraintResult> constraint(
        declared_scope(k_module), "ConstraintResult",
        "One constraint's measurement, with the intrinsic result kept apart from any verdict.");
    constraint
        .def_prop_ro(
            "deviation", [](const PyConstraintResult& c) { return optional_object(c.deviation); },
            "Distance from the acceptable region; zero means satisfied.",
            nb::sig("def deviation(self, /) -> float | None"))
        .def_prop_ro(
            "satisfied",
            [](const PyConstraintResult& c) -> nb::object {
                // None has to be tested first, since the dereference below needs a value.
                if (!c.satisfied) return nb::none();
                return nb::bool_(*c.satisfied);
            },
            "Whether the constraint holds; `None` when it is indeterminate.",
            nb::sig("def satisfied(self, /) -> bool | None"))
        .def("__repr__", [](const PyConstraintResult& c) {
            return "ConstraintResult(name=" + nb::cast<std::string>(nb::repr(nb::str(c.name.c_str()))) +
                   ", value=" + shown(c.value) + ", satisfied=" + shown(c.satisfied) + ")";
        });
    attach(m, constraint);

    nb::class_<PyMotifEvaluation> evaluation(declared_scope(k_module), "MotifEvaluation",
                                             "One mapping of the motif onto the structure and the verdict it earns.");
    evaluation
        .def_prop_ro(
            "residues",
            [](const PyMotifEvaluation& e) {
                // Builds a new list on each access, so changing it in Python leaves the stored
                // evaluation as it was.
                nb::list out;
                for (std::uint32_t r : e.residues) out.append(nb::int_(r));
                return out;
            },
            "Residue indices of the mapping, one per component of `report.components`.",
            nb::sig("def residues(self, /) -> list[int]"))
        .def_prop_ro(
            "profile", [](const PyMotifEvaluation& e) { return e.profile; },
            "The verdict profile that decided: its exact identifier.")
        .def_prop_ro(
            "verdict", [](const PyMotifEvaluation& e) { return std::string(e.verdict); },
            "`\"pass\"`, `\"fail\"` or `\"indeterminate\"`.")
        .def_prop_ro(
            "constraints",
            [](const PyMotifEvaluation& e) {
                nb::list out;
                // Copies each record, so an element stays valid after its evaluation is gone. Each
                // access repeats the copying; a loop should read the property once.
                for (const PyConstraintResult& c : e.constraints) out.append(nb::cast(c, nb::rv_policy::copy));
                return out;
            },
            "Per-constraint measurements in the motif's order; there is no collapsed score.",
            nb::sig("def constraints(self, /) -> list[korvalin.motif.ConstraintResult]"))
        .def("__repr__", [](const PyMotifEvaluation& e) {
            return "MotifEvaluation(mapping=" + std::to_string(e.mapping) + ", verdict=" + std::string(e.verdict) + ")";
        });
    attach(m, evaluation);

    nb::class_<PyMotifReport> report(declared_scope(k_module), "MotifReport",
                                     "Every admitted mapping of a motif, each evaluated.");
    report
        .def_prop_ro(
            "components",
            [](const PyMotifReport& r) {
                nb::list out;
                for (const std::string& name : r.components) out.append(nb::str(name.data(), name.size()));
                return out;
            },
            "Component names, one per entry of each evaluation's `residues`.",
            nb::sig("def components(self, /) -> list[str]"))
        .def_prop_ro(
            "evaluations",
            [](const PyMotifReport& r) {
                nb::list out;
                // Also a deep copy per access, constraints included. For a report of 10000
                // mappings, reading `report.evaluations[i]` inside a loop would copy all 10000
                // each time.
                for (const PyMotifEvaluation& e : r.evaluations) out.append(nb::cast(e, nb::rv_policy::copy));
                return out;
            },
            nb::sig("def evaluations(self, /) -> list[korvalin.motif.MotifEvaluation]"),
            "The evaluation of every admitted mapping.")
        .def_prop_ro(
            "mapping_ambiguous", [](const PyMotifReport& r) { return r.mapping_ambiguous; },
            "Whether more than one mapping was admitted.")
        .def("__len__", [](const PyMotifReport& r) { return r.evaluations.size(); })
        .def("__repr__", [](const PyMotifReport& r) {
            return "MotifReport(evaluations=" + std::to_string(r.evaluations.size()) +
                   ", mapping_ambiguous=" + (r.mapping_ambiguous ? "true" : "false") + ")";
        });
    attach(m, report);
}

}  // namespace

// Both registration calls add to the same submodule, so names chosen here and in stream.cpp must
// not collide.
void bind_motif(nb::module_& m) {
    register_classes(m);
    // The nb::arg entries follow the parameter order of evaluate. The text in nb::sig is written
    // by hand: a new default, such as another value for Limits::alternatives, changes the
    // behaviour but not the signature or docstring until both are edited too.
    m.def("evaluate", &evaluate, nb::arg("structure"), nb::arg("definition"), nb::kw_only(),
          nb::arg("components").none() = nb::none(), nb::arg("version").none() = "unversioned",
          nb::arg("limits").none() = nb::make_tuple(nb::none(), Limits{}.alternatives),
          nb::arg("constrained").none() = true, nb::arg("policy").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def evaluate(structure: korvalin.Structure, definition: str | os.PathLike[str], "
                  "*, components: str | os.PathLike[str] | None = None, version: str = \"unversioned\", limits: "
                  "tuple[int | None, int] = (None, 256), "
                  "constrained: bool = True, policy: korvalin.AnalysisPolicy | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.motif.MotifReport"),
          "Evaluates the motif and verdict profile a motif file declares.\n\n"
          "The motif file is TOML or JSON. With a chemical component dictionary (`components`) the atom\n"
          "mapping is chemistry-aware. `limits` is `(mappings, alternatives)`, `(None, 256)` by default: "
          "`mappings=None`\n"
          "sets no mapping cap, the call being bounded by the context's memory budget and refused before\n"
          "anything is allocated; `alternatives` bounds the equivalent-atom alternatives measured.\n"
          "`constrained=True` finds the mappings with a spatial index and keeps a mapping when every distance\n"
          "constraint is within its tolerance or inside the range the verdict profile accepts, so the passing\n"
          "mappings, and the verdict and measurements of every kept mapping, equal those of\n"
          "`constrained=False`, which reports every structural mapping, failures included. Mappings are\n"
          "identified by `residues`, not by their index. `count`, `matches` and `iter_matches` avoid\n"
          "materialising reports.");
    motif::register_streaming(m);
}

}  // namespace korvalin::python
