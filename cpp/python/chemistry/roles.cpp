// korvalin.chemistry: polymer atom role codes, role rules and the
// application of a role profile with a chemical component dictionary.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/roles/polymer_atom_role.hpp"
#include "chem/roles/role_profile.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "python/chemistry/chemistry.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {
namespace {

namespace role = chem::role;

// Python-side holder for one rule, kept by value. The constructor bound in `register_roles` checks
// the inputs and fills it, the properties are read-only, and `apply_polymer_role_profile` copies
// `rule` out of it.
struct PyPolymerRoleRule {
    chem::PolymerRoleRule rule;
};

// Keeps the whole result of one application, so each property is read from the stored value and
// none runs the profile again.
struct PyPolymerRoleReport {
    chem::PolymerRoleApplication value;
};

// The 23 names and codes, sorted by name.
std::vector<chem::PolymerAtomRoleName> role_codes() {
    // The names are copied into a vector of their own because the sort reorders its input. The
    // sort is stable, so entries with equal names would keep their source order.
    const auto names = chem::polymer_atom_role_names();
    std::vector<chem::PolymerAtomRoleName> codes(names.begin(), names.end());
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return codes;
}

// Keeps "not given" apart from a real string: None becomes an empty optional, and anything else
// goes through `geometry::text` under the argument's name.
std::optional<std::string> optional_str(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return geometry::text(value, name);
}

}  // namespace

// Binds the role table, the rule class, the report class and then the function that joins them.
// nanobind can return a `PyPolymerRoleReport` to Python only once its class is registered, so that
// function depends on the report binding.
void register_roles(nb::module_& m) {
    publish(m, "polymer_atom_roles");
    m.def(
        "polymer_atom_roles",
        [] {
            nb::dict out;
            // A Python dict keeps insertion order, so iterating over the result follows the name
            // order set by `role_codes`. The key is built from pointer and length, which does not
            // rely on a terminating null.
            for (const auto& [name, code] : role_codes()) out[nb::str(name.data(), name.size())] = code;
            return out;
        },
        nb::sig("def polymer_atom_roles() -> dict[str, int]"),
        "The polymer atom roles by name, as the integer codes a profile combines.\n\n"
        "A rule's `role` is a bitwise or of these codes: for example\n"
        "`roles[\"protein_alpha_carbon\"] | roles[\"protein_backbone\"]`.");

    nb::class_<PyPolymerRoleRule> rule(declared_scope("korvalin.chemistry"), "PolymerRoleRule",
                                       "PolymerRoleRule(atom_name, role, *, component_id=None, component_kind=None)");
    rule.def(
            "__init__",
            [](PyPolymerRoleRule* self, nb::handle atom_name, nb::handle role_bits, nb::handle component_id,
               nb::handle component_kind) {
                // All inputs are converted into locals first. A failure in any of these steps
                // throws before an object has been constructed in `self`.
                std::string name = geometry::text(atom_name, "atom_name");
                const std::int64_t bits = integer(role_bits, "role");
                std::optional<std::string> id = optional_str(component_id, "component_id");
                std::optional<std::int64_t> kind;
                if (!component_kind.is_none()) kind = integer(component_kind, "component_kind");
                // The cast to unsigned lets one comparison reject both ends of the range: -1 turns
                // into 18446744073709551615 and fails as too large. Zero passes. The test runs on
                // the 64-bit value, before the narrowing to 32 bits below.
                if (static_cast<std::uint64_t>(bits) > role::kAllRoles) {
                    throw error::plain("KorvalinValueError", "invalid polymer role bits");
                }
                chem::PolymerRoleRule value;
                value.atom_name = std::move(name);
                value.role = static_cast<std::uint32_t>(bits);
                value.component_id = std::move(id);
                // The kind code is translated only after the role check, so when both arguments
                // are bad the role error is the one raised. Without a kind the field stays empty,
                // which the getter reports as None.
                if (kind) value.component_kind = kind_from_code(*kind);
                // nanobind hands `__init__` raw storage, so the object has to be built with
                // placement new; assigning to `*self` would use an object that does not exist yet.
                new (self) PyPolymerRoleRule{std::move(value)};
            },
            nb::arg("atom_name"), nb::arg("role"), nb::kw_only(), nb::arg("component_id").none() = nb::none(),
            nb::arg("component_kind").none() = nb::none(),
            nb::sig("def __init__(self, atom_name: str, role: int, *, component_id: str | None = "
                    "None, component_kind: int | None = None) -> None"))
        .def_prop_ro(
            "atom_name", [](const PyPolymerRoleRule& r) { return r.rule.atom_name; },
            "The atom name the rule applies to.")
        .def_prop_ro(
            "role", [](const PyPolymerRoleRule& r) { return r.rule.role; }, "The role the rule gives.")
        .def_prop_ro(
            "component_id",
            [](const PyPolymerRoleRule& r) -> nb::object {
                if (!r.rule.component_id) return nb::none();
                return nb::str(r.rule.component_id->data(), r.rule.component_id->size());
            },
            "The component the rule is limited to, or None for any.",
            nb::sig("def component_id(self, /) -> str | None"))
        .def_prop_ro(
            "component_kind",
            [](const PyPolymerRoleRule& r) -> nb::object {
                if (!r.rule.component_kind) return nb::none();
                // Gives the kind back as an integer code, the same form the constructor accepts.
                return nb::int_(code_of(*r.rule.component_kind));
            },
            "The component kind the rule is limited to, or None for any.",
            nb::sig("def component_kind(self, /) -> int | None"))
        .def("__repr__", [](const PyPolymerRoleRule& r) {
            const auto& kind = r.rule.component_kind;
            // The role is printed as one combined decimal number, not as names: a rule with codes
            // 1 and 4 set shows `role=5`.
            return "PolymerRoleRule(atom_name=" + repr_text::quoted(r.rule.atom_name) +
                   ", role=" + std::to_string(r.rule.role) +
                   ", component_id=" + repr_text::quoted_or_none(r.rule.component_id) +
                   ", component_kind=" + (kind ? std::to_string(code_of(*kind)) : std::string("None")) + ")";
        });
    publish(m, "PolymerRoleRule");
    attach(m, rule);

    nb::class_<PyPolymerRoleReport> report(declared_scope("korvalin.chemistry"), "PolymerRoleReport",
                                           "The structure with polymer atom roles from `apply_polymer_role_profile`, "
                                           "and the\ncomponents no rule resolved.");
    report
        .def_prop_ro(
            "structure", [](const PyPolymerRoleReport& r) { return PyStructure::wrap(r.value.structure); },
            "The structure with the roles applied.", nb::sig("def structure(self, /) -> korvalin.Structure"))
        .def_prop_ro(
            "unresolved_components",
            [](const PyPolymerRoleReport& r) {
                // A new list is built on every read, so changing it in Python leaves the report as
                // it was.
                nb::list out;
                for (const std::string& id : r.value.unresolved) out.append(nb::str(id.data(), id.size()));
                return out;
            },
            "The components no rule resolved.", nb::sig("def unresolved_components(self, /) -> list[str]"))
        .def_prop_ro(
            "dictionary_version", [](const PyPolymerRoleReport& r) { return r.value.components_version; },
            "The version of the component dictionary used.")
        .def_prop_ro(
            "profile_id", [](const PyPolymerRoleReport& r) { return r.value.profile; }, "The role profile applied.")
        .def("__repr__", [](const PyPolymerRoleReport& r) {
            // Only the number of unresolved components is shown, not their ids: two of them print
            // as `unresolved_components=2`.
            return "PolymerRoleReport(profile_id=" + repr_text::quoted(r.value.profile) +
                   ", unresolved_components=" + std::to_string(r.value.unresolved.size()) + ")";
        });
    publish(m, "PolymerRoleReport");
    attach(m, report);

    publish(m, "apply_polymer_role_profile");
    m.def(
        "apply_polymer_role_profile",
        [](nb::handle structure, nb::handle components, nb::handle rules, nb::handle profile_id, nb::handle version) {
            // Takes a C++ handle while the GIL is held, because the work below runs without it and
            // must not go through the Python argument.
            const core::Structure handle = structure_argument(structure, "structure");
            // None has to be refused here, since the result of `optional_path` is dereferenced
            // below without a test. `nb::python_error` captures the Python error that is currently
            // set, so `PyErr_SetString` must come before the throw.
            if (components.is_none()) {
                geometry::argument("components", [] {
                    PyErr_SetString(PyExc_TypeError, "'components' must be a path");
                    throw nb::python_error();
                });
            }
            const std::string path = *optional_path(components, "components");
            std::vector<chem::PolymerRoleRule> copied;
            // Rules are copied in the order `items_of` yields them. The profile then owns its own
            // vector, so later changes to the Python sequence cannot reach it.
            for (const PyPolymerRoleRule& r : items_of<PyPolymerRoleRule>(rules, "rules")) copied.push_back(r.rule);
            std::string id = geometry::text(profile_id, "profile_id");
            std::string label = geometry::text(version, "version");
            chem::PolymerRoleProfile profile{
                std::move(id), std::make_shared<const std::vector<chem::PolymerRoleRule>>(std::move(copied))};
            // Both results are declared outside the block so they outlive the GIL release.
            // `dictionary` starts as a default value that the read overwrites; `applied` starts
            // empty and is filled only if the read succeeds.
            std::expected<chem::ReadCcd, core::Findings> dictionary;
            std::optional<std::expected<chem::PolymerRoleApplication, core::Diagnostic>> applied;
            {
                // Other Python threads can run during the file read and the role application. Code
                // in this block must not touch Python objects or raise Python errors; the
                // destructor takes the GIL back at the closing brace, also when an exception
                // leaves the block.
                nb::gil_scoped_release released;
                dictionary = engine::read_component_dictionary(path, std::move(label));
                if (dictionary) applied = chem::apply_polymer_role_profile(handle, *dictionary->provider, profile);
            }
            // This test must stay first: after a failed read `applied` is still empty, and
            // dereferencing it on the next line would be undefined behaviour. Errors are raised
            // here, not in the block, because the GIL is held again.
            if (!dictionary) throw error::findings_error(dictionary.error().diagnostics);
            if (!*applied) throw error::kernel(applied->error());
            // The first `*` opens the optional and the second the expected, both known to be
            // filled by now. The result is moved into the report.
            return PyPolymerRoleReport{std::move(**applied)};
        },
        nb::arg("structure"), nb::arg("components"), nb::arg("rules"), nb::kw_only(), nb::arg("profile_id"),
        nb::arg("version") = "unversioned",
        nb::sig("def apply_polymer_role_profile(structure: korvalin.Structure, components: str | "
                "os.PathLike[str], rules: typing.Sequence[korvalin.chemistry.PolymerRoleRule], *, profile_id: str, "
                "version: str = \"unversioned\") -> korvalin.chemistry.PolymerRoleReport"),
        "A `PolymerRoleReport` whose `structure` is a copy of `structure` with polymer atom roles\n"
        "from the profile's `rules` and the dictionary at `components`, and which lists the\n"
        "components left unresolved.");
}

}  // namespace korvalin::python::chemistry
