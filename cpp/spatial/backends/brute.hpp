#pragma once
// Brute-force pair search and the one definition of canonical pair order.

#include <cstdint>
#include <span>
#include <vector>

#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::brute {

// Every pair (q, t) of a query q (in list order) and a target t > q (targets
// ascending) with d^2 <= cutoff_squared. Atoms past the coordinate array or
// with a non-finite coordinate are never paired. With a box the distance is
// the minimum image. When `canonical`, the result is canonicalised. Runs on
// the calling thread and never fails.
std::vector<NeighborPair> pairs_with_mode(Positions positions, std::span<const std::uint32_t> queries,
                                          std::span<const std::uint32_t> targets, float cutoff_squared,
                                          const PeriodicBox* box, bool canonical);

// Sorts by (i, j) and keeps the first of every run of equal (i, j): the result
// is strictly ascending. Which of two pairs with one key but different
// distances survives is not defined.
void canonicalise(std::vector<NeighborPair>& pairs);

// Whether the list is strictly ascending by (i, j).
bool is_canonical(std::span<const NeighborPair> pairs) noexcept;

}  // namespace korvalin::spatial::brute
