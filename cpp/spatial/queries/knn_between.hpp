#pragma once
// k nearest neighbours between two coordinate arrays: every point of the
// query array against the points of the target array.

#include <cstdint>

#include "spatial/queries/knn.hpp"

namespace korvalin::spatial {

// The k nearest target points of every query point; target indices index
// the target array. AtomOutOfBounds naming 4294967295 when the two arrays
// hold 2^32 points or more together; otherwise the failures of knn_within
// (exclude_self never matches: a query is no target), with a
// NonFiniteCoordinate indexing its own array, named "points" for the targets
// and "query" for the queries.
SpatialResult<KnnResult> knn_between(Positions targets, Positions queries, std::uint64_t k, const KnnOptions& options,
                                     bool use_kd_tree, const PeriodicBox* box, const core::ExecutionContext& context);

}  // namespace korvalin::spatial
