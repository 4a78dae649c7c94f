#pragma once
// Pair counting: how many pairs of distinct atoms, one from a query
// selection and one from a target selection (or both from one), lie within a
// cutoff. The same checks, backends and size rules as the ordered pair
// search (without the crowding test), but no pair is ever stored: every
// block of the cell-list count yields one 64-bit partial count, and the
// partial counts are summed in block order.

#include <cstddef>
#include <cstdint>

#include "spatial/model/types.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::spatial {

// Items per block of the cell-list count: occupied cells over one
// selection, queries over one selection on other grids, queries of a cross
// count.
inline constexpr std::size_t kCountCellBlock = 64;
inline constexpr std::size_t kCountQueryBlock = 64;
inline constexpr std::size_t kCountCrossBlock = 256;
// The cell walk serves one selection when no cell holds more atoms.
inline constexpr std::uint64_t kCountCellWalkOccupancy = 256;

// The pairs within request.cutoff of the request's two selections: over one
// selection (equal index lists) each unordered pair once; across two
// selections each unordered pair of distinct atoms with one atom in each
// once, even when both atoms lie in both. Failures in order: InvalidCutoff,
// the workspace's (OperationCancelled, MemoryBudgetExceeded,
// AtomOutOfBounds), InvalidOption, NumericRange (q x t under "auto"), the
// index builds', then the cell-list windows' (OperationCancelled,
// MemoryBudgetExceeded naming 88 bytes per block, WorkerPanicked, a failed
// block) or the kd-tree's (OperationCancelled before a query,
// PeriodicImageLimit). The count does not depend on the backend or on the
// number of workers.
SpatialResult<std::uint64_t> count_pairs_within(const PairSearchRequest& request);

}  // namespace korvalin::spatial
