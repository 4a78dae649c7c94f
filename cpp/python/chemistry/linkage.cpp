// korvalin.chemistry: polymer link rules and policies, and `annotate`, which
// applies a chemical component dictionary to a structure and summarises
// what it could not apply in one UserWarning.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/annotate/component_chemistry.hpp"
#include "chem/annotate/linkage.hpp"
#include "chem/provider/lazy.hpp"
#include "chem/provider/stack.hpp"
#include "chem/tables/table_store.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "python/chemistry/chemistry.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {
namespace {

// Exposes polymer link rules and policies as read-only Python value classes and annotates
// structures from a component dictionary. An annotation call turns its Python arguments into C++
// values, releases the interpreter lock and enters `annotate_each`, which runs the inner
// `annotate` once, or once per model of a ragged ensemble. Failures and findings travel back as
// diagnostics inside `Annotated`, because raising an exception or a warning needs the lock; the
// binding does that after taking it back. Rules are copied into their policy and the policy into
// the call, so the lock-free part reads no Python object.
struct PyPolymerLinkRule {
    chem::PolymerLinkRule rule;
};

// Copies share their rules: these sit behind a shared pointer to a const vector. `__init__` sets
// that pointer even for an empty sequence, which is why the readers below dereference it without a
// null test.
struct PyPolymerLinkPolicy {
    chem::PolymerLinkPolicy policy;
};

constexpr std::uint16_t k_missing_component = 3201;

// "N component finding(s)", the components without a definition, then up
// to three other findings.
std::string summary(const std::vector<core::Diagnostic>& findings) {
    // The count covers every finding, including those left out below. Two findings for AAA and BBB
    // plus five of other codes give "7 component finding(s)", then both names, then the first
    // three of the five.
    std::string text = std::to_string(findings.size()) + " component finding(s)";
    std::vector<std::string> missing;
    std::vector<std::string> others;
    for (const core::Diagnostic& d : findings) {
        // A finding with this code stays out of `others` even when it carries no "component" item,
        // so it does not use up one of the three example places.
        if (d.code == core::Code::warning(k_missing_component)) {
            for (const core::ContextItem& item : d.context) {
                if (item.label == "component") missing.push_back(item.value);
            }
        } else if (others.size() < 3) {
            others.push_back(d.to_string());
        }
    }
    auto join = [](const std::vector<std::string>& parts, std::string_view separator) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i != 0) out += separator;
            out += parts[i];
        }
        return out;
    };
    if (!missing.empty()) {
        text += "; no definition for component(s) " + join(missing, ", ") +
                ": pass the full wwPDB dictionary (components.cif.gz) as `components` or embed chem_comp_atom and "
                "chem_comp_bond rows in the file";
    }
    if (!others.empty()) text += "; e.g. " + join(others, "; ");
    // The text reaches Python as a C string, which would end at the first NUL byte taken over from
    // a name or message; a space keeps the rest visible.
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// What the lock-free part of `annotate` hands back.
struct Annotated {
    // Empty when the run failed. Each path in `annotate` that leaves it empty first puts a
    // diagnostic in `failure`, and the binding relies on that when it reads `failure.front()`.
    std::optional<chem::AppliedChemistry> applied;
    std::vector<core::Diagnostic> failure;  // the findings to raise when not applied
};

// Each stage needs the one before: open and check the dictionary, stack the component sources,
// apply them. The first to fail stores its diagnostic and ends the run, so `failure` holds at most
// one entry. Python calls do not belong here, since the caller has released the interpreter lock.
Annotated annotate(const core::Structure& structure, const std::optional<std::string>& path, std::string version,
                   const std::optional<chem::PolymerLinkPolicy>& policy) {
    Annotated out;
    chem::SharedProvider user;
    if (path) {
        auto input = core::InputBuffer::open(*path, core::Limits{});
        if (!input) {
            out.failure.push_back(std::move(input.error()));
            return out;
        }
        // Bytes that hold no component dictionary fail here, as they do in
        // every function that reads one, rather than leaving every component
        // undefined.
        if (auto refused = engine::not_a_dictionary(*input, *path)) {
            out.failure.push_back(std::move(*refused));
            return out;
        }
        // Takes over the input buffer and the version label, so checks that read `*input` have to
        // come before this line.
        user = chem::LazyCifProvider::create(std::move(*input), std::move(version));
    }
    auto stack = chem::resolution_stack(structure, user, *chem::TableStore::global());
    if (!stack) {
        out.failure.push_back(stack.error().to_diagnostic());
        return out;
    }
    auto applied = chem::apply_component_chemistry(structure, **stack, policy);
    if (!applied) {
        // A failure inside one of the dictionary's blocks names the file.
        if (path && applied.error().context_value("block")) engine::name_dictionary(applied.error(), *path);
        out.failure.push_back(std::move(applied.error()));
        return out;
    }
    out.applied = std::move(*applied);
    return out;
}

// Every model of a ragged ensemble annotated on its own, under a shell of the
// annotated models; a finding that several models share is reported once.
Annotated annotate_each(const core::Structure& structure, const std::optional<std::string>& path,
                        const std::string& version, const std::optional<chem::PolymerLinkPolicy>& policy) {
    if (!structure->coordinates.is_ragged()) return annotate(structure, path, version, policy);
    Annotated out;
    std::vector<core::Structure> members;
    std::vector<std::string> seen;
    for (const core::Structure& model : structure.ragged_models()) {
        // The dictionary is opened again for each model, because `annotate` moves the opened
        // buffer into the provider it builds.
        Annotated one = annotate(model, path, version, policy);
        // One failing model fails the ensemble: its diagnostics are returned and the models
        // already annotated are dropped.
        if (!one.applied) return one;
        // Copied before `one.applied` is moved away for the first model; in the other order this
        // would read a moved-from value.
        members.push_back(one.applied->structure);
        if (!out.applied) {
            out.applied = std::move(one.applied);
            for (const core::Diagnostic& d : out.applied->diagnostics) seen.push_back(d.to_string());
            continue;
        }
        for (core::Diagnostic& d : one.applied->diagnostics) {
            std::string text = d.to_string();
            // Findings are equal when their printed texts are. If model 1 reports X and model 2
            // reports X and Y, the result holds X and Y.
            if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
            seen.push_back(std::move(text));
            out.applied->diagnostics.push_back(std::move(d));
        }
    }
    // An ensemble without models leaves `applied` empty, which the binding would take for a
    // failure with no diagnostic to show. A default result keeps it a success.
    if (!out.applied) out.applied = chem::AppliedChemistry{};
    // Replaces the first model's structure, which `applied` still holds from the loop. The edit
    // starts from a copy of the argument, so the shell keeps its other data and just the
    // coordinate store changes.
    out.applied->structure = core::Structure(structure).edited(
        [&](core::StructureData& data) { data.coordinates = core::CoordinateStore::ragged(std::move(members)); });
    return out;
}

}  // namespace

void register_link_classes(nb::module_& m) {
    nb::class_<PyPolymerLinkRule> rule(declared_scope("korvalin.chemistry"), "PolymerLinkRule",
                                       "PolymerLinkRule(left_kind, left_atom, right_kind, right_atom)");
    rule.def(
            "__init__",
            [](PyPolymerLinkRule* self, nb::handle left_kind, nb::handle left_atom, nb::handle right_kind,
               nb::handle right_atom) {
                // All four types are checked before the range of the kind codes. With left_kind=9
                // and a left_atom that is not text, the caller hears about left_atom first;
                // `kind_from_code` refuses the 9 once the types are right.
                const std::int64_t left = integer(left_kind, "left_kind");
                std::string left_name = geometry::text(left_atom, "left_atom");
                const std::int64_t right = integer(right_kind, "right_kind");
                std::string right_name = geometry::text(right_atom, "right_atom");
                chem::PolymerLinkRule value;
                value.left_kind = kind_from_code(left);
                value.right_kind = kind_from_code(right);
                value.left_atom = std::move(left_name);
                value.right_atom = std::move(right_name);
                // Constructed in place as the last step, so a throw above leaves no half-built
                // object in `self`.
                new (self) PyPolymerLinkRule{std::move(value)};
            },
            nb::arg("left_kind"), nb::arg("left_atom"), nb::arg("right_kind"), nb::arg("right_atom"),
            nb::sig("def __init__(self, left_kind: int, left_atom: str, right_kind: int, right_atom: "
                    "str) -> None"))
        .def_prop_ro(
            "left_kind", [](const PyPolymerLinkRule& r) { return code_of(r.rule.left_kind); },
            "The polymer kind of the left residue.")
        .def_prop_ro(
            "left_atom", [](const PyPolymerLinkRule& r) { return r.rule.left_atom; },
            "The linking atom of the left residue.")
        .def_prop_ro(
            "right_kind", [](const PyPolymerLinkRule& r) { return code_of(r.rule.right_kind); },
            "The polymer kind of the right residue.")
        .def_prop_ro(
            "right_atom", [](const PyPolymerLinkRule& r) { return r.rule.right_atom; },
            "The linking atom of the right residue.")
        .def("__repr__", [](const PyPolymerLinkRule& r) {
            return "PolymerLinkRule(left_kind=" + std::to_string(code_of(r.rule.left_kind)) +
                   ", left_atom=" + repr_text::quoted(r.rule.left_atom) +
                   ", right_kind=" + std::to_string(code_of(r.rule.right_kind)) +
                   ", right_atom=" + repr_text::quoted(r.rule.right_atom) + ")";
        });
    publish(m, "PolymerLinkRule");
    attach(m, rule);

    nb::class_<PyPolymerLinkPolicy> policy(declared_scope("korvalin.chemistry"), "PolymerLinkPolicy",
                                           "Explicit distance and attachment rules; annotation validates their "
                                           "chemistry.");
    policy
        .def(
            "__init__",
            [](PyPolymerLinkPolicy* self, nb::handle angstrom, nb::handle rules) {
                // Held in single precision, so the `angstrom` property can differ from the number
                // passed in: 1.8 reads back as 1.7999999523162842.
                const auto distance = static_cast<float>(geometry::number(angstrom, "angstrom"));
                std::vector<chem::PolymerLinkRule> copied;
                // Unwraps each Python rule into a plain value; changing the caller's list later
                // has no effect on the policy.
                for (const PyPolymerLinkRule& r : items_of<PyPolymerLinkRule>(rules, "rules")) copied.push_back(r.rule);
                chem::PolymerLinkPolicy value;
                value.angstrom = distance;
                value.rules = std::make_shared<const std::vector<chem::PolymerLinkRule>>(std::move(copied));
                new (self) PyPolymerLinkPolicy{std::move(value)};
            },
            nb::arg("angstrom"), nb::arg("rules"),
            nb::sig("def __init__(self, angstrom: float, rules: "
                    "typing.Sequence[korvalin.chemistry.PolymerLinkRule]) -> None"))
        .def_prop_ro(
            "angstrom", [](const PyPolymerLinkPolicy& p) { return static_cast<double>(p.policy.angstrom); },
            "The largest linking distance in angstroms.")
        .def_prop_ro(
            "rules",
            [](const PyPolymerLinkPolicy& p) {
                nb::list out;
                for (const chem::PolymerLinkRule& r : *p.policy.rules) out.append(PyPolymerLinkRule{r});
                return out;
            },
            nb::sig("def rules(self, /) -> list[korvalin.chemistry.PolymerLinkRule]"),
            "The attachment rules, in order.")
        .def("__repr__", [](const PyPolymerLinkPolicy& p) {
            return "PolymerLinkPolicy(angstrom=" + repr_text::number(p.policy.angstrom) +
                   ", rules=" + std::to_string(p.policy.rules->size()) + ")";
        });
    publish(m, "PolymerLinkPolicy");
    attach(m, policy);
}

void register_annotate(nb::module_& m) {
    publish(m, "annotate");
    m.def(
        "annotate",
        [](nb::handle structure, nb::handle components, nb::handle version, nb::handle polymer_links) {
            const core::Structure handle = any_structure_argument(structure, "structure");
            const std::optional<std::string> path = optional_path(components, "components");
            std::string label = geometry::text(version, "version");
            std::optional<chem::PolymerLinkPolicy> policy;
            if (!polymer_links.is_none()) {
                policy = geometry::argument("polymer_links", [&] {
                    if (!nb::isinstance<PyPolymerLinkPolicy>(polymer_links)) {
                        PyErr_SetString(PyExc_TypeError, "'polymer_links' must be a PolymerLinkPolicy or None");
                        throw nb::python_error();
                    }
                    // Copies the policy out of its Python object, so annotation does not depend on
                    // that object while other threads run.
                    return nb::cast<const PyPolymerLinkPolicy&>(polymer_links).policy;
                });
            }
            Annotated result;
            {
                // Other Python threads can run during file reading and annotation. `result` is
                // declared outside this block because it is read after the closing brace has taken
                // the lock back.
                nb::gil_scoped_release released;
                result = annotate_each(handle, path, label, policy);
            }
            if (!result.applied) {
                const core::Diagnostic& first = result.failure.front();
                throw error::from_findings(result.failure, error::located(std::string(first.message()), first));
            }
            const std::vector<core::Diagnostic>& findings = result.applied->diagnostics;
            if (!findings.empty()) {
                const std::string text = summary(findings);
                // A nonzero result means a warnings filter turned the warning into an exception;
                // it is passed on and the annotated structure is dropped.
                if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), error::caller_stack_level()) != 0)
                    throw nb::python_error();
            }
            return PyStructure::wrap(std::move(result.applied->structure));
        },
        nb::arg("structure"), nb::arg("components").none() = nb::none(), nb::kw_only(),
        nb::arg("version") = "unversioned", nb::arg("polymer_links").none() = nb::none(),
        nb::sig("def annotate(structure: korvalin.Structure, components: str | os.PathLike[str] "
                "| None = None, *, version: str = \"unversioned\", polymer_links: "
                "korvalin.chemistry.PolymerLinkPolicy | None = None) -> korvalin.Structure"),
        "Applies a Chemical Component Dictionary to a structure.\n\n"
        "Adds the dictionary's internal bonds and the per-atom roles (charge, hydrogen-bond\n"
        "donor and acceptor, aromaticity, component kind) and keeps the file's connectivity;\n"
        "a ragged ensemble comes back as a ragged ensemble of its models, each annotated.\n"
        "Components the dictionary lacks are reported as one warning; inter-residue bonds are\n"
        "added only with an explicit `polymer_links` policy.\n\n"
        "Hydrogen-bond roles follow the definition's bonds: N and O with a hydrogen donate;\n"
        "O accepts, and so does an uncharged nitrogen that is an imine or pyridine-type ring\n"
        "nitrogen without a hydrogen (cytosine N3, purine N1, N3, N7) or an amine, never an\n"
        "amide, aniline, amidine or pyrrole-type nitrogen. Where a residue's model has polar\n"
        "hydrogens they decide for its ring nitrogens and amines: a histidine nitrogen with a\n"
        "hydrogen donates and the other accepts, an amine with four bonded atoms (charged)\n"
        "does not accept. The formal charges stay the definition's.\n\n"
        "Components resolve from the structure's own `chem_comp_*` rows first, then the\n"
        "`components` dictionary when given, then the dictionary the table store's profile\n"
        "names (`components:` in `profile.txt`, a cached `<name>.cif`); any other component\n"
        "is reported as lacking a definition.");
}

}  // namespace korvalin::python::chemistry
