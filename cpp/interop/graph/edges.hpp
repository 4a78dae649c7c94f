#pragma once
// The edges of a graph build: bond edges, geometric (contact and radius)
// edges through the ordered pair search, k-nearest edges, and their
// orientation into the final ascending (source, target) list.

#include <cstdint>
#include <expected>
#include <vector>

#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "interop/graph/model.hpp"
#include "interop/graph/nodes.hpp"
#include "spatial/geometry/periodic.hpp"

namespace korvalin::interop::graph {

// The order code of an edge that was not made from a bond.
inline constexpr std::uint8_t kNoBondOrder = 255;

struct Edge {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    float distance_squared = 0.0f;
    std::uint8_t order = kNoBondOrder;
};

namespace edges {

// One edge per bond, in table order (atom level).
std::expected<std::vector<Edge>, GraphError> bonds(const core::Structure& structure, const Nodes& nodes,
                                                   const spatial::PeriodicBox* box);

// The node pairs within the cutoff, in ascending order; with `contacts`,
// without the pairs joined by a bond.
std::expected<std::vector<Edge>, GraphError> geometric(const core::Structure& structure, const Nodes& nodes,
                                                       spatial::SpatialBackend backend, const spatial::PeriodicBox* box,
                                                       bool contacts, float cutoff,
                                                       const core::ExecutionContext& context);

// Each positioned node's k nearest positioned nodes, by node, targets
// ascending.
std::expected<std::vector<Edge>, GraphError> nearest(const Nodes& nodes, std::uint64_t k,
                                                     spatial::SpatialBackend backend, const spatial::PeriodicBox* box,
                                                     const core::ExecutionContext& context);

// Directs the found edges and returns them in ascending (source, target)
// order without repeats. `sorted_pairs`: the found edges are ascending
// pairs with source < target (the pair search's order), which lets the
// orientation skip the general sort.
std::expected<std::vector<Edge>, GraphError> orient(std::vector<Edge> found, EdgeDirection direction,
                                                    std::size_t node_count, bool sorted_pairs);

}  // namespace edges
}  // namespace korvalin::interop::graph
