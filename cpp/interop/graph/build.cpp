// The graph build driver, the feature matrices and the edge index.
#include "interop/graph/build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/graph/edges.hpp"
#include "interop/graph/nodes.hpp"

namespace korvalin::interop::graph {
namespace {

// Turns one structure and a request into a Graph. graph() first checks the request on its own,
// then builds the nodes and the optional periodic box, runs the edge finder for the requested kind
// and passes its list to edges::orient(). The final node and edge order fixes the rows of both
// feature matrices and the layout of the edge index, so orientation must come before any of them
// is filled. Feature values travel as optional doubles: an empty one goes to settle(), which fills
// or refuses it, while a GraphError ends the build at once.
template <class Feature>
std::optional<GraphError> first_repeat(const std::vector<Feature>& features) {
    for (std::size_t i = 0; i < features.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (features[j] == features[i]) return GraphError::unsupported(column_name(features[i]));
        }
    }
    return std::nullopt;
}

template <class T>
bool has(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The missing-value rule: a present, finite value is stored; otherwise the
// fill value, when there is a finite one.
template <class Feature>
std::expected<float, GraphError> settle(std::optional<double> value, Feature feature, std::uint64_t row,
                                        const std::optional<float>& missing) {
    if (value) {
        // Finiteness is tested after narrowing, so a double beyond float range, such as 1e39,
        // becomes infinite and counts as missing, just as NaN does.
        const auto narrowed = static_cast<float>(*value);
        if (std::isfinite(narrowed)) return narrowed;
    }
    if (!missing) return std::unexpected(GraphError::absent(column_name(feature), row));
    // Reached only when a value is missing and a fill exists, so a non-finite fill gives
    // invalid_parameter() at its first use rather than up front.
    if (!std::isfinite(*missing)) return std::unexpected(GraphError::invalid_parameter());
    return *missing;
}

template <class Feature>
std::expected<FeatureMatrix<Feature>, GraphError> reserve_matrix(std::uint64_t rows,
                                                                 const std::vector<Feature>& features) {
    FeatureMatrix<Feature> matrix;
    matrix.rows = rows;
    // With no features the matrix still reports its row count, with zero columns and no values.
    matrix.columns = features.size();
    matrix.features = features;
    // Division tests the product before it is formed, as rows * columns would wrap silently in 64
    // bits; the zero test keeps the division defined. For 3 columns the largest accepted row count
    // is 6148914691236517205.
    if (matrix.columns != 0 && rows > std::numeric_limits<std::uint64_t>::max() / matrix.columns) {
        return std::unexpected(GraphError::capacity_exceeded());
    }
    try {
        // Sets capacity alone; the caller appends the values in row order. A count above the
        // vector's max_size() throws length_error rather than bad_alloc, hence both handlers.
        matrix.values.reserve(rows * matrix.columns);
    } catch (const std::bad_alloc&) {
        return std::unexpected(GraphError::capacity_exceeded());
    } catch (const std::length_error&) {
        return std::unexpected(GraphError::capacity_exceeded());
    }
    return matrix;
}

// Sum of an integer ("formalcharge") or real ("charge") annotation over a
// node's atoms.
std::optional<double> annotation_sum(const core::StructureData& data, std::string_view name, bool integer,
                                     std::pair<std::uint32_t, std::uint32_t> atoms) {
    // An absent annotation is tested before an empty atom range, so a node without atoms sums to 0
    // only if the annotation exists.
    const core::AtomAnnotation* annotation = data.annotations.get(name);
    if (annotation == nullptr) return std::nullopt;
    if (atoms.first >= atoms.second) return 0.0;
    double sum = 0.0;
    if (integer) {
        const auto* column = annotation->get_if<core::AnnotationColumn<std::int64_t>>();
        if (column == nullptr) return std::nullopt;
        for (std::uint32_t a = atoms.first; a < atoms.second; ++a) {
            auto value = column->value(a);
            // One atom without a value voids the whole sum: charges 1, none and -1 give no value
            // rather than 0.
            if (!value) return std::nullopt;
            sum += static_cast<double>(*value);
        }
    } else {
        const auto* column = annotation->get_if<core::AnnotationColumn<double>>();
        if (column == nullptr) return std::nullopt;
        for (std::uint32_t a = atoms.first; a < atoms.second; ++a) {
            auto value = column->value(a);
            if (!value) return std::nullopt;
            sum += *value;
        }
    }
    return sum;
}

// Mean B-factor or occupancy of a node's atoms.
std::expected<std::optional<double>, GraphError> atom_mean(const core::StructureData& data, bool b_factor,
                                                           std::pair<std::uint32_t, std::uint32_t> atoms) {
    const std::uint32_t atom_count = data.atom_count();
    // A structure without chunks gives an error, which ends the build even if a fill value is set,
    // unlike the empty optionals below.
    if (data.chunks.size() == 0) return std::unexpected(GraphError::index_overflow());
    // An empty range has no mean, where annotation_sum() gives 0; leaving here also keeps the
    // final division away from zero.
    if (atoms.first >= atoms.second) return std::optional<double>{};
    double sum = 0.0;
    for (std::uint32_t a = atoms.first; a < atoms.second; ++a) {
        if (a >= atom_count) return std::unexpected(GraphError::index_overflow());
        const core::AtomRef atom(data, core::AtomIndex(a));
        const auto value = b_factor ? atom.b_factor() : atom.occupancy();
        if (!value) return std::optional<double>{};
        sum += *value;
    }
    // Testing the sum covers any NaN or infinite atom value met in the loop. In the normal case
    // atoms 4 to 7, end excluded, with 10, 20 and 30 give 60 / 3 = 20.
    if (!std::isfinite(sum)) return std::optional<double>{};
    return std::optional<double>(sum / static_cast<double>(atoms.second - atoms.first));
}

// The two layers of the result differ in effect: an unexpected GraphError stops graph(), while an
// empty optional is passed to settle(), where options.missing may replace it. annotation_sum() has
// no error layer, so its optional is wrapped on return.
std::expected<std::optional<double>, GraphError> node_value(const core::StructureData& data, const Nodes& nodes,
                                                            std::size_t node, NodeFeature feature) {
    const auto atoms = nodes.atoms[node];
    const bool valid = nodes.valid[node] != 0;
    switch (feature) {
        case NodeFeature::Element: {
            // Reads the first atom alone, which suffices because graph() refuses Element for
            // residue nodes.
            const auto element = core::AtomRef(data, core::AtomIndex(atoms.first)).element();
            if (!element) return std::optional<double>{};
            return std::optional<double>(element->atomic_number());
        }
        case NodeFeature::FormalCharge: return annotation_sum(data, "formalcharge", true, atoms);
        case NodeFeature::PartialCharge: return annotation_sum(data, "charge", false, atoms);
        case NodeFeature::BFactor: return atom_mean(data, true, atoms);
        case NodeFeature::Occupancy: return atom_mean(data, false, atoms);
        case NodeFeature::AtomCount: return std::optional<double>(atoms.second - atoms.first);
        case NodeFeature::PositionX:
        case NodeFeature::PositionY:
        case NodeFeature::PositionZ: {
            if (!valid) return std::optional<double>{};
            // Relies on PositionX, PositionY and PositionZ being consecutive enumerators in that
            // order: PositionZ is 8 and PositionX is 6, giving axis 2. A new enumerator between
            // them would shift the axis.
            const auto axis = static_cast<std::size_t>(feature) - static_cast<std::size_t>(NodeFeature::PositionX);
            return std::optional<double>(nodes.positions[node][axis]);
        }
    }
    return std::optional<double>{};
}

std::optional<double> bond_order_value(std::uint8_t code) {
    // The codes are not the orders: code 1 gives 2.0, code 4 gives 1.5 and code 5 gives 1.0 again.
    // Other codes, kNoBondOrder (255) among them, have no value and are left to settle().
    switch (code) {
        case 0: return 1.0;
        case 1: return 2.0;
        case 2: return 3.0;
        case 3: return 4.0;
        case 4: return 1.5;
        case 5: return 1.0;
        default: return std::nullopt;
    }
}

}  // namespace

// The step order decides which error a caller sees when several apply; a repeated feature, for
// example, is reported before a bad cutoff. No partial graph is handed back: out is returned after
// the last step succeeds.
std::expected<Graph, GraphError> graph(const core::Structure& structure, const GraphOptions& options,
                                       const core::ExecutionContext& context) {
    using Kind = EdgeKind::Kind;
    // 1-4: the request on its own.
    if (auto repeat = first_repeat(options.node_features)) return std::unexpected(*repeat);
    if (auto repeat = first_repeat(options.edge_features)) return std::unexpected(*repeat);
    const Kind kind = options.edges.kind;
    if (kind == Kind::Contacts || kind == Kind::Radius) {
        const float cutoff = options.edges.cutoff;
        // Zero, negative, NaN and infinite cutoffs are refused. The cutoff is not looked at for
        // bonds and k-nearest, which do not use it.
        if (!std::isfinite(cutoff) || !(cutoff > 0.0f)) return std::unexpected(GraphError::invalid_parameter());
    }
    if (kind == Kind::KNearest && options.edges.k == 0) return std::unexpected(GraphError::invalid_parameter());
    const bool atom_level = options.nodes == NodeLevel::Atoms;
    if (atom_level && has(options.node_features, NodeFeature::AtomCount)) {
        return std::unexpected(GraphError::unsupported("atom_count"));
    }
    if (!atom_level && has(options.node_features, NodeFeature::Element)) {
        return std::unexpected(GraphError::unsupported("element"));
    }
    // Order codes are set by edges::bonds() alone; the other finders write kNoBondOrder.
    if (kind != Kind::Bonds && has(options.edge_features, EdgeFeature::BondOrder)) {
        return std::unexpected(GraphError::unsupported("bond_order"));
    }

    // 5-6: nodes and the periodic box.
    auto nodes = build_nodes(structure, options.nodes);
    if (!nodes) return std::unexpected(nodes.error());
    std::optional<spatial::PeriodicBox> box;
    if (options.periodic) {
        const auto& cell = structure->cell;
        if (!cell || cell->is_placeholder()) return std::unexpected(GraphError::invalid_periodic_cell());
        auto made = spatial::PeriodicBox::from_cell(cell->a, cell->b, cell->c, cell->alpha, cell->beta, cell->gamma);
        if (!made) return std::unexpected(GraphError::invalid_periodic_cell());
        box = *made;
    }
    // Null stands for a non-periodic request. The pointer refers to the local box, which lives
    // until graph() returns and so outlasts the edge search.
    const spatial::PeriodicBox* box_ptr = box ? &*box : nullptr;

    // 7: edges by kind.
    std::expected<std::vector<Edge>, GraphError> found;
    switch (kind) {
        case Kind::Bonds:
            // edges::bonds() uses atom indices as node indices, which does not hold for residue
            // nodes.
            if (!atom_level) return std::unexpected(GraphError::unsupported("bond_edges_for_residues"));
            found = edges::bonds(structure, *nodes, box_ptr);
            break;
        case Kind::Contacts:
        case Kind::Radius:
            found = edges::geometric(structure, *nodes, options.backend, box_ptr, kind == Kind::Contacts,
                                     options.edges.cutoff, context);
            break;
        case Kind::KNearest: found = edges::nearest(*nodes, options.edges.k, options.backend, box_ptr, context); break;
    }
    if (!found) return std::unexpected(found.error());

    // 8-9: orientation, order and repeats.
    if (options.direction == EdgeDirection::Directed && kind != Kind::KNearest) {
        // A k-nearest relation can hold one way only, node 3 naming node 1 but not the reverse; a
        // bond or a distance within the cutoff has no such direction.
        return std::unexpected(GraphError::unsupported("directed_non_knn_edges"));
    }
    // Bonds come in table order and a k-nearest edge may have source > target, so neither can
    // claim the pair search's order. A wrong true here would make orient() return an unsorted
    // undirected list.
    const bool sorted_pairs = kind == Kind::Contacts || kind == Kind::Radius;
    auto oriented = edges::orient(std::move(*found), options.direction, nodes->size(), sorted_pairs);
    if (!oriented) return std::unexpected(oriented.error());
    const std::vector<Edge>& list = *oriented;

    Graph out;
    out.node_count = nodes->size();
    // Counted after orientation, so 3 contact pairs give 6 edges under Symmetric.
    out.edge_count = list.size();

    // 10: node features.
    auto node_matrix = reserve_matrix(out.node_count, options.node_features);
    if (!node_matrix) return std::unexpected(node_matrix.error());
    const core::StructureData& data = structure.data();
    if (!options.node_features.empty()) {
        // Nodes outside and features inside give row-major order: with 2 features, feature 1 of
        // node 3 lands at 3 * 2 + 1 = 7. The node number is also the row that an absent-value
        // error names.
        for (std::size_t node = 0; node < nodes->size(); ++node) {
            for (NodeFeature feature : options.node_features) {
                auto value = node_value(data, *nodes, node, feature);
                if (!value) return std::unexpected(value.error());
                auto stored = settle(*value, feature, node, options.missing);
                if (!stored) return std::unexpected(stored.error());
                node_matrix->values.push_back(*stored);
            }
        }
    }
    out.node_features = std::move(*node_matrix);

    // 11: edge features.
    auto edge_matrix = reserve_matrix(out.edge_count, options.edge_features);
    if (!edge_matrix) return std::unexpected(edge_matrix.error());
    if (!options.edge_features.empty()) {
        for (std::size_t e = 0; e < list.size(); ++e) {
            for (EdgeFeature feature : options.edge_features) {
                const std::optional<double> value = feature == EdgeFeature::Distance
                                                        ? std::optional<double>(std::sqrt(list[e].distance_squared))
                                                        : bond_order_value(list[e].order);
                auto stored = settle(value, feature, e, options.missing);
                if (!stored) return std::unexpected(stored.error());
                edge_matrix->values.push_back(*stored);
            }
        }
    }
    out.edge_features = std::move(*edge_matrix);

    // 12: the edge index, all sources then all targets.
    try {
        // Edges (0,1), (0,2) and (1,2) are stored as 0 0 1 1 2 2, so the entries at e and e +
        // edge_count belong together.
        out.edge_index.resize(2 * list.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(GraphError::capacity_exceeded());
    } catch (const std::length_error&) {
        return std::unexpected(GraphError::capacity_exceeded());
    }
    // Taken after resize(), which may move the storage.
    std::int64_t* sources = out.edge_index.data();
    std::int64_t* targets = sources + list.size();
    for (std::size_t e = 0; e < list.size(); ++e) {
        sources[e] = list[e].source;
        targets[e] = list[e].target;
    }
    return out;
}

}  // namespace korvalin::interop::graph
