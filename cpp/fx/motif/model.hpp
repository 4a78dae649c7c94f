#pragma once
// The validated motif: components with their roles and atom names, named
// geometric constraints over typed atom sites, and the verdict profile; the
// errors of loading and validating a motif definition. Immutable once built;
// every later stage reads it.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "fx/config/document.hpp"

namespace korvalin::fx {

// One atom of one component, as "component.atom". Ordered by component, then
// atom, both in byte order.
struct AtomSite {
    std::string component;
    std::string atom;

    friend auto operator<=>(const AtomSite&, const AtomSite&) = default;
    friend bool operator==(const AtomSite&, const AtomSite&) = default;
};

enum class ComponentRole : std::uint8_t { Residue, Ligand, Cofactor, Metal };

struct ComponentRule {
    ComponentRole role = ComponentRole::Residue;
    std::set<std::string> component_ids;
    std::set<std::string> required_atoms;
    // One set per group of the document, in document order.
    std::vector<std::set<std::string>> equivalent_atoms;
};

// The records of the seven kinds (declared apart so that the variant below
// sees them complete).
namespace constraint_kind {

struct Distance {
    double target = 0.0;
    double tolerance = 0.0;
    AtomSite first;
    AtomSite second;
};
struct Angle {
    double target = 0.0;
    double tolerance = 0.0;
    std::array<AtomSite, 3> atoms;  // the second is the vertex
};
struct Dihedral {
    double target = 0.0;
    double tolerance = 0.0;
    std::array<AtomSite, 4> atoms;
};
struct Chirality {
    bool positive = false;  // the required sign of the signed volume
    std::array<AtomSite, 4> atoms;
};
struct Planarity {
    double tolerance = 0.0;
    std::vector<AtomSite> atoms;
};
struct Coordination {
    std::uint64_t count = 0;
    double max_distance = 0.0;
    AtomSite centre;
    std::vector<AtomSite> partners;
};
struct StericExclusion {
    double min_distance = 0.0;
    AtomSite first;
    AtomSite second;
};

}  // namespace constraint_kind

// A geometric condition over sites; angles in degrees, lengths in angstrom.
struct Constraint {
    using Distance = constraint_kind::Distance;
    using Angle = constraint_kind::Angle;
    using Dihedral = constraint_kind::Dihedral;
    using Chirality = constraint_kind::Chirality;
    using Planarity = constraint_kind::Planarity;
    using Coordination = constraint_kind::Coordination;
    using StericExclusion = constraint_kind::StericExclusion;

    std::variant<Distance, Angle, Dihedral, Chirality, Planarity, Coordination, StericExclusion> value;

    // The sites in measurement order: first, second; the atoms in order; the
    // centre, then the partners.
    std::vector<const AtomSite*> sites() const;
};

struct NamedConstraint {
    std::string name;
    Constraint constraint;
};

struct Motif {
    std::vector<NamedConstraint> constraints;  // document order
    std::map<std::string, ComponentRule> components;
};

enum class ComparisonKind : std::uint8_t { LessThan, AtMost, GreaterThan, AtLeast, Between };

// One bound, or for Between the lower `bound` and the `upper` one.
struct RuleComparison {
    ComparisonKind kind = ComparisonKind::AtMost;
    double bound = 0.0;
    double upper = 0.0;
};

struct VerdictRule {
    RuleComparison comparison;
    std::string metric;
};

enum class MissingMetric : std::uint8_t { Indeterminate, Fail };

struct Verdict;

struct VerdictProfile {
    std::vector<VerdictRule> rules;
    std::string id;
    MissingMetric missing = MissingMetric::Indeterminate;

    // The verdict of one mapping's metrics (fx/verdict/verdict.hpp).
    Verdict decide(const std::map<std::string, double>& metrics) const;
};

struct MotifDefinition {
    Motif motif;
    VerdictProfile profile;
};

struct MotifError {
    enum class Kind : std::uint8_t { DuplicateComponent, DuplicateConstraint, UnknownComponent, InvalidConstraint };
    Kind kind = Kind::InvalidConstraint;
    std::string name;
    // What is wrong with an invalid constraint ("tolerance -0.5 is negative"),
    // written after the name and a colon.
    std::string detail;

    // "duplicate constraint d1" and the like.
    std::string message() const;
};

struct MotifFileError {
    enum class Kind : std::uint8_t {
        Io,
        Json,
        Toml,
        UnsupportedSuffix,
        InvalidSite,
        InvalidRole,
        InvalidComparison,
        InvalidMotif,
    };
    Kind kind = Kind::Io;
    // The text after the fixed prefix (the reader's or system's description, a
    // site, a role word, a metric); unused by UnsupportedSuffix and InvalidMotif.
    std::string text;
    // For InvalidComparison, the word or value that is wrong, written after
    // the metric and a colon ("rule 2 names `d9`, which no constraint ...").
    std::string detail;
    MotifError motif;  // InvalidMotif
    // Io: the diagnostic of a read that passed the file limit or was
    // cancelled, which is raised as it is rather than as an I/O failure.
    std::optional<core::Diagnostic> bounds;

    // "invalid atom site: FE", "invalid motif: duplicate constraint d1", ...
    std::string message() const;
};

// "A.B.C" is the site (A, B.C); no full stop, or one first or last, fails
// with InvalidSite carrying the text as written.
std::expected<AtomSite, MotifFileError> site(std::string_view text);
std::expected<std::vector<AtomSite>, MotifFileError> site_list(std::span<const std::string> texts);

// Checks the sites' components and the kind's numbers.
std::expected<void, MotifError> validate_constraint(const NamedConstraint& constraint,
                                                    const std::map<std::string, ComponentRule>& components);

// The validated model, or the first error in the order components,
// constraints (sites), motif consistency, profile header, rules.
std::expected<MotifDefinition, MotifFileError> validate(Document document);

}  // namespace korvalin::fx
