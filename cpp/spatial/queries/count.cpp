/*
 * Counts close pairs without storing them. count_pairs_within checks the request, resolves both
 * selections into index lists and plans a backend; the brute-force and kd-tree branches feed one
 * Counter, and the other backends go to cell_count. That builds a cell list over the targets,
 * splits the cells or queries into blocks and adds up their partial counts. Where a walk can meet
 * a pair from both ends, counts() decides which meeting is the one that adds.
 */
#include "spatial/queries/count.hpp"

#include <algorithm>

#include "core/parallel/ordered.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/model/windows.hpp"
#include "spatial/planning/backend_choice.hpp"
#include "spatial/queries/indices.hpp"

namespace korvalin::spatial {

namespace {

using Lists = std::span<const std::uint32_t>;

// Counts the visits of an engine branch.
struct Counter {
    std::uint64_t count = 0;
    void operator()(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
    // No pair is stored, so there is nothing to prepare.
    void ensure(std::size_t) noexcept {}
    void append(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
    void push(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
};

// Whether the candidate (query a, target b), b != a, adds one: always when
// a < b; otherwise unless the pair is also met as query b, target a.
bool counts(std::uint32_t a, std::uint32_t b, Lists queries, Lists targets, bool same) {
    // With equal lists each pair is met from both ends, so 3 and 7 count when 3 is the query and
    // not when 7 is.
    if (same) return a < b;
    // For a > b the pair is dropped only if the mirrored meeting exists. With queries {3, 7} and
    // targets {3, 7}, query 7 with target 3 is skipped; with queries {7} and targets {3} it
    // counts, as 3 is never a query. Both lists must be ascending for the binary searches.
    return a < b || !(std::binary_search(targets.begin(), targets.end(), a) &&
                      std::binary_search(queries.begin(), queries.end(), b));
}

SpatialResult<std::uint64_t> cell_count(const PairSearchRequest& request, Lists queries, Lists targets, bool same) {
    const Positions positions = request.positions;
    const std::uint64_t n = positions.size();
    auto list = visit_detail::request_cell_list(request, targets);
    if (!list) return std::unexpected(list.error());
    const float c2 = request.cutoff * request.cutoff;
    const CellGrid grid = list->grid();
    // Walking cell by cell needs equal lists, a dense or sparse grid and no overfull cell;
    // otherwise the work is divided by query.
    const bool by_cell = same && (grid == CellGrid::Dense || grid == CellGrid::Sparse) &&
                         list->max_occupancy() <= kCountCellWalkOccupancy;
    const std::size_t items = by_cell ? list->occupied().size() : queries.size();
    const std::size_t block = by_cell ? kCountCellBlock : (same ? kCountQueryBlock : kCountCrossBlock);
    // Returns before the coordinates are gathered, since no pair can be found.
    if (items == 0 || grid == CellGrid::Empty) return 0;
    if (grid == CellGrid::Periodic && !list->periodic_box()) return std::unexpected(SpatialError::degenerate_cell());

    // The listed coordinates in cell order, read by every block.
    const cell::detail::GatheredCoordinates gathered(*list);
    // Filled only for a periodic grid; the query loop below picks its walk by whether this holds a
    // value.
    std::optional<cell::detail::PeriodicScan> scan;
    if (grid == CellGrid::Periodic) scan.emplace(*list, gathered, request.cutoff);
    const std::uint32_t* ids = list->atoms().data();

    // Runs on the range [begin, end) of cells or queries, depending on by_cell. Each call has its
    // own counter, and the captured data is only read, so blocks do not contend for a shared
    // total.
    auto body = [&](std::size_t begin, std::size_t end) -> SpatialResult<std::uint64_t> {
        Counter counter;
        if (by_cell) {
            // One set of cursors is carried through the block's cells in ascending order.
            cell::detail::ForwardCursors cursors;
            for (std::size_t s = begin; s < end; ++s) {
                // The counter is passed directly, without counts(), so this path relies on
                // visit_cell presenting each unordered pair once.
                if (auto ok = cell::detail::visit_cell(*list, gathered, c2, s, cursors, counter); !ok) {
                    return std::unexpected(ok.error());
                }
            }
            return counter.count;
        }
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t a = queries[k];
            const Position& pa = positions[a];
            // A non-finite query atom takes part in no pair, so it is skipped rather than
            // reported.
            if (!is_finite(pa)) continue;
            std::expected<void, SpatialError> walked;
            if (scan) {
                // The first callback rejects the query atom itself and indices outside the
                // positions; the second adds 1 or 0 according to counts().
                walked = scan->scan(
                    pa, c2, [&](std::uint32_t b) { return b != a && b < n; },
                    [&](std::uint32_t b, float) { counter.count += counts(a, b, queries, targets, same); });
            } else {
                walked = cell::detail::for_each_stencil_cell(*list, pa, [&](std::uint64_t first, std::uint64_t last) {
                    for (std::uint64_t m = first; m < last; ++m) {
                        // The position m runs in cell order and is shared by ids and the gathered
                        // coordinates, so ids[m] names the atom whose coordinates lie at m.
                        const std::uint32_t b = ids[m];
                        if (b == a) continue;
                        const float d2 =
                            euclidean_distance_squared(pa, Position{gathered.x[m], gathered.y[m], gathered.z[m]});
                        // The cutoff is inclusive: at cutoff 3 a squared distance of 9 counts. The
                        // distance is tested first, so far atoms cost no list searches.
                        if (d2 <= c2 && counts(a, b, queries, targets, same)) ++counter.count;
                    }
                });
            }
            if (!walked) return std::unexpected(walked.error());
        }
        return counter.count;
    };

    std::uint64_t total = 0;
    bool overflow = false;
    auto ran = core::try_for_each_block_in(request.context, items, block, 0, body, [&](std::uint64_t part) {
        // The flag is sticky: after an overflow no further part is added, and the wrapped total is
        // discarded below.
        overflow = overflow || __builtin_add_overflow(total, part, &total);
    });
    if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
    if (overflow) return std::unexpected(SpatialError::numeric_range());
    return total;
}

}  // namespace

SpatialResult<std::uint64_t> count_pairs_within(const PairSearchRequest& request) {
    if (!valid_cutoff(request.cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    auto workspace = IndexWorkspace::create(request.query, request.target, request.positions, request.context,
                                            request.options.non_finite);
    if (!workspace) return std::unexpected(workspace.error());
    // The options are validated only after the workspace, which keeps the documented order of
    // failures when both are at fault.
    if (auto ok = request.options.validate(); !ok) return std::unexpected(ok.error());
    const Lists queries = workspace->queries();
    const Lists targets = workspace->targets();
    auto plan = plan_backend(request.options, request.cutoff, queries.size(), targets.size());
    if (!plan) return std::unexpected(plan.error());
    // Tells whether both selections hold the same atoms, in which case each pair must count once
    // instead of from both ends.
    const bool same = visit_detail::same_lists(queries, targets);

    Counter counter;
    switch (plan->resolved) {
        case SpatialBackend::BruteForce: {
            const float c2 = request.cutoff * request.cutoff;
            if (same) {
                brute::for_each_pair_same_selection(request.positions, queries, c2, request.periodic_box, counter);
            } else {
                visit_detail::brute_cross(request.positions, queries, targets, c2, request.periodic_box, counter);
            }
            return counter.count;
        }
        case SpatialBackend::KdTree: {
            if (auto ok = visit_detail::kd_branch(request, queries, targets, counter); !ok) {
                return std::unexpected(ok.error());
            }
            return counter.count;
        }
        case SpatialBackend::CellList:
        case SpatialBackend::NeighborList:
        // The remaining choices all use the cell-list count after the switch.
        case SpatialBackend::Auto: break;
    }
    return cell_count(request, queries, targets, same);
}

}  // namespace korvalin::spatial
