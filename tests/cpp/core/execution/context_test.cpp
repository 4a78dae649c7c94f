/*
 * Checks how a builder turns settings into an execution context and how that context hands out
 * memory, cancellation and admission units. The first tests compare defaults and refusals and show
 * that check() and build() agree. Later ones lower worker counts to the size of the pool, then use
 * a built context's token and memory budget. The last test drives an admission gate directly from
 * more than one thread; permits are held as values and give their units back when they are
 * destroyed.
 */
#include "core/execution/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/parallel/shared_pool.hpp"

namespace korvalin::core {
namespace {

// create() refuses zero and the result is dereferenced unchecked, so pass a non-zero size.
MemoryBudget budget(std::uint64_t bytes) { return *MemoryBudget::create(bytes); }

TEST(ExecutionContext, DefaultsFollowThePoolAndTheAutomaticBudget) {
    const auto built = ExecutionContext::builder().build();
    ASSERT_TRUE(built);
    const std::size_t threads = SharedPool::global()->threads();
    EXPECT_EQ(built->workers(), threads);
    EXPECT_EQ(built->memory_budget(), MemoryBudget::automatic());
    EXPECT_EQ(built->scratch_bytes(), 8'000'000u);
    EXPECT_EQ(built->temporary_storage(), nullptr);
    EXPECT_EQ(built->image_limit(), 10'000'000u);
    EXPECT_EQ(built->admission()->capacity(), 2 * threads);
    EXPECT_FALSE(built->is_cancelled());

    const ExecutionContext defaulted;
    EXPECT_EQ(defaulted.workers(), threads);
    EXPECT_EQ(defaulted.scratch_bytes(), 8'000'000u);
}

TEST(ExecutionContext, ValidatesInOrder) {
    // Two settings are bad here, zero workers and 11 scratch bytes against a budget of 10; the
    // worker error must win.
    auto zero_workers = ExecutionContext::builder().workers(0).memory_budget(budget(10)).scratch_bytes(11).build();
    ASSERT_FALSE(zero_workers);
    EXPECT_EQ(zero_workers.error().kind, ContextError::Kind::ZeroWorkers);
    EXPECT_EQ(zero_workers.error().to_diagnostic().to_string(),
              "error[KORVALIN-E6102]: execution worker budget must be non-zero");

    auto scratch = ExecutionContext::builder().memory_budget(budget(8'000'000)).scratch_bytes(8'000'001).build();
    ASSERT_FALSE(scratch);
    const Diagnostic d = scratch.error().to_diagnostic();
    EXPECT_EQ(d.code, Code::error(6102));
    EXPECT_EQ(d.message(), "scratch policy retains 8000001 bytes but memory budget is 8000000");
    EXPECT_TRUE(d.context.empty());
    EXPECT_TRUE(ExecutionContext::builder().memory_budget(budget(8'000'000)).scratch_bytes(8'000'000).build());

    auto no_capacity = ExecutionContext::builder().temporary_storage("/tmp", 0).build();
    ASSERT_FALSE(no_capacity);
    EXPECT_EQ(no_capacity.error().message(), "enabled temporary storage must have non-zero capacity");
    auto storage = ExecutionContext::builder().temporary_storage("/tmp", 1).build();
    ASSERT_TRUE(storage);
    ASSERT_NE(storage->temporary_storage(), nullptr);
    EXPECT_EQ(storage->temporary_storage()->capacity, 1u);
    EXPECT_EQ(storage->temporary_storage()->reserved.load(), 0u);
}

TEST(ExecutionContext, CheckGivesTheErrorOfBuild) {
    // The first case breaks two rules, so check() and build() must also agree on which one is
    // reported.
    const ExecutionContextBuilder cases[] = {
        ExecutionContext::builder().workers(0).memory_budget(budget(10)).scratch_bytes(11),
        ExecutionContext::builder().memory_budget(budget(10)).scratch_bytes(11),
        ExecutionContext::builder().temporary_storage("/tmp", 0),
        ExecutionContext::builder().workers(3).memory_budget(budget(10)).scratch_bytes(10).temporary_storage("/tmp", 1),
    };
    for (const ExecutionContextBuilder& b : cases) {
        const auto checked = b.check();
        const auto built = b.build();
        ASSERT_EQ(checked.has_value(), built.has_value());
        if (!built) {
            EXPECT_EQ(checked.error(), built.error());
        }
    }
    EXPECT_TRUE(cases[3].check());
}

TEST(ExecutionContext, WorkersAreLoweredToThePool) {
    const std::size_t threads = SharedPool::global()->threads();
    auto many = ExecutionContext::builder().workers(1000).build();
    EXPECT_EQ(many->workers(), threads);
    EXPECT_EQ(many->admission()->capacity(), 2 * threads);
    auto serial = ExecutionContext::builder().workers(4).pool(SharedPool::without_workers()).build();
    EXPECT_EQ(serial->workers(), 1u);
    // finish() returns a context where build() would report an error: zero workers become one.
    EXPECT_EQ(ExecutionContext::builder().workers(0).finish().workers(), 1u);
}

TEST(ExecutionContext, SharesTokenAndReservesAgainstItsBudget) {
    CancellationToken token;
    // Scratch is set to 0 because the default of 8,000,000 would exceed this 100-byte budget and
    // build() would fail.
    auto ctx = ExecutionContext::builder().cancellation(token).memory_budget(budget(100)).scratch_bytes(0).build();
    ASSERT_TRUE(ctx);
    auto r = ctx->try_reserve(60);
    ASSERT_TRUE(r);
    EXPECT_EQ(ctx->memory()->used(), 60u);
    // 100 - 60 leaves 40, so 41 is one too many; r has to stay alive for the 60 to remain charged.
    EXPECT_EQ(ctx->try_reserve(41).error(), MemoryBudgetError::exceeded(41, 40));
    token.cancel();
    EXPECT_TRUE(ctx->is_cancelled());
    EXPECT_TRUE(ctx->cancellation().shares_flag_with(token));
}

TEST(Admission, GrantsPartiallyWaitsAndObservesCancellation) {
    auto gate = Admission::create(16);
    CancellationToken token;
    auto twelve = gate->acquire(12, token);
    ASSERT_TRUE(twelve);
    EXPECT_EQ(twelve->units(), 12u);
    // Asking for 10 with 4 left grants the 4 instead of waiting; acquire() blocks when nothing is
    // free.
    auto four = gate->acquire(10, token);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->units(), 4u);
    EXPECT_EQ(gate->in_use(), 16u);

    // A waiter is released when units come back.
    auto waiter = std::async(std::launch::async, [&] { return gate->acquire(3, token).has_value(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    {
        // Moving the permit into a local ends it at the closing brace, which returns its 4 units
        // and lets the waiter go on.
        auto dropped = std::move(*four);
    }
    EXPECT_TRUE(waiter.get());
    // The waiter's own permit was a temporary inside its lambda, so its 3 units are back as well
    // and the 12 of the first permit remain.
    EXPECT_EQ(gate->in_use(), 12u);

    // With everything held, a cancelled token frees a waiter within about 50 ms.
    auto rest = gate->acquire(4, token);
    ASSERT_TRUE(rest);
    auto cancelled = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool got = gate->acquire(1, token).has_value();
        return std::make_pair(got, std::chrono::steady_clock::now() - start);
    });
    // Gives the second thread time to block on the full gate before the token is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
    const auto [got, waited] = cancelled.get();
    EXPECT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(500));
    (void)waited;
    twelve.reset();
    rest.reset();
    EXPECT_EQ(gate->in_use(), 0u);
}

}  // namespace
}  // namespace korvalin::core
