#pragma once
// The ordered pair search: every pair of distinct atoms, one from a query
// selection and one from a target selection (or both from one), within a
// cutoff, with the backend chosen from the sizes of the selections unless
// the caller names one, crowded cell lists switched to the kd-tree, the
// parallel parts run in memory-bounded windows of the shared pool, and the
// pairs returned in canonical order unless the caller allows otherwise.

#include <cstdint>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"
#include "spatial/planning/backend_choice.hpp"

namespace korvalin::spatial {

enum class PairOrder : std::uint8_t {
    // Ascending (i, j) without repeats.
    Sorted = 0,
    // A search over one selection may return its pairs in the order its
    // backend finds them; a search over two selections is canonical anyway.
    Unsorted = 1,
};

struct PairSearchOptions {
    SpatialOptions spatial{};
    PairOrder order = PairOrder::Sorted;

    friend bool operator==(const PairSearchOptions&, const PairSearchOptions&) = default;
};

// Queries per block of the parallel one-selection cell search.
inline constexpr std::size_t kPairCellBlock = 64;
// One-selection cell searches with fewer queries stay sequential.
inline constexpr std::size_t kParallelCellMinimum = 2048;

// The backend of a search of `queries` atoms against the target list, as
// pairs_with_order fixes it: plan_backend, then, for an automatic choice of
// the cell list with a non-zero cutoff and at least 2048 targets, the
// crowding test, which may switch to the kd-tree (marked crowded). The
// options must have been validated.
SpatialResult<BackendPlan> plan_pair_search(Positions positions, std::span<const std::uint32_t> targets,
                                            std::uint64_t queries, float cutoff, const SpatialOptions& options);

// In order: the cutoff (InvalidCutoff, before anything else), the index
// workspace (OperationCancelled, MemoryBudgetExceeded, AtomOutOfBounds), the
// options (InvalidOption), the plan (NumericRange when q x t overflows under
// "auto"), then the backend: its build errors, the window failures of its
// parallel part (OperationCancelled, MemoryBudgetExceeded naming the
// per-block bytes, WorkerPanicked). A crowded search whose kd-tree needs more
// periodic images than allowed runs the cell list instead. The same pairs,
// in the same order, with any number of workers.
SpatialResult<std::vector<NeighborPair>> pairs_with_order(Positions positions, const core::AtomSelection& query,
                                                          const core::AtomSelection& target, const PeriodicBox* box,
                                                          float cutoff, const PairSearchOptions& options,
                                                          const core::ExecutionContext& context);

// Runs a planned search over checked index lists (ascending, below the
// number of positions; `targets` may be `queries`).
SpatialResult<std::vector<NeighborPair>> dispatch_pairs(Positions positions, std::span<const std::uint32_t> queries,
                                                        std::span<const std::uint32_t> targets, const PeriodicBox* box,
                                                        float cutoff, const PairSearchOptions& options,
                                                        const BackendPlan& plan, const core::ExecutionContext& context);

}  // namespace korvalin::spatial
