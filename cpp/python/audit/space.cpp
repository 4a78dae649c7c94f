// PolicySpace, AuditPlan and Decision of korvalin.audit.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/common/arguments.hpp"
#include "python/audit/audit.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/policy.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;
namespace engine = korvalin::audit;
using korvalin::core::contract::PolicyField;

namespace korvalin::python::audit {
namespace {

// One `vary` call, its value texts as the caller wrote them.
struct Dimension {
    // The default is only a placeholder; `vary` replaces it with the decision that was asked for.
    PolicyField field = PolicyField::Assembly;
    std::vector<std::string> values;
    std::string rationale;
    std::string evidence;
};

// One decision held at one value. `forbid` stores two of these for each forbidden combination.
struct Setting {
    PolicyField field = PolicyField::Assembly;
    std::string value;
};

// What Python builds up step by step. Texts are kept instead of parsed engine values, and `native`
// parses them again for each `cost` or `plan`. `vary` and `forbid` work on a copy, so a space
// already held by the caller never changes and several spaces can branch from one.
struct PyPolicySpace {
    core::AnalysisPolicy baseline;
    std::vector<Dimension> dimensions;
    std::vector<std::pair<Setting, Setting>> forbidden;
    std::uint64_t max_runs = 4096;
};

struct PyDecision {
    std::string field;
    std::string uncertainty;
    std::string rationale;
    std::string evidence;
};

// The lookup decides what is accepted; the list in the message is plain text, so a decision that
// is added or renamed must be changed here by hand.
PolicyField field_of(const std::string& name) {
    if (auto field = core::contract::field_from_name(name)) return *field;
    throw error::plain("KorvalinValueError",
                       crystal::debug_quoted(name) +
                           " is not a policy decision; the decisions are assembly, model, altloc, identifiers, "
                           "missing_atoms, hydrogens, atom_equivalence, symmetry, alignment, precision, periodic, "
                           "vdw_radii, contact_def, float_tolerance");
}

// Parses one value for its decision and throws if the engine refuses it. `forbid` calls it only
// for that check, while `native` uses the result.
engine::PolicyValue value_of(const Setting& setting) {
    auto parsed = engine::PolicyValue::named(setting.field, setting.value);
    if (!parsed) throw error::kernel(parsed.error());
    return std::move(*parsed);
}

engine::PolicyDimension dimension_of(PolicyField field, const std::vector<std::string>& values) {
    // These are views into `values`, not copies, so the strings must stay alive and unchanged
    // while `named` reads them.
    std::vector<std::string_view> texts(values.begin(), values.end());
    auto parsed = engine::PolicyDimension::named(field, texts);
    if (!parsed) throw error::kernel(parsed.error());
    return std::move(*parsed);
}

// The engine's space for one `cost` or `plan` call.
engine::PolicySpace native(const PyPolicySpace& space) {
    // Builds a separate engine space and leaves `space` untouched, which is what allows `plan` to
    // consume the result and the caller to ask again. The dimensions keep the order of the `vary`
    // calls.
    engine::PolicySpace out;
    out.baseline = space.baseline;
    for (const Dimension& d : space.dimensions) {
        engine::PolicyDimension dimension = dimension_of(d.field, d.values);
        // Only the field and the values go through the parser, so the justification has to be
        // carried over separately, or the plan would lose it.
        dimension.rationale = d.rationale;
        dimension.evidence = d.evidence;
        out.dimensions.push_back(std::move(dimension));
    }
    for (const auto& [when, then_not] : space.forbidden) {
        engine::PolicyValue first = value_of(when);
        // The two conditions keep their roles, `when` first and `then_not` second.
        out.forbidden.push_back({std::move(first), value_of(then_not)});
    }
    out.max_runs = static_cast<std::size_t>(space.max_runs);
    return out;
}

std::string optional_text(nb::handle value, const char* name) {
    // None and an absent handle both become an empty string, so later code has no separate case
    // for "not given". Anything else must be a str.
    if (!value.is_valid() || value.is_none()) return {};
    return arguments::text(value, name);
}

// A (decision, value) tuple of `forbid`.
Setting setting_of(nb::handle value, const char* name) {
    // Exactly a tuple of two: a list or a longer tuple is refused. The unchecked element reads
    // below depend on this test.
    if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) {
        arguments::raise_type(value, "tuple[str, str]", name);
    }
    // Both elements are converted before the decision is looked up, so a pair with an unknown
    // decision and a value that is not a str reports the type error first.
    std::string decision = arguments::text(PyTuple_GET_ITEM(value.ptr(), 0), name);
    std::string text = arguments::text(PyTuple_GET_ITEM(value.ptr(), 1), name);
    return {field_of(decision), std::move(text)};
}

// Names the decisions in the order they were varied and leaves out values, forbidden pairs and the
// limit. Varying altloc and then symmetry gives "PolicySpace(varies=[altloc, symmetry])".
std::string repr(const PyPolicySpace& space) {
    std::string out = "PolicySpace(varies=[";
    for (std::size_t i = 0; i < space.dimensions.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::contract::field_name(space.dimensions[i].field);
    }
    return out + "])";
}

std::vector<std::string> field_names(const std::vector<PolicyField>& fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (PolicyField f : fields) out.emplace_back(core::contract::field_name(f));
    return out;
}

}  // namespace

// Outside the unnamed namespace because `run_audit` needs it too; planning errors then look the
// same from `plan`, `cost` and `run`.
nb::python_error plan_error(const engine::PlanError& e) { return error::kernel(e); }

void bind_space(nb::module_& m) {
    nb::class_<PyPolicySpace> space(declared_scope("korvalin.audit"), "PolicySpace",
                                    "A baseline policy and the decisions to vary, before they are expanded into runs.");
    space
        .def(
            "__init__",
            [](PyPolicySpace* self, nb::handle baseline, nb::handle max_runs) {
                // Both arguments are converted before the object is constructed. If either is
                // refused, the exception leaves while `self` is still raw memory, and there is
                // nothing to destroy.
                core::AnalysisPolicy policy = policy::from_argument(baseline, "baseline");
                const std::uint64_t limit = arguments::unsigned64(max_runs, "max_runs");
                // nanobind has allocated the memory but constructed nothing in it, so placement
                // new is required; assigning to `*self` would use an object that does not exist
                // yet. The two empty braces are the dimensions and the forbidden pairs.
                new (self) PyPolicySpace{std::move(policy), {}, {}, limit};
            },
            nb::arg("baseline").none() = nb::none(), nb::kw_only(), nb::arg("max_runs") = 4096,
            nb::sig("def __init__(self, baseline: korvalin.AnalysisPolicy | None = None, *, "
                    "max_runs: int = 4096) -> None"),
            "A space with no varied decisions: `baseline` (default: the default policy) and at most "
            "`max_runs` runs.")
        .def(
            "vary",
            [](const PyPolicySpace& self, nb::handle field, nb::handle values, nb::handle rationale,
               nb::handle evidence) {
                const std::string name = arguments::text(field, "field");
                std::vector<std::string> texts;
                for (const nb::object& item : arguments::sequence(values, "values")) {
                    // Each item must itself be a str. An error names `values` as a whole, without
                    // the position of the item.
                    texts.push_back(arguments::text(item, "values"));
                }
                Dimension dimension{PolicyField::Assembly, std::move(texts), optional_text(rationale, "rationale"),
                                    optional_text(evidence, "evidence")};
                // Looked up after all the texts are converted, so a wrong argument type is
                // reported before an unknown decision.
                dimension.field = field_of(name);
                // The result is thrown away because only the check matters. Without it, a bad
                // value would surface later, in `cost` or `plan`, far from the call that
                // introduced it.
                dimension_of(dimension.field, dimension.values);  // validates every alternative
                // The copy is made after every check, so a refused call produces no space, and
                // `self` is left as it was either way.
                PyPolicySpace out = self;
                out.dimensions.push_back(std::move(dimension));
                return out;
            },
            nb::arg("field"), nb::arg("values"), nb::kw_only(), nb::arg("rationale").none() = "",
            nb::arg("evidence").none() = "",
            nb::sig("def vary(self, field: str, values: typing.Sequence[str], *, rationale: str | "
                    "None = '', evidence: str | None = '') -> korvalin.audit.PolicySpace"),
            "A space that also varies `field` over `values`, written as in a policy. `rationale` says why those "
            "alternatives are the defensible ones and `evidence` what supports that; both travel with the plan "
            "and the result.")
        .def(
            "forbid",
            [](const PyPolicySpace& self, nb::handle when, nb::handle then_not) {
                Setting first = setting_of(when, "when");
                Setting second = setting_of(then_not, "then_not");
                // Checks both halves now and discards the parsed values, as `vary` does. Only the
                // value texts are stored.
                value_of(first);
                value_of(second);
                PyPolicySpace out = self;
                out.forbidden.emplace_back(std::move(first), std::move(second));
                return out;
            },
            nb::arg("when"), nb::arg("then_not"),
            nb::sig("def forbid(self, when: tuple[str, str], then_not: tuple[str, str]) -> "
                    "korvalin.audit.PolicySpace"),
            "A space where a universe holding `when` cannot also hold `then_not`, each a (decision, value) "
            "pair written as in a policy. A strict plan refuses a space with such a pair; a constrained plan "
            "drops the universes that hold it.")
        .def(
            "plan",
            [](const PyPolicySpace& self, bool constrained) {
                // A private copy, needed because both planning calls below take the space as an
                // rvalue and may use it up. Just one branch of the conditional runs, so `s` is
                // given away once.
                engine::PolicySpace s = native(self);
                auto planned = constrained ? std::move(s).plan_constrained() : std::move(s).plan();
                if (!planned) throw plan_error(planned.error());
                return PyAuditPlan{std::move(*planned)};
            },
            nb::kw_only(), nb::arg("constrained") = false,
            "The plan: the whole product of the alternatives, so a combination that cannot run or that the "
            "space forbids is refused. With `constrained=True` such combinations are dropped and counted "
            "instead, and the plan is no longer the whole product: the effect and interaction shares do not "
            "apply, and the Shapley shares carry the attribution.")
        .def_prop_ro(
            "cost",
            [](const PyPolicySpace& self) {
                // Counted by the engine from a fresh copy, without building a plan. It can fail,
                // so reading this property may raise.
                auto cost = native(self).cost();
                if (!cost) throw plan_error(cost.error());
                return static_cast<std::uint64_t>(*cost);
            },
            "The exact number of runs the space expands to.")
        .def("__repr__", &repr);
    attach(m, space);

    // No constructor is bound, so Python code obtains an AuditPlan from `PolicySpace.plan` and not
    // by calling the class.
    nb::class_<PyAuditPlan> plan(declared_scope("korvalin.audit"), "AuditPlan", "The expanded runs of a policy space.");
    plan.def("__len__", [](const PyAuditPlan& p) { return p.plan.policies.size(); })
        .def_prop_ro(
            "cost", [](const PyAuditPlan& p) { return p.plan.policies.size(); }, "The number of runs.")
        .def_prop_ro(
            "fields", [](const PyAuditPlan& p) { return field_names(p.plan.fields); },
            "The varied decisions, in the order the plan lays them out.")
        .def_prop_ro(
            "policies",
            [](const PyAuditPlan& p) {
                // A new list on every access; changing it does not change what `run` will execute.
                nb::list out;
                for (const core::AnalysisPolicy& policy : p.plan.policies) out.append(policy::wrap(policy));
                return out;
            },
            "The policy of every run.", nb::sig("def policies(self, /) -> list[korvalin.AnalysisPolicy]"))
        .def_prop_ro(
            "coordinates", [](const PyAuditPlan& p) { return p.plan.coordinates; },
            "Each run's alternative in each varied decision, by position.")
        .def_prop_ro(
            "balanced", [](const PyAuditPlan& p) { return p.plan.balanced; },
            "Whether the plan is the whole product of the alternatives.")
        .def_prop_ro(
            "decisions",
            [](const PyAuditPlan& p) {
                std::vector<PyDecision> out;
                for (const engine::Decision& d : p.plan.decisions) {
                    // Filled by position in the member order of `PyDecision`. All four members are
                    // strings, so a wrong order would compile and show, for example, the evidence
                    // as the rationale.
                    out.push_back({std::string(core::contract::field_name(d.field)),
                                   std::string(engine::class_name(d.uncertainty_class)), d.rationale, d.evidence});
                }
                return out;
            },
            "The varied decisions with their class of uncertainty and justification.")
        .def("__repr__", [](const PyAuditPlan& p) {
            // Gives the number of runs, not the policies, so the text stays short for a plan of
            // thousands of runs.
            std::string out = "AuditPlan(runs=" + std::to_string(p.plan.policies.size()) + ", varies=[";
            for (std::size_t i = 0; i < p.plan.fields.size(); ++i) {
                if (i > 0) out += ", ";
                out += core::contract::field_name(p.plan.fields[i]);
            }
            return out + "])";
        });
    attach(m, plan);
}

// Registers the row type of `AuditPlan.decisions`. Until this has run, reading that property could
// not convert its items; `bind_audit` makes the call while the module is being set up.
void bind_decision(nb::module_& m) {
    nb::class_<PyDecision> decision(declared_scope("korvalin.audit"), "Decision",
                                    "A varied decision: its class of uncertainty and the case for varying it.");
    decision.def_ro("field", &PyDecision::field, "The decision varied.")
        .def_ro("uncertainty", &PyDecision::uncertainty, "The class of uncertainty the decision has.")
        .def_ro("rationale", &PyDecision::rationale, "Why the decision is varied.")
        .def_ro("evidence", &PyDecision::evidence, "What supports varying it.")
        .def("__repr__",
             [](const PyDecision& d) { return "Decision(field=" + d.field + ", uncertainty=" + d.uncertainty + ")"; });
    attach(m, decision);
}

}  // namespace korvalin::python::audit
