#pragma once
// The pair-visit engine: hands every pair of atoms within a cutoff, one from
// a query list and one from a target list (or both from one list), to a
// visitor supplied by the caller, on the calling thread. It checks the
// search, chooses the backend (brute force, a plain or periodic cell grid,
// or a kd-tree), builds the one index this call needs over the targets and
// drops it before returning. Instantiated once per visitor type, so the
// visitor's work runs inside the engine's loops.
//
//   auto done = visit_indices(request, workspace.queries(), workspace.targets(),
//                             [&](std::uint32_t i, std::uint32_t j, float d2) { ... });
//
// The visitor receives (i, j, d2) with i < j, d2 <= cutoff^2, never an atom
// with itself nor an atom with a non-finite coordinate; each pair once. It
// returns nothing and cannot stop the visit: a visitor that can fail keeps
// its first failure in its own state. Cancellation is read when the index is
// built and before each query of the kd-tree search, nowhere else.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/backends/kd/search.hpp"
#include "spatial/backends/kd/traverse.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// The read-only record of one pair search. The engine reads the positions,
// the box, the context, the options and the cutoff; the two selections are
// the ones the index lists were made from, for callers that need them.
struct PairSearchRequest {
    Positions positions;
    const PeriodicBox* periodic_box = nullptr;
    const core::AtomSelection& query;
    const core::AtomSelection& target;
    const core::ExecutionContext& context;
    SpatialOptions options;
    float cutoff = 0.0f;
};

// The last step of every two-list path: a candidate (query atom i, target
// atom j) within the cutoff is dropped when j < i, i is also a target and j
// also a query (the pair is delivered from query j), or when i = j;
// otherwise the visitor receives (min, max, d2).
template <class Visitor>
inline void emit_unique_cross_candidate(std::uint32_t i, std::uint32_t j, std::span<const std::uint32_t> queries,
                                        std::span<const std::uint32_t> targets, float d2, Visitor& visitor) {
    if (i == j) return;
    if (j < i && std::binary_search(targets.begin(), targets.end(), i) &&
        std::binary_search(queries.begin(), queries.end(), j)) {
        return;
    }
    visitor(std::min(i, j), std::max(i, j), d2);
}

namespace visit_detail {

// The cell list over `targets` that a request's search builds: its box,
// cutoff, grid options and context (`keep_order`, `keep_coordinates`: as
// CellList::build_in).
inline SpatialResult<CellList> request_cell_list(const PairSearchRequest& request,
                                                 std::span<const std::uint32_t> targets, bool keep_order = false,
                                                 bool keep_coordinates = false) {
    return CellList::build_in(
        request.positions, targets, request.periodic_box, request.cutoff, request.options.cell_grid.edge_growth_factor,
        request.options.cell_grid.maximum_cell_count, request.context, keep_order, keep_coordinates);
}

// Steps 1 to 3 of the entry: the cutoff (InvalidCutoff), the options
// (InvalidOption), then the backend: BruteForce, CellList (also for a
// requested neighbour list, whose skin must be finite) or KdTree.
SpatialResult<SpatialBackend> resolve_backend(const SpatialOptions& options, float cutoff, std::uint64_t queries,
                                              std::uint64_t targets);
// Equal length and equal contents.
bool same_lists(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept;
// AtomOutOfBounds for the first index not below `atom_count`.
std::expected<void, SpatialError> check_indices(std::span<const std::uint32_t> indices, std::uint64_t atom_count);

// Forwards the pairs of the one-list cell walk to the visitor.
template <class Visitor>
struct VisitorSink {
    Visitor& visitor;
    void ensure(std::size_t) noexcept {}
    void append(std::uint32_t i, std::uint32_t j, float d2) { visitor(i, j, d2); }
    void push(std::uint32_t i, std::uint32_t j, float d2) { visitor(i, j, d2); }
};

template <class Visitor>
void brute_cross(Positions positions, std::span<const std::uint32_t> queries, std::span<const std::uint32_t> targets,
                 float c2, const PeriodicBox* box, Visitor& visitor) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::uint64_t n = positions.size();
    auto usable = [&](std::uint32_t atom) { return atom < n && is_finite(positions[atom]); };
    for (const std::uint32_t i : queries) {
        if (!usable(i)) continue;
        const Position pi = positions[i];
        if (box) {
            for (const std::uint32_t j : targets) {
                if (j == i || !usable(j)) continue;
                const float d2 = box->distance_squared(pi, positions[j]);
                if (d2 <= c2) emit_unique_cross_candidate(i, j, queries, targets, d2, visitor);
            }
            continue;
        }
        std::size_t k = 0;
        for (; k + 8 <= targets.size(); k += 8) {
            std::uint32_t lane[8];
            float d2[8];
            for (int m = 0; m < 8; ++m) {
                lane[m] = targets[k + m];
                const Position pj = lane[m] != i && usable(lane[m]) ? positions[lane[m]] : Position{kNaN, kNaN, kNaN};
                d2[m] = euclidean_distance_squared(pi, pj);
            }
            for (int m = 0; m < 8; ++m) {
                if (lane[m] != i && d2[m] <= c2)
                    emit_unique_cross_candidate(i, lane[m], queries, targets, d2[m], visitor);
            }
        }
        for (; k < targets.size(); ++k) {
            const std::uint32_t j = targets[k];
            if (j == i || !usable(j)) continue;
            const float d2 = euclidean_distance_squared(pi, positions[j]);
            if (d2 <= c2) emit_unique_cross_candidate(i, j, queries, targets, d2, visitor);
        }
    }
}

template <class Visitor>
std::expected<void, SpatialError> cell_branch(const PairSearchRequest& request, std::span<const std::uint32_t> queries,
                                              std::span<const std::uint32_t> targets, bool same, float c2,
                                              Visitor& visitor) {
    const Positions positions = request.positions;
    const std::uint64_t n = positions.size();
    auto list = request_cell_list(request, targets);
    if (!list) return std::unexpected(list.error());
    if (auto ok = check_indices(queries, n); !ok) return ok;
    if (list->grid() == CellGrid::Empty) return {};
    if (list->grid() == CellGrid::Periodic && !list->periodic_box()) {
        return std::unexpected(SpatialError::degenerate_cell());
    }
    if (!same) {
        return cell::detail::for_each_query_neighbour(
            *list, queries, request.cutoff, [&](std::uint32_t i, std::uint32_t j, float d2) {
                emit_unique_cross_candidate(i, j, queries, targets, d2, visitor);
            });
    }
    const cell::detail::GatheredCoordinates gathered(*list);
    if (list->grid() == CellGrid::Periodic) {
        // Each pair from its lower index, every distinct stencil cell once.
        const cell::detail::PeriodicScan scan(*list, gathered, request.cutoff);
        for (const std::uint32_t i : queries) {
            const Position& pi = positions[i];
            if (!is_finite(pi)) continue;
            auto scanned = scan.scan(
                pi, c2, [i, n](std::uint32_t j) { return i < j && j < n; },
                [&](std::uint32_t j, float d2) { visitor(i, j, d2); });
            if (!scanned) return scanned;
        }
        return {};
    }
    VisitorSink<Visitor> sink{visitor};
    cell::detail::ForwardCursors cursors;
    for (std::size_t s = 0; s < list->occupied().size(); ++s) {
        if (auto ok = cell::detail::visit_cell(*list, gathered, c2, s, cursors, sink); !ok) return ok;
    }
    return {};
}

// Feeds the non-periodic kd traversal straight into the uniqueness rule.
template <class Visitor>
struct KdVisitSink {
    std::uint32_t query;
    float limit_squared;
    std::span<const std::uint32_t> queries;
    std::span<const std::uint32_t> targets;
    Visitor& visitor;

    float limit() const noexcept { return limit_squared; }
    bool excludes(std::uint32_t index) const noexcept { return index == query; }
    void accept(std::uint32_t index, float d2) {
        emit_unique_cross_candidate(query, index, queries, targets, d2, visitor);
    }
};

template <class Visitor>
std::expected<void, SpatialError> kd_branch(const PairSearchRequest& request, std::span<const std::uint32_t> queries,
                                            std::span<const std::uint32_t> targets, Visitor& visitor) {
    const Positions positions = request.positions;
    const std::uint64_t n = positions.size();
    auto tree = KdTree::build_in(positions, targets, request.periodic_box,
                                 request.options.kd_periodic.maximum_image_count, request.context);
    if (!tree) return std::unexpected(tree.error());
    if (auto ok = check_indices(queries, n); !ok) return ok;
    auto collector = tree->radius_collector(request.cutoff);
    if (!collector) return std::unexpected(collector.error());
    const PeriodicBox* box = tree->periodic_box();
    for (const std::uint32_t i : queries) {
        if (request.context.is_cancelled()) return std::unexpected(SpatialError::cancelled());
        const Position& pi = positions[i];
        if (!is_finite(pi)) continue;
        if (!box) {
            KdVisitSink<Visitor> sink{i, collector->radius_squared, queries, targets, visitor};
            tree->traverse(pi, collector->stack, sink);
            continue;
        }
        tree->periodic_candidates(*collector, i);
        for (const std::uint32_t j : collector->candidates) {
            if (j >= n) continue;
            const float d2 = box->distance_squared(pi, positions[j]);
            if (d2 <= collector->radius_squared) emit_unique_cross_candidate(i, j, queries, targets, d2, visitor);
        }
    }
    return {};
}

}  // namespace visit_detail

// Visits every pair within request.cutoff of the two ascending index lists
// (the target list may be the query list). In order: the cutoff
// (InvalidCutoff), the options (InvalidOption), the backend (the automatic
// choice: NumericRange when q x t overflows), then the backend's own
// failures: brute force never fails; the cell list and the kd-tree fail as
// their builds do, with AtomOutOfBounds for a query index past the positions
// (brute force skips such an index), and the kd-tree with OperationCancelled
// before a query, after the earlier queries' pairs were visited.
template <class Visitor>
std::expected<void, SpatialError> visit_indices(const PairSearchRequest& request,
                                                std::span<const std::uint32_t> queries,
                                                std::span<const std::uint32_t> targets, Visitor&& visitor) {
    auto backend = visit_detail::resolve_backend(request.options, request.cutoff, queries.size(), targets.size());
    if (!backend) return std::unexpected(backend.error());
    const bool same = visit_detail::same_lists(queries, targets);
    const float c2 = request.cutoff * request.cutoff;
    switch (*backend) {
        case SpatialBackend::BruteForce:
            if (same) {
                brute::for_each_pair_same_selection(request.positions, queries, c2, request.periodic_box, visitor);
            } else {
                visit_detail::brute_cross(request.positions, queries, targets, c2, request.periodic_box, visitor);
            }
            return {};
        case SpatialBackend::KdTree: return visit_detail::kd_branch(request, queries, targets, visitor);
        default: return visit_detail::cell_branch(request, queries, targets, same, c2, visitor);
    }
}

}  // namespace korvalin::spatial
