#pragma once
// The block schedule of the pair-reduce engine's parallel paths: a fixed
// number of blocks, each making one accumulator, run window after window on
// the shared pool (or on the calling thread) and handed back in block order.
// Cancellation is not read and no memory is reserved here: the indexes the
// blocks read were charged when they were built.

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::reduce {

// How `blocks` blocks run with a pool of `pool_threads` threads and a
// context allowing `workers`: effective = max(1, min(pool_threads,
// workers)); windows of 2 x min(max(blocks, 1), effective) blocks, or of
// every block at once when `whole` is set (cheap accumulators: the tasks
// then share all the blocks without waiting for each other between
// windows); each window runs min(its blocks, effective) tasks.
struct WindowPlan {
    std::size_t blocks = 0;
    std::size_t effective = 1;
    std::size_t window = 2;

    std::size_t windows() const noexcept { return (blocks + window - 1) / window; }
    // Blocks [first, end) of window w.
    std::size_t first(std::size_t w) const noexcept { return w * window; }
    std::size_t end(std::size_t w) const noexcept { return std::min(blocks, w * window + window); }
    std::size_t tasks(std::size_t w) const noexcept { return std::min(end(w) - first(w), effective); }
};

WindowPlan plan_windows(std::size_t blocks, std::size_t pool_threads, std::size_t workers, bool whole = false) noexcept;

// ceil(items / block_len).
inline std::size_t block_count(std::size_t items, std::size_t block_len) noexcept {
    return items / block_len + (items % block_len != 0 ? 1 : 0);
}

// Runs body(b) -> SpatialResult<Acc> for b in [0, blocks) by the plan
// above (`whole`: one window of every block, shared by the calling thread
// and the window's tasks less one on the pool) and hands each block's accumulator to consume(Acc&&) on the calling
// thread, strictly in block order, as soon as its window has run, so that at
// most one window of accumulators is alive. A window runs on the pool when
// it has two tasks or more, the pool has workers and the caller is not a
// pool worker; otherwise its blocks run in order on the calling thread.
// Every block runs even after one fails, but nothing after the first failing
// block is consumed, and the error of the lowest-numbered failing block is
// returned. An exception from a block (its Init or Fold included) stops
// after its window and gives WorkerPanicked.
//
// With `whole` and `spread` the blocks are split into one stretch of
// neighbouring blocks per task, and each task runs a stretch of its own in
// block order before it helps with the others' (share_stretches_with_caller).
// Blocks that run at the same time then touch parts of what their folds
// share far apart, and a block mostly finds what the block before it wrote
// on its own thread; each is still consumed in block order.
template <class Acc, class Body, class Consume>
std::expected<void, SpatialError> consume_block_windows(core::SharedPool* pool, std::size_t workers, std::size_t blocks,
                                                        Body&& body, Consume&& consume, bool whole = false,
                                                        bool spread = false) {
    const WindowPlan plan = plan_windows(blocks, pool ? pool->threads() : 1, workers, whole);
    std::optional<SpatialError> failed;
    auto take = [&](SpatialResult<Acc>& result) {
        if (failed) return;
        if (!result) {
            failed.emplace(std::move(result.error()));
            return;
        }
        consume(std::move(*result));
    };
    try {
        for (std::size_t w = 0; w < plan.windows(); ++w) {
            const std::size_t first = plan.first(w);
            const std::size_t count = plan.end(w) - first;
            if (pool == nullptr) {
                for (std::size_t b = first; b < first + count; ++b) {
                    SpatialResult<Acc> result = body(b);
                    take(result);
                }
                continue;
            }
            if (whole) {
                // One window of cheap blocks: the calling thread runs blocks too.
                std::vector<std::optional<SpatialResult<Acc>>> slots(count);
                auto one = [&](std::size_t k) { slots[k].emplace(body(first + k)); };
                if (!(spread ? share_stretches_with_caller(pool, plan.tasks(w), count, one)
                             : share_with_caller(pool, plan.tasks(w), count, one))) {
                    return std::unexpected(SpatialError::worker_panicked());
                }
                for (auto& slot : slots) {
                    if (!slot) return std::unexpected(SpatialError::worker_panicked());
                    take(*slot);
                }
                continue;
            }
            auto window = pool->map_window(count, plan.tasks(w), [&](std::size_t k) { return body(first + k); });
            if (!window) return std::unexpected(SpatialError::worker_panicked());
            if (window->size() != count) return std::unexpected(SpatialError::worker_panicked());
            for (auto& result : *window) take(result);
        }
    } catch (...) {
        return std::unexpected(SpatialError::worker_panicked());
    }
    if (failed) return std::unexpected(std::move(*failed));
    return {};
}

// The same schedule with every accumulator kept and returned in block order;
// on a failure every accumulator is dropped.
template <class Acc, class Body>
SpatialResult<std::vector<Acc>> run_block_windows(core::SharedPool* pool, std::size_t workers, std::size_t blocks,
                                                  Body&& body) {
    std::vector<Acc> accumulators;
    accumulators.reserve(blocks);
    auto done = consume_block_windows<Acc>(pool, workers, blocks, body,
                                           [&](Acc&& acc) { accumulators.push_back(std::move(acc)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return accumulators;
}

}  // namespace korvalin::spatial::reduce
