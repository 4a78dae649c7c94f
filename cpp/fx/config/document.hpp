#pragma once
// A motif definition document as read from TOML or JSON: every value as
// written, nothing checked beyond its type. Validation turns it into the
// motif model (fx/motif/model.hpp).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/execution/cancellation.hpp"

namespace korvalin::fx {

struct MotifFileError;

// One entry of `components`; an absent key is the empty value.
struct ComponentDocument {
    std::string role;
    std::vector<std::string> component_ids;
    std::vector<std::string> required_atoms;
    std::vector<std::vector<std::string>> equivalent_atoms;
};

// The records of the seven kinds (declared apart so that the variant below
// sees them complete).
namespace constraint_document {

struct Distance {
    std::string name;
    std::string first;
    std::string second;
    double target = 0.0;
    double tolerance = 0.0;
};
struct Angle {
    std::string name;
    std::array<std::string, 3> atoms;
    double target = 0.0;
    double tolerance = 0.0;
};
struct Dihedral {
    std::string name;
    std::array<std::string, 4> atoms;
    double target = 0.0;
    double tolerance = 0.0;
};
struct Chirality {
    std::string name;
    std::array<std::string, 4> atoms;
    bool positive = false;
};
struct Planarity {
    std::string name;
    std::vector<std::string> atoms;
    double tolerance = 0.0;
};
struct Coordination {
    std::string name;
    std::string centre;
    std::vector<std::string> partners;
    std::uint64_t count = 0;
    double max_distance = 0.0;
};
struct StericExclusion {
    std::string name;
    std::string first;
    std::string second;
    double min_distance = 0.0;
};

}  // namespace constraint_document

// One entry of `constraints`, selected by its `kind` word.
struct ConstraintDocument {
    using Distance = constraint_document::Distance;
    using Angle = constraint_document::Angle;
    using Dihedral = constraint_document::Dihedral;
    using Chirality = constraint_document::Chirality;
    using Planarity = constraint_document::Planarity;
    using Coordination = constraint_document::Coordination;
    using StericExclusion = constraint_document::StericExclusion;

    std::variant<Distance, Angle, Dihedral, Chirality, Planarity, Coordination, StericExclusion> value;
};

struct RuleDocument {
    std::string metric;
    std::string comparison;
    std::vector<double> values;
};

struct ProfileDocument {
    std::string id;
    std::string missing;
    std::vector<RuleDocument> rules;
};

struct Document {
    // Ordered by component name in byte order, whatever the file's order.
    std::map<std::string, ComponentDocument> components;
    std::vector<ConstraintDocument> constraints;
    ProfileDocument profile;
};

// The document of a TOML or JSON text, or the reader's description of the
// first fault (with its line and column where known).
std::expected<Document, std::string> read_toml_document(std::string_view text);
std::expected<Document, std::string> read_json_document(std::string_view text);

// The largest motif file read: a document is a few kilobytes of text, and
// a larger file (or an endless device) is refused once it passes this.
inline constexpr std::uint64_t kMaxMotifFileBytes = 64 * 1024 * 1024;

// Reads the file whole (at most kMaxMotifFileBytes; a FIFO's wait ends with
// `cancellation`), picks the format by its suffix (.toml or .json, ASCII case
// ignored) and reads the document; fails with the load forms of
// MotifFileError (Io, UnsupportedSuffix, Toml, Json).
std::expected<Document, MotifFileError> load_motif_file(const std::filesystem::path& path,
                                                        const core::CancellationToken& cancellation);
std::expected<Document, MotifFileError> load_motif_file(const std::filesystem::path& path);

}  // namespace korvalin::fx
