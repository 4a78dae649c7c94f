// Validation of a read document into the motif model, in five steps
// that stop at the first error: components, constraint sites, motif
// consistency, profile header, rules.

#include "fx/motif/model.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace korvalin::fx {

namespace {

using Kind = MotifFileError::Kind;

MotifFileError error_of(Kind kind, std::string text) {
    MotifFileError error;
    error.kind = kind;
    error.text = std::move(text);
    return error;
}

std::optional<ComponentRole> role_of(std::string_view word) {
    if (word == "residue") return ComponentRole::Residue;
    if (word == "ligand") return ComponentRole::Ligand;
    if (word == "cofactor") return ComponentRole::Cofactor;
    if (word == "metal") return ComponentRole::Metal;
    return std::nullopt;
}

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
                auto atoms = site_list(d.atoms);
                if (!atoms) return std::unexpected(std::move(atoms.error()));
                out.constraint.value = C::Planarity{d.tolerance, std::move(*atoms)};
            } else {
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

bool finite_target(double target, double tolerance) {
    return std::isfinite(target) && std::isfinite(tolerance) && tolerance >= 0.0;
}

bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

std::optional<VerdictRule> rule_of(const RuleDocument& rule) {
    if (rule.metric.empty()) return std::nullopt;
    for (const double value : rule.values) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    VerdictRule out;
    out.metric = rule.metric;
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
        return std::nullopt;
    }
    if (rule.values.size() != wanted) return std::nullopt;
    out.comparison.bound = rule.values[0];
    if (wanted == 2) {
        if (rule.values[1] < rule.values[0]) return std::nullopt;
        out.comparison.upper = rule.values[1];
    }
    return out;
}

}  // namespace

std::string MotifError::message() const {
    switch (kind) {
        case Kind::DuplicateComponent: return "duplicate component " + name;
        case Kind::DuplicateConstraint: return "duplicate constraint " + name;
        case Kind::UnknownComponent: return "unknown component " + name;
        case Kind::InvalidConstraint: break;
    }
    return "invalid constraint " + name;
}

std::string MotifFileError::message() const {
    switch (kind) {
        case Kind::Io: return "functional specification I/O failed: " + text;
        case Kind::Json: return "invalid JSON functional specification: " + text;
        case Kind::Toml: return "invalid TOML functional specification: " + text;
        case Kind::UnsupportedSuffix: return "functional specifications must use a .toml or .json suffix";
        case Kind::InvalidSite: return "invalid atom site: " + text;
        case Kind::InvalidRole: return "invalid component role: " + text;
        case Kind::InvalidComparison: return "invalid comparison for metric " + text;
        case Kind::InvalidMotif: break;
    }
    return "invalid motif: " + motif.message();
}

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
                for (const AtomSite& s : c.atoms) out.push_back(&s);
            }
            return out;
        },
        value);
}

std::expected<AtomSite, MotifFileError> site(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) {
        return std::unexpected(error_of(Kind::InvalidSite, std::string(text)));
    }
    return AtomSite{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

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
    for (const AtomSite* s : constraint.constraint.sites()) {
        if (!components.contains(s->component)) {
            return std::unexpected(MotifError{MotifError::Kind::UnknownComponent, s->component});
        }
    }
    const bool valid = std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Constraint::Distance> || std::is_same_v<T, Constraint::Angle> ||
                          std::is_same_v<T, Constraint::Dihedral>) {
                return finite_target(c.target, c.tolerance);
            } else if constexpr (std::is_same_v<T, Constraint::Chirality>) {
                return true;
            } else if constexpr (std::is_same_v<T, Constraint::Planarity>) {
                return c.atoms.size() >= 3 && finite_non_negative(c.tolerance);
            } else if constexpr (std::is_same_v<T, Constraint::Coordination>) {
                return c.count <= c.partners.size() && finite_non_negative(c.max_distance);
            } else {
                return finite_non_negative(c.min_distance);
            }
        },
        constraint.constraint.value);
    if (!valid) return std::unexpected(MotifError{MotifError::Kind::InvalidConstraint, constraint.name});
    return {};
}

std::expected<MotifDefinition, MotifFileError> validate(Document document) {
    MotifDefinition out;
    // 1. Components, in name order.
    std::vector<std::pair<std::string, ComponentRule>> components;
    for (auto& [name, entry] : document.components) {
        const std::optional<ComponentRole> role = role_of(entry.role);
        if (!role) return std::unexpected(error_of(Kind::InvalidRole, std::move(entry.role)));
        ComponentRule rule;
        rule.role = *role;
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
        if (!out.motif.components.emplace(name, std::move(rule)).second) {
            MotifFileError error = error_of(Kind::InvalidMotif, {});
            error.motif = MotifError{MotifError::Kind::DuplicateComponent, name};
            return std::unexpected(std::move(error));
        }
    }
    std::set<std::string_view> names;
    for (const NamedConstraint& constraint : out.motif.constraints) {
        std::expected<void, MotifError> checked;
        if (!names.insert(constraint.name).second) {
            checked = std::unexpected(MotifError{MotifError::Kind::DuplicateConstraint, constraint.name});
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
    if (profile.id.empty() || profile.rules.empty()) {
        return std::unexpected(error_of(Kind::InvalidComparison, profile.id));
    }
    if (profile.missing == "fail") {
        out.profile.missing = MissingMetric::Fail;
    } else if (profile.missing == "indeterminate") {
        out.profile.missing = MissingMetric::Indeterminate;
    } else {
        return std::unexpected(error_of(Kind::InvalidComparison, "missing"));
    }
    out.profile.id = std::move(profile.id);
    // 5. Rules, in document order.
    for (const RuleDocument& rule : profile.rules) {
        std::optional<VerdictRule> valid = rule_of(rule);
        if (!valid) return std::unexpected(error_of(Kind::InvalidComparison, rule.metric));
        out.profile.rules.push_back(std::move(*valid));
    }
    return out;
}

}  // namespace korvalin::fx
