// The graph request words and GraphError's texts.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/diagnostic/render.hpp"
#include "interop/graph/model.hpp"

namespace korvalin::interop::graph {
namespace {

// Translates request words into the graph enums, and build failures into texts, codes and
// diagnostics. Each word goes through parse(), which canonicalises it, scans a table and, on a
// miss, lists the table's words in the refusal; parse_feature() and EdgeKind::from_parts() add
// their own rules on top. column_name() gives the column names that GraphError stores, and the
// remedy functions compare against those spellings, so a renamed column must change in both
// places. to_diagnostic() joins message(), code() and a remedy where one exists, except for
// spatial errors, which supply their own diagnostic.
template <class T, std::size_t N>
std::expected<T, core::contract::PolicyParseError> parse(std::string_view field, std::string_view word,
                                                         const std::array<std::pair<std::string_view, T>, N>& table) {
    const std::string canonical = core::contract::canonical(word);
    for (const auto& [text, value] : table) {
        if (canonical == text) return value;
    }
    std::string expected;
    for (const auto& [text, value] : table) {
        if (!expected.empty()) expected += ", ";
        expected += text;
    }
    return std::unexpected(core::contract::PolicyParseError(field, word, expected));
}

// Keys are written with hyphens because parse() compares them with the canonical word, in which
// "_" has become "-". Their order is the order a refusal lists them in, here "atoms, residues".
constexpr std::array<std::pair<std::string_view, NodeLevel>, 2> kNodeLevels{{
    {"atoms", NodeLevel::Atoms},
    {"residues", NodeLevel::Residues},
}};
// Gives the kind alone; EdgeKind::from_parts() then checks which parameters came with it. So
// "k_nearest" matches "k-nearest" here but still needs a neighbour count.
constexpr std::array<std::pair<std::string_view, EdgeKind::Kind>, 4> kEdgeKinds{{
    {"bonds", EdgeKind::Kind::Bonds},
    {"contacts", EdgeKind::Kind::Contacts},
    {"radius", EdgeKind::Kind::Radius},
    {"k-nearest", EdgeKind::Kind::KNearest},
}};
constexpr std::array<std::pair<std::string_view, EdgeDirection>, 3> kDirections{{
    {"undirected", EdgeDirection::Undirected},
    {"symmetric", EdgeDirection::Symmetric},
    {"directed", EdgeDirection::Directed},
}};
// Entries pair a word with its value, so their order affects nothing but the refusal list.
constexpr std::array<std::pair<std::string_view, NodeFeature>, 9> kNodeFeatures{{
    {"element", NodeFeature::Element},
    {"formal-charge", NodeFeature::FormalCharge},
    {"partial-charge", NodeFeature::PartialCharge},
    {"b-factor", NodeFeature::BFactor},
    {"occupancy", NodeFeature::Occupancy},
    {"atom-count", NodeFeature::AtomCount},
    {"position-x", NodeFeature::PositionX},
    {"position-y", NodeFeature::PositionY},
    {"position-z", NodeFeature::PositionZ},
}};
constexpr std::array<std::pair<std::string_view, EdgeFeature>, 2> kEdgeFeatures{{
    {"distance", EdgeFeature::Distance},
    {"bond-order", EdgeFeature::BondOrder},
}};

// Indexed by the numeric value of NodeFeature, so the order must follow the enum: PositionX is 6
// and finds "position_x". A reordered or new enumerator needs the same change here.
constexpr std::array<std::string_view, 9> kNodeColumns{"element",    "formal_charge", "partial_charge",
                                                       "b_factor",   "occupancy",     "atom_count",
                                                       "position_x", "position_y",    "position_z"};
// Follows the order of EdgeFeature in the same way: Distance is 0 and BondOrder is 1.
constexpr std::array<std::string_view, 2> kEdgeColumns{"distance", "bond_order"};

}  // namespace

std::expected<NodeLevel, core::contract::PolicyParseError> parse_node_level(std::string_view word) {
    // The first argument names the option in a refusal and plays no part in matching.
    return parse("nodes", word, kNodeLevels);
}
std::expected<EdgeDirection, core::contract::PolicyParseError> parse_edge_direction(std::string_view word) {
    return parse("direction", word, kDirections);
}
// Feature words are listed as the API spells them, with underscores (each is
// also the name of its column).
template <class Feature>
std::expected<Feature, core::contract::PolicyParseError> parse_feature(const char* field, std::string_view word,
                                                                       const auto& table) {
    auto parsed = parse(field, word, table);
    if (parsed) return parsed;
    // Changes a copy of the list that parse() built, not the tables, whose keys must keep their
    // hyphens. "element, formal-charge" turns into "element, formal_charge"; the separators hold
    // no hyphen and stay as they are.
    std::string expected = parsed.error().expected;
    std::replace(expected.begin(), expected.end(), '-', '_');
    return std::unexpected(core::contract::PolicyParseError(field, word, expected));
}

std::expected<NodeFeature, core::contract::PolicyParseError> parse_node_feature(std::string_view word) {
    // The feature type appears only in the return type, so it cannot be deduced and is given
    // explicitly.
    return parse_feature<NodeFeature>("node_feature", word, kNodeFeatures);
}
std::expected<EdgeFeature, core::contract::PolicyParseError> parse_edge_feature(std::string_view word) {
    return parse_feature<EdgeFeature>("edge_feature", word, kEdgeFeatures);
}

std::expected<EdgeKind, core::contract::PolicyParseError> EdgeKind::from_parts(std::string_view word,
                                                                               std::optional<float> cutoff,
                                                                               std::optional<std::uint64_t> neighbors) {
    // The word is judged before its parameters, so an unknown word is reported as such whatever
    // comes with it.
    auto kind = parse("edges", word, kEdgeKinds);
    if (!kind) return std::unexpected(kind.error());
    // Presence alone counts here. A cutoff of 0 or a neighbour count of 0 is accepted and refused
    // later by graph().
    const bool has_cutoff = cutoff.has_value();
    const bool has_neighbors = neighbors.has_value();
    switch (*kind) {
        case Kind::Bonds:
            // A parameter the kind does not use is refused instead of ignored.
            if (has_cutoff || has_neighbors) {
                return std::unexpected(
                    core::contract::PolicyParseError("edges", word, "bonds, which takes no cutoff or neighbors"));
            }
            // cutoff and k keep their defaults of 0, so two bond requests compare equal under the
            // defaulted operator==.
            return EdgeKind{Kind::Bonds};
        case Kind::Contacts:
        case Kind::Radius:
            if (!has_cutoff || has_neighbors) {
                return std::unexpected(core::contract::PolicyParseError("edges", word,
                                                                        *kind == Kind::Contacts
                                                                            ? "contacts with a cutoff and no neighbors"
                                                                            : "radius with a cutoff and no neighbors"));
            }
            // Contacts and radius share this branch, so the parsed kind is passed on to keep them
            // apart.
            return EdgeKind{*kind, *cutoff};
        case Kind::KNearest:
            if (!has_neighbors || has_cutoff) {
                return std::unexpected(
                    core::contract::PolicyParseError("edges", word, "k-nearest with neighbors and no cutoff"));
            }
            // The 0.0f fills the unused cutoff, since members are set by position and k is the
            // third.
            return EdgeKind{Kind::KNearest, 0.0f, *neighbors};
    }
    return std::unexpected(core::contract::PolicyParseError("edges", word, "bonds, contacts, radius, k-nearest"));
}

// The returned view points at a string literal, so a GraphError can keep it in name after the call
// without owning any text. The argument must be a declared enumerator, as the index is not
// checked.
std::string_view column_name(NodeFeature feature) noexcept { return kNodeColumns[static_cast<std::size_t>(feature)]; }
std::string_view column_name(EdgeFeature feature) noexcept { return kEdgeColumns[static_cast<std::size_t>(feature)]; }

std::string GraphError::message() const {
    switch (kind) {
        case Kind::InvalidParameter: return "invalid graph construction parameter";
        case Kind::UnsupportedFeature:
            return "feature " + std::string(name) + " is unsupported for this graph configuration";
        // absent("bonds", 0) reads "feature bonds is absent at row 0". For a matrix value the row
        // is a node or an edge number, depending on which matrix was being filled.
        case Kind::AbsentFeature: return "feature " + std::string(name) + " is absent at row " + std::to_string(row);
        case Kind::InvalidPeriodicCell: return "periodic graph export requires a valid unit cell";
        case Kind::NoDenseCoordinates: return "graph export requires one dense coordinate model";
        case Kind::Spatial: return spatial.message();
        case Kind::IndexOverflow: return "graph index exceeds signed 64-bit tensor limits";
        case Kind::CapacityExceeded: return "graph tensor dimensions or allocation exceed host limits";
    }
    return {};
}

std::uint16_t GraphError::code() const noexcept {
    switch (kind) {
        case Kind::InvalidParameter: return 5101;
        case Kind::UnsupportedFeature:
        // A refused and a missing feature share one code; the message and the remedy tell them
        // apart.
        case Kind::AbsentFeature: return 6103;
        case Kind::InvalidPeriodicCell: return 5004;
        case Kind::NoDenseCoordinates: return 5102;
        case Kind::Spatial: return spatial.code();
        case Kind::IndexOverflow: return 1903;
        case Kind::CapacityExceeded: return 7001;
    }
    // A kind outside the enum gets the same code as InvalidParameter.
    return 5101;
}

namespace {

// The remedy of a feature the structure lacks, by feature (E6103's hint is
// about unimplemented combinations).
std::string absent_remedy(std::string_view name) {
    // Shared ending of the hints for features that options.missing can fill.
    constexpr std::string_view fill = "give missing= a value to fill in, or leave the feature out";
    // Names arrive as column_name() spells them, with underscores, not as the hyphenated table
    // keys.
    if (name == "formal_charge") {
        return "the structure records no formal charge here (a PDB file rarely states one): read a format that "
               "states charges (MOL, SDF, MOL2, or mmCIF with pdbx_formal_charge) or annotate the structure with a "
               "component dictionary (korvalin.chemistry.annotate); otherwise " +
               std::string(fill);
    }
    if (name == "partial_charge") {
        return "the structure records no partial charge here (PQR and MOL2 files state one): " + std::string(fill);
    }
    if (name == "b_factor" || name == "occupancy") {
        return "the file records no " + std::string(name == "b_factor" ? "B-factor" : "occupancy") +
               " here: " + std::string(fill);
    }
    // "bonds" is not a column but the name that bonds() and geometric() give a missing table.
    // options.missing cannot stand in for a table, so the fill advice is left out.
    if (name == "bonds") {
        return "the structure has no bonds: read it with bond perception (the default), or call "
               "Structure.infer_bonds() first";
    }
    // Serves the element, position, distance and bond_order columns.
    return "the structure has no value of this feature here: " + std::string(fill);
}

// The remedy of a feature the request cannot have: each goes with one kind
// of node or edge, and is named once.
std::string unsupported_remedy(std::string_view name) {
    // These three can be refused for a repeat or for the wrong level or edge kind, and GraphError
    // does not record which, so each hint covers both.
    if (name == "bond_order") return "ask for bond_order with edges=\"bonds\" only, and name each feature once";
    if (name == "atom_count") return "ask for atom_count with nodes=\"residues\" only, and name each feature once";
    if (name == "element") return "ask for element with nodes=\"atoms\" only, and name each feature once";
    return "name each feature once";
}

}  // namespace

core::Diagnostic GraphError::to_diagnostic() const {
    // Returned before anything is added, so a spatial error keeps its own code and context.
    if (kind == Kind::Spatial) return spatial.to_diagnostic();
    core::Diagnostic d = core::Diagnostic(core::Code::error(code())).with_message(message());
    // The results of the with_context() calls are dropped, so the remedy has to be added to d in
    // place. An error has one kind, so at most one of the three remedies is attached.
    if (kind == Kind::AbsentFeature) d.with_context(core::kRemedyLabel, absent_remedy(name));
    if (kind == Kind::UnsupportedFeature) d.with_context(core::kRemedyLabel, unsupported_remedy(name));
    if (kind == Kind::NoDenseCoordinates) {
        d.with_context(core::kRemedyLabel,
                       "choose one model with model=, or make a graph of each model of a ragged ensemble "
                       "(Structure.ragged_models)");
    }
    return d;
}

}  // namespace korvalin::interop::graph
