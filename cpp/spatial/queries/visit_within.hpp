#pragma once
// The pair visit over two atom selections, for callers that hold
// selections rather than index lists (bond inference among them): checks
// the cutoff, makes the index lists and runs the pair-visit engine on the
// calling thread.
//
//   auto done = for_each_pairs_within_unsorted(request, [&](const NeighborPair& pair) { ... });

#include <cstdint>
#include <expected>
#include <utility>

#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::spatial {

// Calls visitor(NeighborPair) once for every pair within request.cutoff, in
// an order the engine chooses, on the calling thread; the visitor cannot
// stop the visit. In order: the cutoff (InvalidCutoff, nothing built), the
// index workspace (OperationCancelled, NumericRange, MemoryBudgetExceeded,
// AtomOutOfBounds), then the engine's own failures. The workspace is given
// back whatever the result.
template <class Visitor>
std::expected<void, SpatialError> for_each_pairs_within_unsorted(const PairSearchRequest& request, Visitor&& visitor) {
    if (!valid_cutoff(request.cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    auto workspace = IndexWorkspace::create(request.query, request.target, request.positions, request.context,
                                            request.options.non_finite);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    return visit_indices(request, workspace->queries(), workspace->targets(),
                         [&](std::uint32_t i, std::uint32_t j, float d2) { visitor(NeighborPair{i, j, d2}); });
}

}  // namespace korvalin::spatial
