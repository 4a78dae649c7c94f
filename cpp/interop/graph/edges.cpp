// Bond, geometric and k-nearest edges, and their orientation.
#include "interop/graph/edges.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "core/selection/atom_selection.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/finite.hpp"
#include "spatial/queries/knn.hpp"
#include "spatial/queries/search.hpp"

namespace korvalin::interop::graph::edges {
namespace {

// Finds edges in one of three ways and brings them into the order a Graph promises. graph() calls
// one of bonds(), geometric() and nearest() per build, then gives the result to orient(), which
// sets directions, sorts with by_key and merges repeats. A finder that fails returns an error
// rather than a partial list. Endpoints must be below the node count, because orient() uses them
// as array indices without a check.
bool by_key(const Edge& a, const Edge& b) noexcept {
    return a.source != b.source ? a.source < b.source : a.target < b.target;
}

}  // namespace

std::expected<std::vector<Edge>, GraphError> bonds(const core::Structure& structure, const Nodes& nodes,
                                                   const spatial::PeriodicBox* box) {
    const core::BondTable& table = structure->bonds;
    // A missing table concerns no particular row, so the error reports row 0.
    if (!table.available()) return std::unexpected(GraphError::absent("bonds", 0));
    // The shortest column bounds the loop, so no column is read past its end.
    const std::size_t rows = std::min({table.atom_a().size(), table.atom_b().size(), table.order().size()});
    std::vector<Edge> out;
    out.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint32_t a = table.atom_a()[i].value();
        const std::uint32_t b = table.atom_b()[i].value();
        // Atom indices serve as node indices here. One index out of range fails the whole call,
        // which also upholds the bound orient() depends on.
        if (a >= nodes.size() || b >= nodes.size()) return std::unexpected(GraphError::index_overflow());
        const auto& p = nodes.positions[a];
        const auto& q = nodes.positions[b];
        // No finiteness test is made: a NaN distance travels on and counts as missing in settle()
        // if distance is a requested feature.
        const float d2 = spatial::pair_distance_squared(box, p, q);
        out.push_back(Edge{a, b, d2, static_cast<std::uint8_t>(table.order()[i])});
    }
    return out;
}

std::expected<std::vector<Edge>, GraphError> geometric(const core::Structure& structure, const Nodes& nodes,
                                                       spatial::SpatialBackend backend, const spatial::PeriodicBox* box,
                                                       bool contacts, float cutoff,
                                                       const core::ExecutionContext& context) {
    const core::BondTable& table = structure->bonds;
    // Contacts need the bonds to know which pairs to leave out; a radius graph can be built
    // without them.
    if (contacts && !table.available()) return std::unexpected(GraphError::absent("bonds", 0));
    // Must precede the narrowing of the node count to 32 bits in the next statement.
    if (nodes.size() > kNoNode) return std::unexpected(GraphError::index_overflow());
    const auto all = core::AtomSelection::all(static_cast<std::uint32_t>(nodes.size()));
    spatial::PairSearchOptions options;
    options.spatial.backend = backend;
    auto pairs = spatial::pairs_with_order(nodes.positions, all, all, box, cutoff, options, context);
    if (!pairs) return std::unexpected(GraphError::from_spatial(pairs.error()));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonded;
    if (contacts) {
        // Order codes are not used here, so their column does not limit the rows.
        const std::size_t rows = std::min(table.atom_a().size(), table.atom_b().size());
        for (std::size_t i = 0; i < rows; ++i) {
            const std::uint32_t a = table.atom_a()[i].value();
            const std::uint32_t b = table.atom_b()[i].value();
            // A bond to an atom outside the node map is skipped, whereas bonds() fails on a bad
            // index.
            if (a >= nodes.node_of_atom.size() || b >= nodes.node_of_atom.size()) continue;
            const std::uint32_t na = nodes.node_of_atom[a];
            const std::uint32_t nb = nodes.node_of_atom[b];
            // Pairs are stored smaller node first to match the search's pairs: atoms on nodes 5
            // and 2 give (2, 5). A bond inside one residue has na == nb and joins no pair.
            if (na != nb) bonded.emplace_back(std::min(na, nb), std::max(na, nb));
        }
        // The binary_search below needs this order. Two residues joined by several bonds would
        // repeat their pair, so repeats are dropped.
        std::sort(bonded.begin(), bonded.end());
        bonded.erase(std::unique(bonded.begin(), bonded.end()), bonded.end());
    }
    std::vector<Edge> out;
    try {
        out.reserve(pairs->size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(GraphError::capacity_exceeded());
    }
    for (const spatial::NeighborPair& pair : *pairs) {
        // At residue level a single bond between any of their atoms removes the pair. The lookup
        // depends on pair.i < pair.j.
        if (!bonded.empty() && std::binary_search(bonded.begin(), bonded.end(), std::pair{pair.i, pair.j})) continue;
        out.push_back(Edge{pair.i, pair.j, pair.distance_squared, kNoBondOrder});
    }
    return out;
}

std::expected<std::vector<Edge>, GraphError> nearest(const Nodes& nodes, std::uint64_t k,
                                                     spatial::SpatialBackend backend, const spatial::PeriodicBox* box,
                                                     const core::ExecutionContext& context) {
    if (nodes.size() > kNoNode) return std::unexpected(GraphError::index_overflow());
    const auto n = static_cast<std::uint32_t>(nodes.size());
    // A node without a finite position is refused, as by every other search.
    if (auto finite = spatial::refuse_non_finite(nodes.positions); !finite) {
        return std::unexpected(GraphError::from_spatial(finite.error()));
    }
    const auto selection = core::AtomSelection::all(n);
    spatial::KnnOptions options;
    // Without this each node would be a candidate neighbour of itself at distance 0.
    options.exclude_self = true;
    auto found = spatial::knn_within(nodes.positions, selection, selection, k, options,
                                     backend != spatial::SpatialBackend::BruteForce, box, context);
    if (!found) return std::unexpected(GraphError::from_spatial(found.error()));
    std::vector<Edge> out;
    try {
        out.reserve(found->indices.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(GraphError::capacity_exceeded());
    }
    // The row width comes from the result, not from the requested k. With 3 slots, slot 1 of node
    // 2 is at 2 * 3 + 1 = 7.
    const std::uint64_t slots = found->k;
    for (std::uint32_t q = 0; q < n; ++q) {
        const std::size_t begin = out.size();
        for (std::uint64_t s = 0; s < slots; ++s) {
            const std::size_t at = q * slots + s;
            const std::uint32_t target = found->indices[at];
            // An unfilled slot is skipped, so a node can have fewer than k edges.
            if (target == spatial::kNoNeighbor) continue;
            out.push_back(Edge{q, target, found->distances[at], kNoBondOrder});
        }
        // Sorts just this node's run, by target since its sources are equal. As q rises, the whole
        // list ends up in by_key order, which lets orient() return a directed list untouched.
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(begin), out.end(), by_key);
    }
    return out;
}

std::expected<std::vector<Edge>, GraphError> orient(std::vector<Edge> found, EdgeDirection direction,
                                                    std::size_t node_count, bool sorted_pairs) {
    if (direction == EdgeDirection::Undirected) {
        for (Edge& e : found) {
            // Puts the smaller node first, so the k-nearest edges 3 to 1 and 1 to 3 become the
            // same edge and are merged at the end.
            if (e.target < e.source) std::swap(e.source, e.target);
        }
    }
    if (direction == EdgeDirection::Undirected && sorted_pairs) return found;  // already ascending, unique
    // k-nearest edges as found come node by node with ascending targets.
    if (direction != EdgeDirection::Symmetric &&
        std::adjacent_find(found.begin(), found.end(), [](const Edge& a, const Edge& b) { return !by_key(a, b); }) ==
            found.end()) {
        // No adjacent pair failed the strict by_key test, so the list is both sorted and free of
        // repeats. Equal keys fail it and go on to the merge.
        return found;
    }

    // A stable counting sort by source, then each source's run sorted by
    // target where it is not already, then repeats merged.
    const bool both = direction == EdgeDirection::Symmetric;
    const std::size_t total = both ? 2 * found.size() : found.size();
    std::vector<Edge> out;
    std::vector<std::uint64_t> start;
    try {
        out.resize(total);
        start.assign(node_count + 1, 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(GraphError::capacity_exceeded());
    }
    for (const Edge& e : found) {
        // Counts go one place up so that the running sum turns them into run starts: sources 0, 0
        // and 2 among 3 nodes give 0 2 0 1, then 0 2 2 3.
        ++start[e.source + 1];
        if (both) ++start[e.target + 1];
    }
    for (std::size_t i = 0; i < node_count; ++i) start[i + 1] += start[i];
    // One write cursor per source; start itself must stay unchanged, as it bounds the runs in the
    // merge.
    std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
    // Reversed edges first: for a source s they hold the targets below s,
    // in ascending order when the pairs are.
    if (both) {
        for (const Edge& e : found) {
            const std::uint32_t lo = std::min(e.source, e.target);
            const std::uint32_t hi = std::max(e.source, e.target);
            out[next[hi]++] = Edge{hi, lo, e.distance_squared, e.order};
        }
    }
    for (const Edge& e : found) {
        if (both) {
            // From pairs (0,2), (1,2) and (2,3), node 2 has targets 0 and 1 from the first pass
            // and gets 3 from this one, so its run needs no sort.
            const std::uint32_t lo = std::min(e.source, e.target);
            const std::uint32_t hi = std::max(e.source, e.target);
            out[next[lo]++] = Edge{lo, hi, e.distance_squared, e.order};
        } else {
            out[next[e.source]++] = e;
        }
    }
    found = {};
    std::size_t kept = 0;
    for (std::size_t s = 0; s < node_count; ++s) {
        auto first = out.begin() + static_cast<std::ptrdiff_t>(start[s]);
        auto last = out.begin() + static_cast<std::ptrdiff_t>(start[s + 1]);
        if (!std::is_sorted(first, last, by_key)) std::sort(first, last, by_key);
        for (auto it = first; it != last; ++it) {
            // Repeats are adjacent after the sort, and the first is kept. They can come from a
            // bond listed twice, from mutual k-nearest edges, or from an edge with equal ends,
            // which Symmetric writes in both passes.
            if (kept > 0 && out[kept - 1].source == it->source && out[kept - 1].target == it->target) continue;
            // kept never passes the read position, so compacting in place overwrites no edge still
            // to be read, and the bounds in start stay right for later runs.
            out[kept++] = *it;
        }
    }
    out.resize(kept);
    return out;
}

}  // namespace korvalin::interop::graph::edges
