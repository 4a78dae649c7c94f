#pragma once
// The ordered pair entry: every pair of one selection within a cutoff, in
// (lower index, higher index) order, written by the caller straight into
// storage it sizes once.
//
//   auto done = ordered_pairs_within(request,
//       [&](std::uint64_t rows) { ... size the columns ... },
//       [&](std::uint64_t row, std::uint32_t i, std::uint32_t j, const Position& pi, const Position& pj) { ... });
//
// It serves the one-selection cell-list search without a box (the common
// case of contact tables); for any other request it answers false before
// building an index and the caller takes the general pair engines. The pairs
// and the checks in front of them are those of reduce_pairs_within_unsorted:
// the cutoff, the index workspace, the options, the backend, the cell list's
// build, then the search's own checks.

#include <cstdint>

#include "spatial/backends/cell/ordered_pairs.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::spatial {

template <class Reserve, class Emit>
SpatialResult<bool> ordered_pairs_within(const PairRequest& request, const Reserve& reserve, const Emit& emit) {
    if (!valid_cutoff(request.cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    if (request.periodic_box != nullptr || !same_selection(request.query, request.target)) return false;
    auto workspace = IndexWorkspace::create(request.query, request.target, request.positions, request.context,
                                            request.options.non_finite);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const auto selection = workspace->queries();
    if (auto ok = request.options.validate(); !ok) return std::unexpected(ok.error());
    auto plan = plan_backend(request.options, request.cutoff, selection.size(), selection.size());
    if (!plan) return std::unexpected(plan.error());
    if (plan->resolved != SpatialBackend::CellList && plan->resolved != SpatialBackend::NeighborList) return false;
    auto list = visit_detail::request_cell_list(request, selection);
    if (!list) return std::unexpected(std::move(list.error()));
    if (auto ok = cell::check_search(*list, selection, request.cutoff); !ok) return std::unexpected(ok.error());
    if (list->grid() == CellGrid::Empty) {
        reserve(0);
        return true;
    }
    if (list->grid() == CellGrid::Periodic) return std::unexpected(SpatialError::degenerate_cell());
    core::SharedPool* pool = request.context.pool().get();
    const std::size_t workers = request.context.workers();
    cell::ordered::OrderedPairSearch search(*list, selection, request.cutoff);
    auto rows = search.count(pool, workers);
    if (!rows) return std::unexpected(std::move(rows.error()));
    reserve(*rows);
    auto filled = search.fill(pool, workers, emit);
    if (!filled) return std::unexpected(std::move(filled.error()));
    return true;
}

}  // namespace korvalin::spatial
