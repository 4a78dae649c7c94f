#pragma once
// Internal to the analyses' pair passes: the blocks' row lists joined into
// one list sorted by (first, second), on the context's share of the pool.
// The rows are spread into ranges of first indices (one counting pass and
// one scatter pass over the blocks), then each range is put in order by
// first index with a counting sort and each atom's rows by second index.
// The result does not depend on how the rows were cut into blocks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "spatial/model/types.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis::pass_detail {

// Runs f(k) for k in [0, count) on up to the context's workers;
// WorkerPanicked when one throws.
template <class F>
std::expected<void, spatial::SpatialError> parallel_for(const core::ExecutionContext& context, std::size_t count,
                                                        F&& f) {
    core::SharedPool& pool = *context.pool();
    const std::size_t parallelism = std::max<std::size_t>(1, std::min(context.workers(), pool.threads()));
    auto ran = pool.map_window(count, parallelism, [&](std::size_t k) {
        f(k);
        return true;
    });
    if (!ran) return std::unexpected(spatial::SpatialError::worker_panicked());
    return {};
}

// Sorts rows[0, n) by a 64-bit key, least significant 11-bit digit first,
// skipping the digits that every row shares.
template <class Row, class Key>
void radix_sort(Row* rows, std::size_t n, Key key) {
    // One buffer per thread, kept between calls: a fresh one per range would
    // fault in new pages every time.
    thread_local std::vector<Row> buffer;
    if (buffer.size() < n) buffer.resize(n);
    Row* from = rows;
    Row* to = buffer.data();
    std::uint64_t all_or = 0;
    for (std::size_t k = 0; k < n; ++k) all_or |= key(rows[k]);
    std::vector<std::uint32_t> counts(2048);
    for (unsigned shift = 0; shift < 64 && (all_or >> shift) != 0; shift += 11) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (std::size_t k = 0; k < n; ++k) ++counts[(key(from[k]) >> shift) & 2047];
        if (std::find(counts.begin(), counts.end(), static_cast<std::uint32_t>(n)) != counts.end()) continue;
        std::uint32_t sum = 0;
        for (auto& c : counts) {
            const std::uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (std::size_t k = 0; k < n; ++k) to[counts[(key(from[k]) >> shift) & 2047]++] = from[k];
        std::swap(from, to);
    }
    if (from != rows) std::copy(from, from + n, rows);
}

// Rows with members `first` and `second`, every first below
// `index_bound`. Rows with equal (first, second) keep no particular order
// among themselves.
template <class Row>
spatial::SpatialResult<std::vector<Row>> join_sorted(const std::vector<std::vector<Row>>& blocks,
                                                     std::uint64_t index_bound, const core::ExecutionContext& context) {
    auto first = [](const Row& r) { return static_cast<std::uint64_t>(r.first); };
    auto second = [](const Row& r) { return static_cast<std::uint64_t>(r.second); };
    // Ranges of 2^shift first indices: 2048, or wider to keep at most 4096.
    unsigned shift = 11;
    while ((index_bound >> shift) >= 4096) ++shift;
    const std::uint64_t span = std::uint64_t{1} << shift;
    const std::size_t ranges = static_cast<std::size_t>(std::max<std::uint64_t>(1, (index_bound + span - 1) >> shift));
    const std::size_t nblocks = blocks.size();
    // Rows per (block, range), then each block's write position per range.
    std::vector<std::uint64_t> place(nblocks * ranges, 0);
    auto counted = parallel_for(context, nblocks, [&](std::size_t b) {
        std::uint64_t* row = place.data() + b * ranges;
        for (const Row& r : blocks[b]) ++row[static_cast<std::size_t>(first(r) >> shift)];
    });
    if (!counted) return std::unexpected(counted.error());
    std::vector<std::uint64_t> range_start(ranges + 1, 0);
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < ranges; ++c) {
        range_start[c] = total;
        for (std::size_t b = 0; b < nblocks; ++b) {
            const std::uint64_t rows = place[b * ranges + c];
            place[b * ranges + c] = total;
            total += rows;
        }
    }
    range_start[ranges] = total;
    std::vector<Row> out(static_cast<std::size_t>(total));
    auto spread = parallel_for(context, nblocks, [&](std::size_t b) {
        std::uint64_t* at = place.data() + b * ranges;
        for (const Row& r : blocks[b])
            out[static_cast<std::size_t>(at[static_cast<std::size_t>(first(r) >> shift)]++)] = r;
    });
    if (!spread) return std::unexpected(spread.error());
    auto ordered = parallel_for(context, ranges, [&](std::size_t c) {
        const std::size_t begin = static_cast<std::size_t>(range_start[c]);
        const std::size_t end = static_cast<std::size_t>(range_start[c + 1]);
        if (end - begin < 2) return;
        const std::uint64_t base = static_cast<std::uint64_t>(c) * span;
        auto key = [&](const Row& r) {
            return (static_cast<std::uint64_t>(first(r) - base) << 32) | static_cast<std::uint64_t>(second(r));
        };
        radix_sort(out.data() + begin, end - begin, key);
    });
    if (!ordered) return std::unexpected(ordered.error());
    return out;
}

// The pair-reduce engine with an empty list per block and `fold`, its
// lists joined in (first, second) order.
template <class Row, class Fold>
spatial::SpatialResult<std::vector<Row>> reduce_sorted(const spatial::PairRequest& request, const Fold& fold) {
    auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return std::vector<Row>{}; }, fold);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    return join_sorted(*blocks, request.positions.size(), request.context);
}

}  // namespace korvalin::analysis::pass_detail
