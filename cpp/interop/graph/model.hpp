#pragma once
// The request words of a molecular graph (node level, edge kind, direction,
// node and edge features), the request record the builder consumes, the
// built graph, and GraphError, the one failure of a build.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract/vocabulary.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::interop::graph {

// What one node stands for.
enum class NodeLevel : std::uint8_t { Atoms, Residues };

// How each found pair becomes directed edges.
enum class EdgeDirection : std::uint8_t { Undirected, Symmetric, Directed };

// One column of the node feature matrix.
enum class NodeFeature : std::uint8_t {
    Element,
    FormalCharge,
    PartialCharge,
    BFactor,
    Occupancy,
    AtomCount,
    PositionX,
    PositionY,
    PositionZ,
};

// One column of the edge feature matrix.
enum class EdgeFeature : std::uint8_t { Distance, BondOrder };

// How edges are found, with the parameter of the kind (cutoff in angstrom for
// contacts and radius, k for k-nearest).
struct EdgeKind {
    enum class Kind : std::uint8_t { Bonds, Contacts, Radius, KNearest };
    Kind kind = Kind::Bonds;
    float cutoff = 0.0f;
    std::uint64_t k = 0;

    // The edge word with the presence of its parameters; their values are
    // checked by the build.
    static std::expected<EdgeKind, core::contract::PolicyParseError> from_parts(std::string_view word,
                                                                                std::optional<float> cutoff,
                                                                                std::optional<std::uint64_t> neighbors);
    friend bool operator==(const EdgeKind&, const EdgeKind&) = default;
};

// Word parsers: "_" reads as "-", otherwise exact (no case folding, no
// trimming); a refusal names the option and lists the accepted words.
std::expected<NodeLevel, core::contract::PolicyParseError> parse_node_level(std::string_view word);
std::expected<EdgeDirection, core::contract::PolicyParseError> parse_edge_direction(std::string_view word);
std::expected<NodeFeature, core::contract::PolicyParseError> parse_node_feature(std::string_view word);
std::expected<EdgeFeature, core::contract::PolicyParseError> parse_edge_feature(std::string_view word);

// Column names: the word with "-" replaced by "_", such as "b_factor".
std::string_view column_name(NodeFeature feature) noexcept;
std::string_view column_name(EdgeFeature feature) noexcept;

// The request of one build.
struct GraphOptions {
    NodeLevel nodes = NodeLevel::Atoms;
    EdgeKind edges{};
    EdgeDirection direction = EdgeDirection::Undirected;
    std::vector<NodeFeature> node_features;
    std::vector<EdgeFeature> edge_features;
    // Written in place of a value that cannot be computed; none refuses.
    std::optional<float> missing;
    // Minimum-image distances through the structure's unit cell.
    bool periodic = false;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
};

// The failure of one build.
struct GraphError {
    enum class Kind : std::uint8_t {
        InvalidParameter,
        UnsupportedFeature,
        AbsentFeature,
        InvalidPeriodicCell,
        NoDenseCoordinates,
        Spatial,
        IndexOverflow,
        CapacityExceeded,
    };
    Kind kind = Kind::InvalidParameter;
    std::string_view name;  // UnsupportedFeature, AbsentFeature (static text)
    std::uint64_t row = 0;  // AbsentFeature
    spatial::SpatialError spatial{};

    static GraphError make(Kind kind, std::string_view name = {}, std::uint64_t row = 0) {
        GraphError e;
        e.kind = kind;
        e.name = name;
        e.row = row;
        return e;
    }
    static GraphError invalid_parameter() { return make(Kind::InvalidParameter); }
    static GraphError unsupported(std::string_view name) { return make(Kind::UnsupportedFeature, name); }
    static GraphError absent(std::string_view name, std::uint64_t row) { return make(Kind::AbsentFeature, name, row); }
    static GraphError invalid_periodic_cell() { return make(Kind::InvalidPeriodicCell); }
    static GraphError no_dense_coordinates() { return make(Kind::NoDenseCoordinates); }
    static GraphError from_spatial(spatial::SpatialError error) {
        GraphError e = make(Kind::Spatial);
        e.spatial = error;
        return e;
    }
    static GraphError index_overflow() { return make(Kind::IndexOverflow); }
    static GraphError capacity_exceeded() { return make(Kind::CapacityExceeded); }

    // "feature bond_order is absent at row 3", ...
    std::string message() const;
    // 5101, 6103, 5004, 5102, 1903, 7001, or the spatial error's code.
    std::uint16_t code() const noexcept;
    // The code with the message as explicit text.
    core::Diagnostic to_diagnostic() const;
};

// Row-major 32-bit values, one row per node or edge, one column per
// requested feature in request order.
template <class Feature>
struct FeatureMatrix {
    std::vector<float> values;
    std::vector<Feature> features;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
};

// A built graph: edges in ascending (source, target) order, edge_index all
// sources then all targets.
struct Graph {
    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
    std::vector<std::int64_t> edge_index;
    FeatureMatrix<NodeFeature> node_features;
    FeatureMatrix<EdgeFeature> edge_features;
};

}  // namespace korvalin::interop::graph
