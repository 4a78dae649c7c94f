/*
 * Scores numbered pairs of structures in blocks and returns one score per pair, in pair order. The
 * public calls first estimate the memory of a job, then give run a function that turns a pair
 * number into two indices, either a lookup in the caller's list or arithmetic on the row-major
 * order. run goes through the blocks window by window, taking admission units and then memory for
 * each window. Workers fill separate block results, which are appended to the shared scores and
 * tally. A failure returns an error in place of the scores gathered so far.
 */
#include "compare/alignment/tm_batch.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "compare/alignment/tm_screen.hpp"
#include "compare/superposed.hpp"
#include "core/execution/admission.hpp"
#include "core/parallel/ordered.hpp"

namespace korvalin::compare {

namespace {

// A block is also the unit of memory charging: its pairs run one after another, so one job
// estimate covers them all.
constexpr std::size_t kBlockPairs = 4;
// Saturation value for byte counts that do not fit in 64 bits; a wrapped count would look small
// and pass the budget.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::unexpected<CompareError> spatial_failure(spatial::SpatialError error) {
    return std::unexpected(CompareError::from_spatial(error));
}

std::unexpected<CompareError> memory_failure(std::uint64_t requested, std::uint64_t available) {
    return spatial_failure(
        spatial::SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(requested, available)));
}

struct BlockOut {
    std::vector<double> scores;
    Tally tally;
};

}  // namespace

namespace tm_batch {

// Finds the row by binary search for the last row whose first pair number is at most k; the rest
// of k is the offset within that row. With m = 5 the rows begin at 0, 4, 7 and 9, so k = 8 lies in
// row 2 at offset 1 and gives (2, 4). k must be below all_pairs_count(m). The products use 128
// bits because i * (2m - i - 1) can exceed 64.
StructurePair all_pairs_index(std::uint64_t m, std::uint64_t k) noexcept {
    using U = unsigned __int128;
    auto first_of_row = [m](std::uint64_t i) { return static_cast<U>(i) * (2 * static_cast<U>(m) - i - 1) / 2; };
    std::uint64_t lo = 0;
    std::uint64_t hi = m == 0 ? 0 : m - 1;
    while (lo < hi) {
        // The midpoint rounds up because lo = mid must make progress: with lo = 2 and hi = 3,
        // rounding down would give 2 again and loop forever.
        const std::uint64_t mid = lo + (hi - lo + 1) / 2;
        if (first_of_row(mid) <= k) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const std::uint64_t j = lo + 1 + static_cast<std::uint64_t>(k - first_of_row(lo));
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(j)};
}

std::expected<std::uint64_t, CompareError> all_pairs_count(std::uint64_t m) {
    // Besides being the right count, this return keeps m - 1 from wrapping when m is 0.
    if (m < 2) return 0;
    std::uint64_t product = 0;
    // The check is on the product before halving, so an m whose halved count would still fit is
    // refused too.
    if (__builtin_mul_overflow(m, m - 1, &product)) {
        return std::unexpected(CompareError::of(CompareError::Kind::InvalidMapping));
    }
    return product / 2;
}

std::size_t longest(std::span<const Points> structures) noexcept {
    std::size_t most = 0;
    for (const Points& s : structures) most = std::max(most, s.size());
    return most;
}

// For 300 points and no extra the estimate is 384 * 300 + 128 = 115328 bytes. A saturated sum
// cannot take the final 128, so every earlier overflow ends in the memory error as well. The
// result is at least 128, which run relies on when it divides by it.
std::expected<std::uint64_t, CompareError> job_estimate(std::uint64_t extra, std::size_t longest_points) {
    std::uint64_t per_points = 0;
    if (__builtin_mul_overflow(std::uint64_t{384}, static_cast<std::uint64_t>(longest_points), &per_points)) {
        per_points = kMax;
    }
    std::uint64_t body = 0;
    if (__builtin_add_overflow(extra, per_points, &body)) body = kMax;
    std::uint64_t total = 0;
    if (__builtin_add_overflow(body, std::uint64_t{128}, &total)) return memory_failure(kMax, 0);
    return total;
}

std::expected<std::pair<std::vector<double>, Tally>, CompareError> run(
    std::uint64_t pair_count, const std::function<StructurePair(std::uint64_t)>& source, const TmPrefilter* prefilter,
    std::span<const Points> structures, std::uint64_t job_bytes, const core::ExecutionContext& context) {
    std::vector<double> scores;
    try {
        // All the room is taken before any work starts, so a count that cannot be stored fails
        // here and the appends below never reallocate.
        if (pair_count > scores.max_size()) throw std::length_error("pairs");
        scores.reserve(static_cast<std::size_t>(pair_count));
    } catch (const std::exception&) {
        return spatial_failure(spatial::SpatialError::numeric_range());
    }
    Tally tally;
    if (pair_count == 0) return std::pair{std::move(scores), tally};

    // Runs on the pool for pairs begin to end - 1 and writes only to its own BlockOut. The first
    // pair that fails ends the block with its error.
    auto producer = [&](std::size_t begin, std::size_t end) -> std::expected<BlockOut, CompareError> {
        BlockOut out;
        out.scores.reserve(end - begin);
        // Built at the first screened pair and reused for the rest of the block, so its buffers
        // are never shared between blocks; plain scoring does not create it.
        std::optional<TmBound> bound;
        for (std::size_t k = begin; k < end; ++k) {
            const auto [model, reference] = source(k);
            if (prefilter == nullptr) {
                auto score = tm_score_scheduled(structures[model], structures[reference], true);
                if (!score) return std::unexpected(score.error());
                out.scores.push_back(*score);
                ++out.tally.evaluated;
                continue;
            }
            if (!bound) bound.emplace();
            auto settled = prefilter->settle(structures[model], structures[reference], *bound);
            if (!settled) return std::unexpected(settled.error());
            out.scores.push_back(settled->second);
            switch (settled->first) {
                case Settled::Evaluated: ++out.tally.evaluated; break;
                case Settled::PrunedBound: ++out.tally.pruned_bound; break;
                case Settled::PrunedCoarse: ++out.tally.pruned_coarse; break;
            }
        }
        return out;
    };
    // Appends without a lock or an index: the position of a score is its pair number only because
    // blocks arrive one at a time and in order.
    auto consumer = [&](BlockOut&& out) {
        scores.insert(scores.end(), out.scores.begin(), out.scores.end());
        tally += out.tally;
    };

    // Ordered windows of blocks: at most twice the workers, no more than the
    // budget holds at the per-job estimate, outputs consumed in block order.
    core::parallel_detail::BlockDepthGuard depth;
    // A nested run takes one block at a time and skips admission, so it never waits for units that
    // the run around it may hold.
    const bool nested = depth.nested() || core::SharedPool::on_worker_thread();
    const std::size_t n = static_cast<std::size_t>(pair_count);
    // Rounds up without the overflow that n + 3 could cause: 10 pairs make 3 blocks, the last with
    // 2 pairs.
    const std::size_t blocks = n / kBlockPairs + (n % kBlockPairs != 0 ? 1 : 0);
    const std::size_t window = nested ? 1 : std::max<std::size_t>(1, std::min(blocks, context.workers()));
    const core::MemoryState& memory = *context.memory();
    const core::CancellationToken& token = context.cancellation();
    std::size_t next = 0;
    while (next < blocks) {
        if (token.is_cancelled()) return spatial_failure(spatial::SpatialError::cancelled());
        const std::uint64_t free = memory.available();
        // With 8 workers, 100 blocks left and 1000000 bytes free at 115328 per job, the width is
        // min(16, 100, 8) = 8. The other two terms are at least 1 here, so a width of 0 means that
        // not even one job fits.
        const std::size_t width = static_cast<std::size_t>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(2 * window), static_cast<std::uint64_t>(blocks - next), free / job_bytes}));
        if (width == 0) return memory_failure(job_bytes, free);
        std::optional<core::AdmissionGuard> admitted;
        std::size_t granted = 1;
        if (!nested) {
            admitted = context.admission()->acquire(width, token);
            if (!admitted) return spatial_failure(spatial::SpatialError::cancelled());
            // From here on the granted units count, not the requested width: they size the
            // reservation, the window and the step of next.
            granted = admitted->units();
        }
        std::uint64_t window_bytes = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(granted), job_bytes, &window_bytes)) window_bytes = kMax;
        std::optional<core::BlockExecutionError<CompareError>> stop;
        {
            // The free amount read above is only a snapshot and other work may have taken memory
            // since, so the reservation can still fail. The inner scope ends it before the
            // admission units are given back.
            auto reservation = context.try_reserve(window_bytes);
            if (!reservation) return memory_failure(window_bytes, memory.available());
            stop = core::parallel_detail::consume_window<BlockOut, CompareError>(
                *context.pool(), next, granted, window, n, kBlockPairs, job_bytes, *reservation, token, producer,
                consumer);
        }
        admitted.reset();
        if (stop) {
            using Kind = core::BlockExecutionError<CompareError>::Kind;
            switch (stop->kind) {
                case Kind::Memory: return spatial_failure(spatial::SpatialError::memory_budget_exceeded(stop->memory));
                case Kind::Cancelled: return spatial_failure(spatial::SpatialError::cancelled());
                case Kind::WorkerPanicked: return spatial_failure(spatial::SpatialError::worker_panicked());
                case Kind::Block: return std::unexpected(*stop->block);
            }
        }
        next += granted;
    }
    return std::pair{std::move(scores), tally};
}

}  // namespace tm_batch

namespace {

// Checks the whole list up front, because run indexes the structures without a check of its own.
std::expected<void, CompareError> check_pairs(std::size_t m, std::span<const StructurePair> pairs) {
    for (const auto& [a, b] : pairs) {
        if (a >= m || b >= m) return std::unexpected(CompareError::of(CompareError::Kind::InvalidMapping));
    }
    return {};
}

}  // namespace

std::expected<std::vector<double>, CompareError> tm_score_pairs(std::span<const Points> structures,
                                                                std::span<const StructurePair> pairs,
                                                                const core::ExecutionContext& context) {
    if (auto ok = check_pairs(structures.size(), pairs); !ok) return std::unexpected(ok.error());
    // The longest of all structures sizes every job, even if no listed pair uses that structure.
    auto bytes = tm_batch::job_estimate(0, tm_batch::longest(structures));
    if (!bytes) return std::unexpected(bytes.error());
    auto done = tm_batch::run(
        pairs.size(), [&](std::uint64_t k) { return pairs[static_cast<std::size_t>(k)]; }, nullptr, structures, *bytes,
        context);
    if (!done) return std::unexpected(done.error());
    return std::move(done->first);
}

std::expected<std::vector<double>, CompareError> tm_score_all_pairs(std::span<const Points> structures,
                                                                    const core::ExecutionContext& context) {
    auto count = tm_batch::all_pairs_count(structures.size());
    if (!count) return std::unexpected(count.error());
    auto bytes = tm_batch::job_estimate(0, tm_batch::longest(structures));
    if (!bytes) return std::unexpected(bytes.error());
    const std::uint64_t m = structures.size();
    auto done = tm_batch::run(
        *count, [m](std::uint64_t k) { return tm_batch::all_pairs_index(m, k); }, nullptr, structures, *bytes, context);
    if (!done) return std::unexpected(done.error());
    return std::move(done->first);
}

}  // namespace korvalin::compare
