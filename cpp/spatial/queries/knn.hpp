#pragma once
// k-nearest-neighbour queries: for every query atom, the k nearest target
// atoms as k slots of (target index, squared distance), nearest first, ties
// to the smaller index, padded with (4294967295, +infinity). By the kd-tree
// or by a brute-force scan, as the caller chooses.

#include <cstdint>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/backends/kd/knn.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// The periodic images a kd-tree of knn_within may search.
inline constexpr std::uint64_t kKnnImageLimit = 4096;

// Queries and targets are two selections of one coordinate array (possibly
// the same). Failures: the workspace's (OperationCancelled, NumericRange,
// MemoryBudgetExceeded, AtomOutOfBounds); then, by kd-tree, those of the
// tree's build and search; by brute force, InvalidCutoff for a max_distance
// that is negative or not finite, NumericRange when q x k overflows or
// exceeds 2^61 - 1 or the result cannot be allocated, and
// MemoryBudgetExceeded when its 8 bytes per slot do not fit the budget.
SpatialResult<KnnResult> knn_within(Positions positions, const core::AtomSelection& query,
                                    const core::AtomSelection& target, std::uint64_t k, const KnnOptions& options,
                                    bool use_kd_tree, const PeriodicBox* box, const core::ExecutionContext& context);

}  // namespace korvalin::spatial
