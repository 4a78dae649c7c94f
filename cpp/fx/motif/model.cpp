// Validation of a read document into the motif model, in five steps
// that stop at the first error: components, constraint sites, motif
// consistency, profile header, rules.

#include "fx/motif/model.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/util/float_format.hpp"

namespace korvalin::fx {

namespace {

using Kind = MotifFileError::Kind;

// Leaves `detail`, `motif` and `bounds` at their defaults; callers that need `detail` or `motif`
// set them on the returned value before handing it on.
MotifFileError error_of(Kind kind, std::string text) {
    MotifFileError error;
    error.kind = kind;
    error.text = std::move(text);
    return error;
}

// The match is exact and case-sensitive: `Metal` or an empty word gives nullopt, which validate
// turns into InvalidRole with the word as written.
std::optional<ComponentRole> role_of(std::string_view word) {
    if (word == "residue") return ComponentRole::Residue;
    if (word == "ligand") return ComponentRole::Ligand;
    if (word == "cofactor") return ComponentRole::Cofactor;
    if (word == "metal") return ComponentRole::Metal;
    return std::nullopt;
}

// Parses in index order and returns the error of the first bad site, so a half-filled array never
// reaches the caller. N is deduced from the argument, which ties the result's length to the
// document's: three texts give three sites.
template <std::size_t N>
std::expected<std::array<AtomSite, N>, MotifFileError> fixed_sites(const std::array<std::string, N>& texts) {
    std::array<AtomSite, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto parsed = site(texts[i]);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        out[i] = std::move(*parsed);
    }
    return out;
}

// The document entry as a constraint with parsed sites.
std::expected<NamedConstraint, MotifFileError> convert(const ConstraintDocument& document) {
    using C = Constraint;
    using D = ConstraintDocument;
    // The branch is picked at compile time for the alternative held. Sites are parsed before the
    // record is built, but numbers are copied unchecked, because validate_constraint tests them
    // later. A bad site in the last constraint is therefore reported ahead of a negative tolerance
    // in the first.
    return std::visit(
        [](const auto& d) -> std::expected<NamedConstraint, MotifFileError> {
            using T = std::decay_t<decltype(d)>;
            NamedConstraint out;
            out.name = d.name;
            if constexpr (std::is_same_v<T, D::Distance> || std::is_same_v<T, D::StericExclusion>) {
                auto first = site(d.first);
                if (!first) return std::unexpected(std::move(first.error()));
                auto second = site(d.second);
                if (!second) return std::unexpected(std::move(second.error()));
                if constexpr (std::is_same_v<T, D::Distance>) {
                    out.constraint.value = C::Distance{d.target, d.tolerance, std::move(*first), std::move(*second)};
                } else {
                    out.constraint.value = C::StericExclusion{d.min_distance, std::move(*first), std::move(*second)};
                }
            } else if constexpr (std::is_same_v<T, D::Angle> || std::is_same_v<T, D::Dihedral>) {
                auto atoms = fixed_sites(d.atoms);
                if (!atoms) return std::unexpected(std::move(atoms.error()));
                if constexpr (std::is_same_v<T, D::Angle>) {
                    out.constraint.value = C::Angle{d.target, d.tolerance, std::move(*atoms)};
                } else {
                    out.constraint.value = C::Dihedral{d.target, d.tolerance, std::move(*atoms)};
                }
            } else if constexpr (std::is_same_v<T, D::Chirality>) {
                auto atoms = fixed_sites(d.atoms);
                if (!atoms) return std::unexpected(std::move(atoms.error()));
                out.constraint.value = C::Chirality{d.positive, std::move(*atoms)};
            } else if constexpr (std::is_same_v<T, D::Planarity>) {
                // An empty or short list passes here; the minimum of three atoms is enforced in
                // validate_constraint.
                auto atoms = site_list(d.atoms);
                if (!atoms) return std::unexpected(std::move(atoms.error()));
                out.constraint.value = C::Planarity{d.tolerance, std::move(*atoms)};
            } else {
                // Takes whatever the tests above leave, which is the coordination kind. A new
                // document alternative would land here too, and would compile only if it had these
                // same fields. The centre is parsed first, so its error hides that of a bad
                // partner.
                auto centre = site(d.centre);
                if (!centre) return std::unexpected(std::move(centre.error()));
                auto partners = site_list(d.partners);
                if (!partners) return std::unexpected(std::move(partners.error()));
                out.constraint.value =
                    C::Coordination{d.count, d.max_distance, std::move(*centre), std::move(*partners)};
            }
            return out;
        },
        document.value);
}

std::string number_text(double value) { return core::format_float(value); }

// The rule as a verdict rule, or what is wrong with it.
std::expected<VerdictRule, std::string> rule_of(const RuleDocument& rule) {
    if (rule.metric.empty()) return std::unexpected(std::string("the rule names no metric"));
    // Runs before the count check, so `at-most` with an infinity and a 1 reports the infinity, not
    // the surplus value. NaN has to stop here as well: the upper-below-lower test further down is
    // false for NaN and would let it through.
    for (const double value : rule.values) {
        if (!std::isfinite(value)) return std::unexpected("the value " + number_text(value) + " is not finite");
    }
    VerdictRule out;
    out.metric = rule.metric;
    // Number of values the comparison takes; `between` alone raises it to two.
    std::size_t wanted = 1;
    if (rule.comparison == "less-than") {
        out.comparison.kind = ComparisonKind::LessThan;
    } else if (rule.comparison == "at-most") {
        out.comparison.kind = ComparisonKind::AtMost;
    } else if (rule.comparison == "greater-than") {
        out.comparison.kind = ComparisonKind::GreaterThan;
    } else if (rule.comparison == "at-least") {
        out.comparison.kind = ComparisonKind::AtLeast;
    } else if (rule.comparison == "between") {
        out.comparison.kind = ComparisonKind::Between;
        wanted = 2;
    } else {
        return std::unexpected("the comparison `" + rule.comparison +
                               "` is none of less-than, at-most, greater-than, at-least, between");
    }
    // Guards the indexing below. An empty list stops here with "the rule gives 0"; past this point
    // values[0] exists, and values[1] too when two are wanted.
    if (rule.values.size() != wanted) {
        return std::unexpected("`" + rule.comparison + "` takes " + (wanted == 1 ? "one value" : "two values") +
                               ", the rule gives " + std::to_string(rule.values.size()));
    }
    // For the one-bound kinds `upper` keeps its default 0.0, so a reader must look at `kind`
    // before using it.
    out.comparison.bound = rule.values[0];
    if (wanted == 2) {
        // Equal values pass, so `between` 2 and 2 is accepted, while 5 then 3 is refused and not
        // swapped.
        if (rule.values[1] < rule.values[0]) {
            return std::unexpected("the upper value " + number_text(rule.values[1]) + " is below the lower value " +
                                   number_text(rule.values[0]));
        }
        out.comparison.upper = rule.values[1];
    }
    return out;
}

// What is wrong with a number of a constraint: "tolerance -0.5 is negative".
std::optional<std::string> number_fault(std::string_view field, double value, bool may_be_negative = false) {
    // Finiteness is tested first because NaN < 0.0 is false and NaN would otherwise pass the sign
    // test. Negative infinity is thus reported as not finite rather than as negative. Zero passes
    // both tests.
    if (!std::isfinite(value)) return std::string(field) + " " + number_text(value) + " is not finite";
    if (!may_be_negative && value < 0.0) return std::string(field) + " " + number_text(value) + " is negative";
    return std::nullopt;
}

}  // namespace

// `name` holds a component or a constraint depending on the kind, and `detail` is printed for
// InvalidConstraint alone. That kind leaves the switch by `break` to reach the return below it.
std::string MotifError::message() const {
    switch (kind) {
        case Kind::DuplicateComponent: return "duplicate component " + name;
        case Kind::DuplicateConstraint: return "duplicate constraint " + name;
        case Kind::UnknownComponent: return "unknown component " + name;
        case Kind::InvalidConstraint: break;
    }
    // With name d1 and a detail this reads "invalid constraint d1: tolerance -0.5 is negative";
    // with no detail the colon is dropped too.
    return "invalid constraint " + name + (detail.empty() ? "" : ": " + detail);
}

std::string MotifFileError::message() const {
    switch (kind) {
        case Kind::Io: return "functional specification I/O failed: " + text;
        case Kind::Json: return "invalid JSON functional specification: " + text;
        case Kind::Toml: return "invalid TOML functional specification: " + text;
        case Kind::UnsupportedSuffix: return "functional specifications must use a .toml or .json suffix";
        case Kind::InvalidSite: return "invalid atom site: " + text;
        case Kind::InvalidRole: return "invalid component role: " + text;
        // Here `text` is usually the rule's metric, but validate also puts the profile id or the
        // word `missing` in it for header errors, and those are printed after the same prefix.
        case Kind::InvalidComparison:
            return "invalid comparison for metric " + text + (detail.empty() ? "" : ": " + detail);
        case Kind::InvalidMotif: break;
    }
    return "invalid motif: " + motif.message();
}

// The pointers refer to the sites inside this constraint, with no copies made. They dangle once
// the constraint is destroyed, given another kind, or has its vector of atoms or partners resized.
std::vector<const AtomSite*> Constraint::sites() const {
    return std::visit(
        [](const auto& c) -> std::vector<const AtomSite*> {
            using T = std::decay_t<decltype(c)>;
            std::vector<const AtomSite*> out;
            if constexpr (std::is_same_v<T, Distance> || std::is_same_v<T, StericExclusion>) {
                out = {&c.first, &c.second};
            } else if constexpr (std::is_same_v<T, Coordination>) {
                out.push_back(&c.centre);
                for (const AtomSite& s : c.partners) out.push_back(&s);
            } else {
                // Serves the kinds that have an `atoms` member, whether a fixed array (angle,
                // dihedral, chirality) or a vector (planarity).
                for (const AtomSite& s : c.atoms) out.push_back(&s);
            }
            return out;
        },
        value);
}

std::expected<AtomSite, MotifFileError> site(std::string_view text) {
    const std::size_t dot = text.find('.');
    // `find` gives the first full stop, so a component name can't contain one but an atom name
    // can. For "A." the stop is at 1 and the size is 2, so the last test catches the empty atom
    // name. Nothing is trimmed: spaces stay part of the names.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) {
        return std::unexpected(error_of(Kind::InvalidSite, std::string(text)));
    }
    return AtomSite{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

// Keeps the order and any repeats of the input, and an empty input gives an empty list, not an
// error. Stops at the first bad text.
std::expected<std::vector<AtomSite>, MotifFileError> site_list(std::span<const std::string> texts) {
    std::vector<AtomSite> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        auto parsed = site(text);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        out.push_back(std::move(*parsed));
    }
    return out;
}

std::expected<void, MotifError> validate_constraint(const NamedConstraint& constraint,
                                                    const std::map<std::string, ComponentRule>& components) {
    // Components are looked up before any number is tested, so an unknown component hides a bad
    // tolerance. The error carries the component's name, not the constraint's, and the first
    // unknown one in measurement order wins.
    for (const AtomSite* s : constraint.constraint.sites()) {
        if (!components.contains(s->component)) {
            return std::unexpected(MotifError{MotifError::Kind::UnknownComponent, s->component, {}});
        }
    }
    const std::optional<std::string> fault = std::visit(
        [](const auto& c) -> std::optional<std::string> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Constraint::Distance> || std::is_same_v<T, Constraint::Angle> ||
                          std::is_same_v<T, Constraint::Dihedral>) {
                // The target is exempt from the sign test, so a dihedral target of -60 passes, but
                // it must still be finite. The tolerance must be finite and not negative.
                if (auto f = number_fault("target", c.target, true)) return f;
                return number_fault("tolerance", c.tolerance);
            } else if constexpr (std::is_same_v<T, Constraint::Chirality>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, Constraint::Planarity>) {
                if (c.atoms.size() < 3) {
                    return "a plane needs at least 3 atoms, the constraint names " + std::to_string(c.atoms.size());
                }
                return number_fault("tolerance", c.tolerance);
            } else if constexpr (std::is_same_v<T, Constraint::Coordination>) {
                // Both sides are unsigned. A count of 5 with 4 partners fails, a count equal to
                // the number of partners passes, and so does 0 with no partners.
                if (c.count > c.partners.size()) {
                    return "count " + std::to_string(c.count) + " is more than its " +
                           std::to_string(c.partners.size()) + " partners";
                }
                return number_fault("max_distance", c.max_distance);
            } else {
                return number_fault("min_distance", c.min_distance);
            }
        },
        constraint.constraint.value);
    if (fault) return std::unexpected(MotifError{MotifError::Kind::InvalidConstraint, constraint.name, *fault});
    return {};
}

// Takes the document by value so that strings can be moved out of it. Since the first error
// returns at once and `out` is local, a caller never sees a partly built definition. The order of
// the steps decides which error is reported, so moving a check changes the messages users get.
std::expected<MotifDefinition, MotifFileError> validate(Document document) {
    MotifDefinition out;
    // 1. Components, in name order.
    std::vector<std::pair<std::string, ComponentRule>> components;
    // Components are gathered in a vector, not in the motif's map, so that a repeated name is not
    // yet an error: a bad role or a malformed site is reported before a duplicate component.
    for (auto& [name, entry] : document.components) {
        const std::optional<ComponentRole> role = role_of(entry.role);
        if (!role) return std::unexpected(error_of(Kind::InvalidRole, std::move(entry.role)));
        ComponentRule rule;
        rule.role = *role;
        // The target sets drop repeated ids and atom names without an error.
        rule.component_ids.insert(entry.component_ids.begin(), entry.component_ids.end());
        rule.required_atoms.insert(entry.required_atoms.begin(), entry.required_atoms.end());
        for (const auto& group : entry.equivalent_atoms) rule.equivalent_atoms.emplace_back(group.begin(), group.end());
        components.emplace_back(name, std::move(rule));
    }
    // 2. Constraints, sites parsed in field order.
    for (const ConstraintDocument& entry : document.constraints) {
        auto constraint = convert(entry);
        if (!constraint) return std::unexpected(std::move(constraint.error()));
        out.motif.constraints.push_back(std::move(*constraint));
    }
    // 3. Motif consistency.
    for (auto& [name, rule] : components) {
        // `emplace` refuses a name already present, which is how duplicates are found. The map
        // must be complete before the constraint loop below, since validate_constraint looks up
        // each site's component in it.
        if (!out.motif.components.emplace(name, std::move(rule)).second) {
            MotifFileError error = error_of(Kind::InvalidMotif, {});
            error.motif = MotifError{MotifError::Kind::DuplicateComponent, name, {}};
            return std::unexpected(std::move(error));
        }
    }
    // Holds views into the constraints' own name strings, so the constraint vector must not grow
    // or be reordered while the set is in use.
    std::set<std::string_view> names;
    for (const NamedConstraint& constraint : out.motif.constraints) {
        std::expected<void, MotifError> checked;
        // The first constraint of a name is checked in full; a later one of the same name is
        // reported as a duplicate without looking at its sites or numbers.
        if (!names.insert(constraint.name).second) {
            checked = std::unexpected(MotifError{MotifError::Kind::DuplicateConstraint, constraint.name, {}});
        } else {
            checked = validate_constraint(constraint, out.motif.components);
        }
        if (!checked) {
            MotifFileError error = error_of(Kind::InvalidMotif, {});
            error.motif = std::move(checked.error());
            return std::unexpected(std::move(error));
        }
    }
    // 4. Profile header.
    ProfileDocument& profile = document.profile;
    // A profile needs an id and at least one rule. Either lack gives the same error kind with the
    // id as its text, which is empty when the id is what's missing.
    if (profile.id.empty() || profile.rules.empty()) {
        return std::unexpected(error_of(Kind::InvalidComparison, profile.id));
    }
    // The word must be given exactly; an empty or differently cased one is an error and does not
    // fall back to the field's default.
    if (profile.missing == "fail") {
        out.profile.missing = MissingMetric::Fail;
    } else if (profile.missing == "indeterminate") {
        out.profile.missing = MissingMetric::Indeterminate;
    } else {
        MotifFileError error = error_of(Kind::InvalidComparison, "missing");
        error.detail = "the profile's `missing` is `" + profile.missing + "`, not fail or indeterminate";
        return std::unexpected(std::move(error));
    }
    // Moved only now, because the error for an empty profile above still reads the id.
    out.profile.id = std::move(profile.id);
    // 5. Rules, in document order.
    // A rule tests the observed value of a constraint: its metric must name one.
    std::set<std::string_view> constraint_names;
    for (const NamedConstraint& constraint : out.motif.constraints) constraint_names.insert(constraint.name);
    for (std::size_t k = 0; k < profile.rules.size(); ++k) {
        const RuleDocument& rule = profile.rules[k];
        std::expected<VerdictRule, std::string> valid = rule_of(rule);
        // A fault found by rule_of takes precedence, so a rule with both a bad comparison and an
        // unknown metric reports the comparison.
        if (valid && !constraint_names.contains(rule.metric)) {
            std::string known;
            // The set iterates in byte order, so the names are listed sorted rather than in
            // document order: d2, a1 reads "a1, d2".
            for (const std::string_view name : constraint_names) known.append(known.empty() ? "" : ", ").append(name);
            valid = std::unexpected(
                "rule " + std::to_string(k + 1) + " names `" + rule.metric +
                "`, which no constraint of the motif is called (" +
                (known.empty() ? std::string("the motif has no constraint") : "constraints: " + known) + ")");
        }
        if (!valid) {
            // The metric is the error's text even when it is empty, as for a rule that names none;
            // the detail then tells what is wrong.
            MotifFileError error = error_of(Kind::InvalidComparison, rule.metric);
            error.detail = std::move(valid.error());
            return std::unexpected(std::move(error));
        }
        out.profile.rules.push_back(std::move(*valid));
    }
    return out;
}

}  // namespace korvalin::fx
