#pragma once
// Merging per-block pair lists, each already in canonical order, into one
// canonical list, in parallel chunks of first indices.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::cell::ordered_merge {

inline constexpr std::uint64_t kChunkIndices = 8192;

// ceil(bound / 8192), at least 1.
std::uint64_t chunk_count(std::uint64_t index_bound) noexcept;
// The first indices [begin, end) of chunk c of `chunks`; the last chunk ends
// at the bound.
std::pair<std::uint64_t, std::uint64_t> chunk_range(std::uint64_t chunk, std::uint64_t chunks,
                                                    std::uint64_t index_bound) noexcept;

// Every first index is below `index_bound`. A pair present in two blocks is
// kept once. Window failures are MemoryBudgetExceeded, OperationCancelled
// and WorkerPanicked; an output that cannot be allocated is NumericRange.
SpatialResult<std::vector<NeighborPair>> merge_sorted_blocks(const std::vector<std::vector<NeighborPair>>& blocks,
                                                             std::uint64_t index_bound,
                                                             const core::ExecutionContext& context);

}  // namespace korvalin::spatial::cell::ordered_merge
