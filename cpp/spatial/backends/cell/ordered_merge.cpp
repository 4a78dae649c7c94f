/*
 * Joins blocks of pairs, each already sorted by first index, into one list by cutting the index
 * range into chunks. Each chunk binary-searches its slice out of every block and canonicalises it
 * alone, and the slices are then appended one after another. Correct order depends on the blocks
 * being sorted by i and on chunks being appended in ascending order.
 */
#include "spatial/backends/cell/ordered_merge.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "core/parallel/ordered.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/model/windows.hpp"

namespace korvalin::spatial::cell::ordered_merge {

// Rounds up, and gives one chunk even for a zero bound, which keeps the divisions by the chunk
// count defined.
std::uint64_t chunk_count(std::uint64_t index_bound) noexcept {
    const std::uint64_t chunks = index_bound / kChunkIndices + (index_bound % kChunkIndices != 0 ? 1 : 0);
    return std::max<std::uint64_t>(chunks, 1);
}

// Ranges are half-open; the last one stops at index_bound, so pairs whose i reaches the bound are
// not collected.
std::pair<std::uint64_t, std::uint64_t> chunk_range(std::uint64_t chunk, std::uint64_t chunks,
                                                    std::uint64_t index_bound) noexcept {
    const std::uint64_t begin = kChunkIndices * chunk;
    if (chunk + 1 < chunks) return {begin, begin + kChunkIndices};
    return {begin, std::max(index_bound, begin)};
}

SpatialResult<std::vector<NeighborPair>> merge_sorted_blocks(const std::vector<std::vector<NeighborPair>>& blocks,
                                                             std::uint64_t index_bound,
                                                             const core::ExecutionContext& context) {
    std::uint64_t total = 0;
    for (const auto& block : blocks) total += block.size();
    std::vector<NeighborPair> out;
    if (total == 0) return out;
    try {
        // Reserving the full total first reports a failed allocation before any chunk runs.
        out.reserve(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
        return std::unexpected(SpatialError::numeric_range());
    } catch (const std::length_error&) {
        return std::unexpected(SpatialError::numeric_range());
    }

    const std::uint64_t chunks = chunk_count(index_bound);
    // An average rounded up, 10 pairs over 4 chunks giving 3, so the byte figure is an estimate
    // and a crowded chunk may hold more.
    const std::uint64_t per_chunk = total / chunks + (total % chunks != 0 ? 1 : 0);
    std::uint64_t chunk_bytes = 0;
    if (__builtin_mul_overflow(per_chunk, std::uint64_t{24}, &chunk_bytes)) {
        return std::unexpected(SpatialError::memory_budget_exceeded(
            core::MemoryBudgetError::exceeded(std::numeric_limits<std::uint64_t>::max(), 0)));
    }

    auto chunk_pairs = [&](std::size_t chunk, std::size_t) -> SpatialResult<std::vector<NeighborPair>> {
        const auto [lo, hi] = chunk_range(chunk, chunks, index_bound);
        std::vector<NeighborPair> pairs;
        for (const auto& block : blocks) {
            auto first = std::lower_bound(block.begin(), block.end(), lo,
                                          [](const NeighborPair& p, std::uint64_t v) { return p.i < v; });
            // Starts from the first match, as hi is never below lo. Using the same test on i for
            // both ends puts a pair in one chunk only.
            auto last = std::lower_bound(first, block.end(), hi,
                                         [](const NeighborPair& p, std::uint64_t v) { return p.i < v; });
            pairs.insert(pairs.end(), first, last);
        }
        brute::canonicalise(pairs);
        return pairs;
    };
    auto ran = core::try_for_each_block_in(
        context, static_cast<std::size_t>(chunks), 1, chunk_bytes, chunk_pairs,
        [&](std::vector<NeighborPair>&& pairs) { out.insert(out.end(), pairs.begin(), pairs.end()); });
    if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
    return out;
}

}  // namespace korvalin::spatial::cell::ordered_merge
