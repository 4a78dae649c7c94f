#pragma once
// The pair-reduce engine: folds every pair of atoms within a cutoff, of one
// selection or of two, into accumulators of the caller's type and returns
// them in block order, unmerged and unsorted. Instantiated once per
// accumulator, so the caller's per-pair work runs inside the engine's loops.
//
//   auto accs = reduce_pairs_within_unsorted(request,
//       [] { return std::vector<Row>{}; },
//       [&](std::vector<Row>& acc, std::uint32_t i, std::uint32_t j, float d2) { ... });
//   // concatenate, sum or unite the accumulators, then sort
//
// consume_pairs_within runs the same blocks and hands each accumulator to
// the caller as soon as its window has run, in block order, for callers that
// fold the blocks into one total.
//
// Init makes an empty accumulator; Fold(acc, i, j, d2) adds one pair with
// i < j and d2 <= cutoff^2 (the minimum image with a box), never an atom
// with itself nor one with a non-finite coordinate, each pair once (across
// two selections a pair whose atoms both lie in both is folded once). The
// cell list without a box and with two workers or more runs in blocks on
// the shared pool (64 occupied cells for one selection, 256 queries for
// two), where Init and Fold run on several threads at once, each block on
// its own accumulator; every other request visits on the calling thread
// into one accumulator.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/cell/gathered.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/backends/cell/unique_reduce.hpp"
#include "spatial/planning/backend_choice.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/reduce_windows.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::spatial {

// The request of the pair-reduce entry: the same record as the pair visit's.
using PairRequest = PairSearchRequest;

inline constexpr std::size_t kReduceBlockQueries = 256;

// The two-selection path: the queries cut into blocks of 256, each block
// walking the stencil cells of its queries in `list` (built over `targets`)
// into its own accumulator. With no queries: an empty list, Init never
// called, nothing checked. Each block checks, in order: the cutoff
// (InvalidCutoff when NaN, infinite, negative or above the build cutoff);
// its query indices (AtomOutOfBounds for the first not below the list's
// coordinate count); an empty list gives the fresh accumulator; a periodic
// grid without its box is DegenerateCell; a cell that cannot be read back
// NumericRange. The lowest failing block's error wins. Each block's
// accumulator goes to consume(Acc&&) on the calling thread in block order.
template <class Init, class Fold, class Consume>
std::expected<void, SpatialError> consume_cross_selection(const CellList& list, std::span<const std::uint32_t> queries,
                                                          std::span<const std::uint32_t> targets, float cutoff,
                                                          core::SharedPool* pool, std::size_t workers, const Init& init,
                                                          const Fold& fold, Consume&& consume) {
    using Acc = std::invoke_result_t<const Init&>;
    if (queries.empty()) return {};
    const Positions positions = list.positions();
    const std::uint64_t n = positions.size();
    const bool cutoff_ok = valid_cutoff(cutoff) && cutoff <= list.cutoff();
    const float c2 = cutoff * cutoff;
    std::optional<cell::detail::GatheredCoordinates> gathered;
    std::optional<cell::detail::PeriodicScan> scan;
    if (cutoff_ok && list.grid() != CellGrid::Empty) {
        gathered.emplace(list, pool, workers);
        if (list.grid() == CellGrid::Periodic && list.periodic_box()) scan.emplace(list, *gathered, cutoff);
    }
    const std::uint32_t* ids = list.atoms().data();

    auto block = [&](std::size_t b) -> SpatialResult<Acc> {
        Acc acc = init();
        if (!cutoff_ok) return std::unexpected(SpatialError::invalid_cutoff());
        const auto mine = queries.subspan(b * kReduceBlockQueries,
                                          std::min(kReduceBlockQueries, queries.size() - b * kReduceBlockQueries));
        for (const std::uint32_t q : mine) {
            if (q >= n) return std::unexpected(SpatialError::atom_out_of_bounds(q));
        }
        if (list.grid() == CellGrid::Empty) return acc;
        if (list.grid() == CellGrid::Periodic && !scan) return std::unexpected(SpatialError::degenerate_cell());
        auto forward = [&](std::uint32_t i, std::uint32_t j, float d2) { fold(acc, i, j, d2); };
        auto emit = [&](std::uint32_t q, std::uint32_t m, float d2) {
            emit_unique_cross_candidate(q, m, queries, targets, d2, forward);
        };
        for (const std::uint32_t q : mine) {
            const Position pq = positions[q];
            if (!is_finite(pq)) continue;
            std::expected<void, SpatialError> walked;
            if (scan) {
                walked = scan->scan(
                    pq, c2, [q, n](std::uint32_t m) { return m != q && m < n; },
                    [&](std::uint32_t m, float d2) { emit(q, m, d2); });
            } else {
                walked = cell::detail::for_each_stencil_cell(list, pq, [&](std::uint64_t begin, std::uint64_t end) {
                    const float* xs = gathered->x.data();
                    const float* ys = gathered->y.data();
                    const float* zs = gathered->z.data();
                    for (std::uint64_t k = begin; k < end; ++k) {
                        const float dx = xs[k] - pq[0];
                        const float dy = ys[k] - pq[1];
                        const float dz = zs[k] - pq[2];
                        const float d2 = (dx * dx + dy * dy) + dz * dz;
                        if (d2 <= c2 && ids[k] != q && ids[k] < n) emit(q, ids[k], d2);
                    }
                });
            }
            if (!walked) return std::unexpected(walked.error());
        }
        return acc;
    };
    return reduce::consume_block_windows<Acc>(pool, workers, reduce::block_count(queries.size(), kReduceBlockQueries),
                                              block, consume);
}

// The same with the accumulators returned in block order.
template <class Init, class Fold>
auto reduce_cross_selection(const CellList& list, std::span<const std::uint32_t> queries,
                            std::span<const std::uint32_t> targets, float cutoff, core::SharedPool* pool,
                            std::size_t workers, const Init& init, const Fold& fold)
    -> SpatialResult<std::vector<std::invoke_result_t<const Init&>>> {
    using Acc = std::invoke_result_t<const Init&>;
    std::vector<Acc> out;
    auto done = consume_cross_selection(list, queries, targets, cutoff, pool, workers, init, fold,
                                        [&](Acc&& acc) { out.push_back(std::move(acc)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

namespace reduce_detail {

// The body of both entries below.
template <bool AnyOrder, class Init, class Fold, class Consume>
std::expected<void, SpatialError> consume_pairs(const PairRequest& request, const Init& init, const Fold& fold,
                                                Consume& consume, std::size_t blocks);

}  // namespace reduce_detail

// The entry. In order, the first failure ending the call: the cutoff
// (InvalidCutoff, before anything is allocated); the index workspace
// (OperationCancelled, MemoryBudgetExceeded, NumericRange, AtomOutOfBounds);
// the options (InvalidOption); the backend (a neighbour list's skin,
// NumericRange for the automatic choice). A cell list without a box and
// with two workers or more is built over the targets and reduced in
// parallel (one selection when the two lists are equal: a periodic or empty
// list declines and the call visits serially); anything else calls Init
// once and visits on the calling thread. Every accumulator goes to
// consume(Acc&&) on the calling thread in block order, each as soon as its
// window has run, so that a window of accumulators at most is alive at once
// (after a failure nothing more is consumed). A nonzero `blocks` asks the
// one-selection parallel path to split the occupied cells into about that
// many blocks (fewer windows on a fine grid, enough blocks on a coarse
// one), for callers whose accumulators are cheap to merge and hold (they
// run in one window); the blocks depend on the grid alone. An exception from Init or Fold is
// WorkerPanicked on the parallel paths and passes through the serial one.
template <class Init, class Fold, class Consume>
std::expected<void, SpatialError> consume_pairs_within(const PairRequest& request, const Init& init, const Fold& fold,
                                                       Consume&& consume, std::size_t blocks = 0) {
    return reduce_detail::consume_pairs<false>(request, init, fold, consume, blocks);
}

// The same for folds whose result does not depend on the order or the
// grouping of the pairs (counts, sums of integers, unions of sets): one
// selection with a cell list and no box goes to the blocks of occupied
// cells at any worker count (on the calling thread alone with one worker),
// a dense grid walked by runs of cells (an exception from Init or Fold is
// then WorkerPanicked at one worker too); anything else as
// consume_pairs_within.
template <class Init, class Fold, class Consume>
std::expected<void, SpatialError> consume_pairs_within_any_order(const PairRequest& request, const Init& init,
                                                                 const Fold& fold, Consume&& consume,
                                                                 std::size_t blocks = 0) {
    return reduce_detail::consume_pairs<true>(request, init, fold, consume, blocks);
}

// The same one-selection fold by places in the cell list's atoms, for folds
// that keep one entry per atom and whose result does not depend on the
// order of the pairs: the checks and failures of
// consume_pairs_within_any_order, then, when the request is one selection
// with a cell list on a dense grid and no box, the blocks of
// consume_slot_pairs_same_selection (start(atoms), init(lo, hi),
// fold(acc, a, b, d2), consume(Acc&&) in block order), finish(atoms,
// selection) with the list's atoms by place (those with finite positions)
// and the ascending selection, and true. A `finish` that takes a third list
// gets, parallel to the first, each place's position in the selection
// (CellList::listed_order: the list is built to keep it). Anything else
// answers false before a list is built, except a sparse or empty grid,
// found once it is (before `start`): the caller then takes
// consume_pairs_within_any_order. `spread` is passed on (blocks far
// apart run together, for folds into one shared structure).
template <class Start, class Init, class Fold, class Consume, class Finish>
SpatialResult<bool> consume_slot_pairs_within_any_order(const PairRequest& request, Start&& start, const Init& init,
                                                        const Fold& fold, Consume&& consume, Finish&& finish,
                                                        std::size_t blocks = 0, bool spread = false) {
    if (!valid_cutoff(request.cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    auto workspace = IndexWorkspace::create(request.query, request.target, request.positions, request.context,
                                            request.options.non_finite);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const auto queries = workspace->queries();
    const auto targets = workspace->targets();
    if (auto ok = request.options.validate(); !ok) return std::unexpected(ok.error());
    auto plan = plan_backend(request.options, request.cutoff, queries.size(), targets.size());
    if (!plan) return std::unexpected(plan.error());
    if (plan->resolved != SpatialBackend::CellList || request.periodic_box != nullptr ||
        !visit_detail::same_lists(queries, targets)) {
        return false;
    }
    using Indices = std::span<const std::uint32_t>;
    constexpr bool kOrder = std::is_invocable_v<Finish&, Indices, Indices, Indices>;
    // No box on this path; the blocks read the coordinates the build keeps
    // as it places the atoms, rather than gathering them again.
    auto list = visit_detail::request_cell_list(request, targets, kOrder, true);
    if (!list) return std::unexpected(std::move(list.error()));
    auto handled = cell::unique::consume_slot_pairs_same_selection(*list, queries, request.context.pool().get(),
                                                                   request.context.workers(), request.cutoff, start,
                                                                   init, fold, consume, blocks, spread);
    if (!handled) return std::unexpected(std::move(handled.error()));
    if (!*handled) return false;
    if constexpr (kOrder) {
        finish(list->atoms(), queries, list->listed_order());
    } else {
        finish(list->atoms(), queries);
    }
    return true;
}

namespace reduce_detail {

template <bool AnyOrder, class Init, class Fold, class Consume>
std::expected<void, SpatialError> consume_pairs(const PairRequest& request, const Init& init, const Fold& fold,
                                                Consume& consume, std::size_t blocks) {
    using Acc = std::invoke_result_t<const Init&>;
    if (!valid_cutoff(request.cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    auto workspace = IndexWorkspace::create(request.query, request.target, request.positions, request.context,
                                            request.options.non_finite);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const auto queries = workspace->queries();
    const auto targets = workspace->targets();
    if (auto ok = request.options.validate(); !ok) return std::unexpected(ok.error());
    auto plan = plan_backend(request.options, request.cutoff, queries.size(), targets.size());
    if (!plan) return std::unexpected(plan.error());

    const bool same = visit_detail::same_lists(queries, targets);
    if (plan->resolved == SpatialBackend::CellList && request.periodic_box == nullptr &&
        (request.context.workers() >= 2 || (AnyOrder && same))) {
        auto list = visit_detail::request_cell_list(request, targets);  // no box on this path
        if (!list) return std::unexpected(std::move(list.error()));
        core::SharedPool* pool = request.context.pool().get();
        if (!same) {
            return consume_cross_selection(*list, queries, targets, request.cutoff, pool, request.context.workers(),
                                           init, fold, consume);
        }
        auto handled = cell::unique::consume_pairs_same_selection_parallel(
            *list, queries, pool, request.context.workers(), request.cutoff, init, fold, consume, blocks, AnyOrder);
        if (!handled) return std::unexpected(std::move(handled.error()));
        if (*handled) return {};
    }

    Acc acc = init();
    if (plan->resolved == SpatialBackend::CellList && request.periodic_box != nullptr &&
        visit_detail::same_lists(queries, targets)) {
        // One periodic selection: each pair of neighbouring cells once, when
        // every grid axis has three cells or more; otherwise atom by atom below.
        auto list = visit_detail::request_cell_list(request, targets);
        if (!list) return std::unexpected(std::move(list.error()));
        if (auto ok = cell::check_search(*list, queries, request.cutoff); !ok) return std::unexpected(ok.error());
        if (list->grid() == CellGrid::Empty) {
            consume(std::move(acc));
            return {};
        }
        if (list->grid() == CellGrid::Periodic && list->periodic_box()) {
            const cell::detail::GatheredCoordinates gathered(*list);
            const cell::detail::PeriodicScan scan(*list, gathered, request.cutoff);
            if (scan.filtered()) {
                cell::unique::reduce_detail::FoldSink<Acc, Fold> sink{acc, fold};
                auto ok = scan.unique_by_cell(request.cutoff * request.cutoff, sink);
                if (!ok) return std::unexpected(std::move(ok.error()));
                consume(std::move(acc));
                return {};
            }
        }
    }
    auto visited = visit_indices(request, queries, targets,
                                 [&](std::uint32_t i, std::uint32_t j, float d2) { fold(acc, i, j, d2); });
    if (!visited) return std::unexpected(std::move(visited.error()));
    consume(std::move(acc));
    return {};
}

}  // namespace reduce_detail

// The entry with every accumulator returned in block order, unmerged (the
// checks, paths and failures of consume_pairs_within).
template <class Init, class Fold>
auto reduce_pairs_within_unsorted(const PairRequest& request, const Init& init, const Fold& fold)
    -> SpatialResult<std::vector<std::invoke_result_t<const Init&>>> {
    using Acc = std::invoke_result_t<const Init&>;
    std::vector<Acc> out;
    auto done = consume_pairs_within(request, init, fold, [&](Acc&& acc) { out.push_back(std::move(acc)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

}  // namespace korvalin::spatial
