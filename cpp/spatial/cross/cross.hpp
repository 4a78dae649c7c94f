#pragma once
// Pairs between two separate point sets: every point of the first set with
// every point of the second within a cutoff, optionally under periodic
// boundaries, never the pairs inside either set.

#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/cross/cross_pair.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::cross {

// The pairs in ascending (first, second) order, found by the ordered pair
// search over the two sets placed one after the other, with the default
// options and this backend. NumericRange when the sets hold more than
// 4294967295 points together; MemoryBudgetExceeded when the combined copy
// (12 bytes per point) does not fit the budget; otherwise the failures of
// the pair search, a NonFiniteCoordinate indexing its own set, named "first"
// or "second".
SpatialResult<std::vector<CrossPair>> cross_pairs_periodic(Positions first, Positions second, SpatialBackend backend,
                                                           float cutoff, const PeriodicBox* box,
                                                           const core::ExecutionContext& context);

}  // namespace korvalin::spatial::cross
