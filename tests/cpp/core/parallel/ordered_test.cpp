/*
 * Runs a loop that cuts a count into blocks, computes them on one or more threads and hands the
 * results to a consumer in block order. The same cases are run with several worker counts, since
 * neither results nor errors may depend on them. Memory, admission units and block depth are
 * shared by loops, so expect_released checks after a loop that they are back at zero. Further
 * cases cover small budgets, nesting and cancellation, and the last two tests use the shared
 * pool's names and its window map.
 */
#include "core/parallel/ordered.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvalin::core {
namespace {

using Range = std::pair<std::size_t, std::size_t>;
using Loop = std::expected<void, BlockExecutionError<std::size_t>>;

MemoryBudget ordered_budget(std::uint64_t bytes) { return *MemoryBudget::create(bytes); }

// The result of build() is dereferenced unchecked, so `workers` and `budget_bytes` must be values
// it accepts.
ExecutionContext context_with(std::size_t workers, std::uint64_t budget_bytes = 1ull << 30) {
    return *ExecutionContext::builder()
                .workers(workers)
                .memory_budget(ordered_budget(budget_bytes))
                .scratch_bytes(0)
                .build();
}

// Worker counts to run every case with: 1, 2, 3, all, and a pool without workers.
std::vector<ExecutionContext> contexts(std::uint64_t budget_bytes = 1ull << 30) {
    std::vector<ExecutionContext> out;
    // On a small machine threads() may itself be 1, 2 or 3; that count is then run twice.
    for (std::size_t w : {std::size_t{1}, std::size_t{2}, std::size_t{3}, SharedPool::global()->threads()}) {
        out.push_back(context_with(w, budget_bytes));
    }
    out.push_back(*ExecutionContext::builder()
                       .pool(SharedPool::without_workers())
                       .memory_budget(ordered_budget(budget_bytes))
                       .scratch_bytes(0)
                       .build());
    return out;
}

// Holds after success, failure and cancellation alike. Bytes or units left behind would shrink
// what the next loop in the same context can get, and a depth above zero would make it look
// nested.
void expect_released(const ExecutionContext& ctx) {
    EXPECT_EQ(ctx.memory()->used(), 0u);
    EXPECT_EQ(ctx.admission()->in_use(), 0u);
    EXPECT_EQ(parallel_detail::block_depth(), 0u);
}

// Per-block reservation of a loop with this value type, read off the error of a
// ordered_budget too small for one block.
std::uint64_t per_block_reservation(std::uint64_t block_bytes) {
    // A budget of one byte cannot hold a block, so the loop fails and its error names the bytes it
    // wanted. The figure is for blocks that yield a std::size_t, as the loops of both callers do.
    auto ctx = context_with(2, 1);
    const Loop r = try_for_each_block_in(
        ctx, 1, 1, block_bytes, [](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> { return b; },
        [](std::size_t) {});
    // error() is read without a check, which relies on the loop having failed.
    return r.error().memory.requested;
}

// 10,000 items in blocks of 4096 give two full blocks and a last one of 1808, its end cut to the
// count.
TEST(OrderedWindows, ConsumesBlocksInOrderForEveryWorkerCount) {
    for (const auto& ctx : contexts()) {
        std::vector<Range> seen;
        const Loop r = try_for_each_block_in(
            ctx, 10'000, 4096, 64,
            [](std::size_t begin, std::size_t end) -> std::expected<Range, std::size_t> { return Range{begin, end}; },
            [&](Range range) { seen.push_back(range); });
        ASSERT_TRUE(r);
        EXPECT_EQ(seen, (std::vector<Range>{{0, 4096}, {4096, 8192}, {8192, 10'000}})) << ctx.workers();
        expect_released(ctx);
    }
}

TEST(OrderedWindows, ManyUnevenBlocksGiveIdenticalResults) {
    std::vector<std::uint64_t> reference;
    for (const auto& ctx : contexts()) {
        std::vector<std::uint64_t> sums;
        const Loop r = try_for_each_block_in(
            ctx, 1000, 7, 8,
            [](std::size_t begin, std::size_t end) -> std::expected<std::uint64_t, std::size_t> {
                // Slowing the blocks that start at a multiple of 3 lets later blocks finish before
                // earlier ones when there are several workers, which puts the ordering to the
                // test.
                if (begin % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::uint64_t s = 0;
                for (std::size_t i = begin; i < end; ++i) s = s * 31 + i;
                return s;
            },
            [&](std::uint64_t s) { sums.push_back(s); });
        ASSERT_TRUE(r);
        // The first context has one worker, and its sums become the reference for the others.
        if (reference.empty()) reference = sums;
        EXPECT_EQ(sums, reference);
        // 142 blocks of 7 cover 994 items, and block 143 holds the remaining 6.
        EXPECT_EQ(sums.size(), 143u);
        expect_released(ctx);
    }
}

// The block size of 2^62 bytes is far above the budget of 2^30, so any try to reserve a block
// would fail. Success with a peak of 0 shows that an empty loop ends before it reserves memory.
TEST(OrderedWindows, NothingToDoTouchesNothing) {
    auto ctx = context_with(4);
    bool called = false;
    const Loop r = try_for_each_block_in(
        ctx, 0, 16, 1ull << 62,
        [&](std::size_t, std::size_t) -> std::expected<int, std::size_t> {
            called = true;
            return 0;
        },
        [&](int) { called = true; });
    EXPECT_TRUE(r);
    EXPECT_FALSE(called);
    EXPECT_EQ(ctx.memory()->peak_used(), 0u);
    expect_released(ctx);
}

// Blocks 5 and 9 both fail, and with several workers 9 may do so first. The lower block still
// decides the error, and blocks 0 to 4 reach the consumer before the loop ends.
TEST(OrderedWindows, FailingBlockStopsTheLoopAfterTheBlocksBeforeIt) {
    for (const auto& ctx : contexts()) {
        std::vector<std::size_t> consumed;
        const Loop r = try_for_each_block_in(
            ctx, 100, 1, 16,
            [](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> {
                if (b == 5 || b == 9) return std::unexpected(b);
                return b;
            },
            [&](std::size_t b) { consumed.push_back(b); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, BlockExecutionError<std::size_t>::Kind::Block);
        EXPECT_EQ(r.error().block, 5u);
        EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << ctx.workers();
        expect_released(ctx);
    }
}

// An exception in a block does not leave the loop as an exception; it comes back as an error kind,
// with one worker, with several and with a pool that has none.
TEST(OrderedWindows, ThrowingBlockBecomesWorkerPanicked) {
    for (const auto& ctx : contexts()) {
        std::vector<std::size_t> consumed;
        const Loop r = try_for_each_block_in(
            ctx, 100, 1, 16,
            [](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> {
                if (b == 7) return std::unexpected(b);  // later error: the panic in block 5 wins
                if (b == 5) throw std::runtime_error("boom");
                return b;
            },
            [&](std::size_t b) { consumed.push_back(b); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, BlockExecutionError<std::size_t>::Kind::WorkerPanicked);
        EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        expect_released(ctx);
    }
}

// The budget is one byte short of a single block. Memory is secured before work begins, so `ran`
// stays false and the error quotes both the need and the limit.
TEST(OrderedWindows, BudgetBelowOneBlockFailsBeforeAnyBlockRuns) {
    const std::uint64_t per_block = per_block_reservation(1000);
    // The reservation is larger than the 1000 bytes declared for the block, so a budget worked out
    // from block bytes alone is too small.
    EXPECT_GT(per_block, 1000u);
    for (const auto& ctx : contexts(per_block - 1)) {
        bool ran = false;
        const Loop r = try_for_each_block_in(
            ctx, 10, 1, 1000,
            [&](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> {
                ran = true;
                return b;
            },
            [](std::size_t) {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, BlockExecutionError<std::size_t>::Kind::Memory);
        EXPECT_EQ(r.error().memory, MemoryBudgetError::exceeded(per_block, per_block - 1));
        EXPECT_FALSE(ran);
        expect_released(ctx);
    }
}

// A tight budget makes the loop slower, not unsuccessful, as long as one block fits.
TEST(OrderedWindows, WindowsShrinkToWhatTheBudgetHolds) {
    const std::uint64_t per_block = per_block_reservation(1000);
    for (std::uint64_t fits : {1u, 3u}) {
        auto ctx = context_with(SharedPool::global()->threads(), fits * per_block);
        std::size_t consumed = 0;
        const Loop r = try_for_each_block_in(
            ctx, 40, 1, 1000, [](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> { return b; },
            [&](std::size_t) { ++consumed; });
        ASSERT_TRUE(r);
        // With room for one block, all 40 still pass through, since the memory is used again for
        // later windows.
        EXPECT_EQ(consumed, 40u);
        // A window holds at most two blocks per worker, or fewer if the budget holds fewer. With
        // room for 3 blocks, one worker peaks at 2 blocks and two or more workers peak at 3.
        EXPECT_EQ(ctx.memory()->peak_used(), std::min<std::uint64_t>(fits, 2 * ctx.workers()) * per_block);
        expect_released(ctx);
    }
}

// An inner loop that waited for units held by its own outer loop could wait without end. It
// therefore runs on the thread that called it, which is checked by comparing thread ids.
TEST(OrderedWindows, NestedLoopRunsSeriallyOnTheSameThread) {
    auto ctx = context_with(SharedPool::global()->threads());
    // The outer loop may hold every admission unit; the inner loops take none.
    std::atomic<bool> inner_parallel{false};
    std::vector<std::size_t> totals;
    const Loop r = try_for_each_block_in(
        ctx, 64, 1, 16,
        [&](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> {
            const auto outer_thread = std::this_thread::get_id();
            std::size_t total = 0;
            const Loop inner = try_for_each_block_in(
                ctx, 100, 10, 16,
                [&](std::size_t begin, std::size_t end) -> std::expected<std::size_t, std::size_t> {
                    // The flag is atomic because outer blocks on several workers may write it at
                    // once.
                    if (std::this_thread::get_id() != outer_thread) inner_parallel = true;
                    return end - begin;
                },
                [&](std::size_t n) { total += n; });
            if (!inner) return std::unexpected(b);
            return total + b;
        },
        [&](std::size_t t) {
            // A loop inside the consumer is nested too.
            std::size_t count = 0;
            const Loop in_consumer = try_for_each_block_in(
                ctx, 3, 1, 16, [](std::size_t i, std::size_t) -> std::expected<std::size_t, std::size_t> { return i; },
                [&](std::size_t) { ++count; });
            EXPECT_TRUE(in_consumer);
            EXPECT_EQ(count, 3u);
            totals.push_back(t);
        });
    ASSERT_TRUE(r);
    EXPECT_FALSE(inner_parallel);
    ASSERT_EQ(totals.size(), 64u);
    // The ten inner blocks of 10 add up to 100 and the outer block adds its index, so block 7
    // gives 107.
    for (std::size_t b = 0; b < 64; ++b) EXPECT_EQ(totals[b], 100 + b);
    expect_released(ctx);
}

// The cancel comes after at least 50 blocks were consumed, so it meets a loop in full run and not
// one that has yet to start.
TEST(OrderedWindows, CancellationFromAnotherThreadStopsWithinOneWindow) {
    for (std::size_t workers : {std::size_t{1}, SharedPool::global()->threads()}) {
        CancellationToken token;
        auto ctx = *ExecutionContext::builder().workers(workers).cancellation(token).build();
        std::atomic<std::size_t> consumed{0};
        std::atomic<std::size_t> at_cancel{0};
        std::thread canceller([&] {
            while (consumed.load() < 50) std::this_thread::sleep_for(std::chrono::microseconds(100));
            token.cancel();
            // Read after cancel(), so blocks consumed up to the cancel are included. Read before
            // it, the count could miss blocks and the bound below would be too strict.
            at_cancel = consumed.load();
        });
        const Loop r = try_for_each_block_in(
            ctx, 1'000'000, 1, 8,
            [](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> {
                // One million blocks of 100 microseconds take at least 100 seconds on one thread,
                // so the loop cannot finish before a one-worker cancel arrives.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                return b;
            },
            [&](std::size_t) { consumed.fetch_add(1); });
        // The loop may return before the other thread has stored at_cancel, so the join has to
        // come before that value is read.
        canceller.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, BlockExecutionError<std::size_t>::Kind::Cancelled);
        // The consumer runs on one thread and the token is checked before each
        // hand-over: at most the one block already past the check follows.
        EXPECT_LE(consumed.load(), at_cancel.load() + 1);
        expect_released(ctx);
    }
}

// With every unit taken, the loop cannot be admitted, so it has to notice the token while it waits
// and not only between blocks.
TEST(OrderedWindows, LoopWaitingForAdmissionSeesCancellation) {
    CancellationToken token;
    auto ctx = *ExecutionContext::builder().workers(2).cancellation(token).build();
    // Another holder takes every unit of the context.
    auto held = ctx.admission()->acquire(ctx.admission()->capacity(), token);
    ASSERT_TRUE(held);
    std::thread canceller([&] {
        // Gives the loop time to reach its wait before the token is cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const Loop r = try_for_each_block_in(
        ctx, 10, 1, 8, [](std::size_t b, std::size_t) -> std::expected<std::size_t, std::size_t> { return b; },
        [](std::size_t) {});
    const auto waited = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BlockExecutionError<std::size_t>::Kind::Cancelled);
    // Far above the 20 ms delay to allow for a slow machine, yet low enough to show a loop that
    // keeps waiting.
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    // The units held by the test itself must go back first, as expect_released wants in_use() at
    // 0.
    held.reset();
    expect_released(ctx);
}

// Each block reports two names for its thread, the pool's own full name and the one the operating
// system holds.
TEST(SharedPool, WorkersCarryTheirNames) {
    auto ctx = context_with(SharedPool::global()->threads());
    // With a single worker the blocks need not run on a pool thread, so there may be no worker
    // name to look at.
    if (ctx.workers() < 2) GTEST_SKIP() << "one processor: no parallel windows";
    std::vector<std::pair<std::string, std::string>> names;
    const Loop r = try_for_each_block_in(
        ctx, 16, 1, 8,
        [](std::size_t, std::size_t) -> std::expected<std::pair<std::string, std::string>, std::size_t> {
            char os_name[32] = {};
            pthread_getname_np(pthread_self(), os_name, sizeof os_name);
            return std::pair<std::string, std::string>(std::string(SharedPool::current_worker_name()), os_name);
        },
        [&](std::pair<std::string, std::string> n) { names.push_back(std::move(n)); });
    ASSERT_TRUE(r);
    for (const auto& [full, os] : names) {
        EXPECT_TRUE(full.starts_with("korvalin-worker-")) << full;
        EXPECT_GT(full.size(), std::string("korvalin-worker-").size());
        // Linux keeps 15 characters of a thread name plus the closing zero. The prefix alone has
        // 16, so the system name loses its last dash and whatever follows it.
        EXPECT_EQ(os, full.substr(0, 15));
    }
    // The calling thread is not a worker, even right after it has run a loop.
    EXPECT_FALSE(SharedPool::on_worker_thread());
    EXPECT_TRUE(SharedPool::current_worker_name().empty());
}

// Results are stored by index, so parallelism does not change their order. One throwing index,
// here 30 of 50, fails the whole window and no partial results are given.
TEST(SharedPool, MapWindowKeepsIndexOrderAndReportsPanics) {
    auto& pool = *SharedPool::global();
    // The second pass uses the pool after a window has failed, so a throw must leave the pool
    // usable.
    for (std::size_t parallelism : {std::size_t{1}, pool.threads()}) {
        const auto squares = pool.map_window(50, parallelism, [](std::size_t i) { return i * i; });
        ASSERT_TRUE(squares);
        ASSERT_EQ(squares->size(), 50u);
        for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ((*squares)[i], i * i);
        const auto failed = pool.map_window(50, parallelism, [](std::size_t i) -> int {
            if (i == 30) throw std::runtime_error("boom");
            return 0;
        });
        EXPECT_FALSE(failed);
    }
}

}  // namespace
}  // namespace korvalin::core
