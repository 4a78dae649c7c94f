/*
 * Checks the byte budget of an execution and the reservations charged against it. Budgets come
 * from a size text, from an environment variable or from detection arithmetic, which is tested
 * through functions that take file contents and limits as arguments. In the reservation tests a
 * shared state keeps the used count: a reservation adds to it when granted, carries its charge
 * along when moved, and subtracts what it still holds when destroyed. Refusals carry the requested
 * and the available bytes. The environment test changes a process-wide variable and ends by
 * unsetting it.
 */
#include "core/execution/memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace korvalin::core {
namespace {

struct SizeCase {
    const char* text;
    std::uint64_t bytes;  // 0: expect Zero; 1 with invalid=true: Invalid
    bool invalid = false;
};

class MemoryBudgetParse : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MemoryBudgetParse, ReadsSizeTexts) {
    const SizeCase& c = GetParam();
    const auto parsed = MemoryBudget::parse(c.text);
    // The invalid flag is tested first, since those cases carry a placeholder of 1 in bytes.
    if (c.invalid) {
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), MemoryBudgetError::invalid()) << c.text;
    } else if (c.bytes == 0) {
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), MemoryBudgetError::zero()) << c.text;
    } else {
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->bytes(), c.bytes) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, MemoryBudgetParse,
                         ::testing::Values(SizeCase{"4GiB", 4294967296}, SizeCase{"4 gib", 4294967296},
                                           SizeCase{"  4G  ", 4294967296}, SizeCase{"512MB", 512000000},
                                           SizeCase{"1.5k", 1536}, SizeCase{"10", 10}, SizeCase{"2tb", 2000000000000},
                                           SizeCase{"1T", 1099511627776}, SizeCase{".5kib", 512}, SizeCase{"3.", 3},
                                           SizeCase{"7b", 7}, SizeCase{"0", 0}, SizeCase{"0.4", 0}, SizeCase{"0.9b", 0},
                                           SizeCase{"abc", 1, true}, SizeCase{"4 GB extra", 1, true},
                                           SizeCase{"1e3", 1, true}, SizeCase{"-5", 1, true}, SizeCase{"", 1, true},
                                           SizeCase{"1.2.3", 1, true}, SizeCase{".", 1, true}, SizeCase{"inf", 1, true},
                                           SizeCase{"16777216t", 1, true}, SizeCase{"4 xb", 1, true}));

TEST(MemoryBudget, CreateRefusesZero) {
    EXPECT_EQ(MemoryBudget::create(0).error(), MemoryBudgetError::zero());
    EXPECT_EQ(MemoryBudget::create(5)->bytes(), 5u);
}

TEST(MemoryBudget, DetectionArithmetic) {
    using memory_detection::budget_from;
    constexpr std::uint64_t GiB = 1ull << 30;
    // Two fifths of memory, divided before doubling: 17179869184 / 5 = 3435973836, times 2 =
    // 6871947672. Doubling first would give 6871947673.
    EXPECT_EQ(budget_from(std::nullopt, 16 * GiB), 6871947672u);
    // Two fifths would be 80,000,000, so the lower bound of 100,000,000 applies.
    EXPECT_EQ(budget_from(200'000'000, 16 * GiB), 100'000'000u);
    EXPECT_EQ(budget_from(50'000'000, std::nullopt), 100'000'000u);
    // Two fifths of 2048 GiB is about 819 GiB; the upper bound cuts it to 512 GiB.
    EXPECT_EQ(budget_from(std::nullopt, 2048 * GiB), 512 * GiB);
    EXPECT_EQ(budget_from(std::nullopt, std::nullopt), GiB);
    // The smaller of container limit and physical memory counts.
    EXPECT_EQ(budget_from(8 * GiB, 16 * GiB), 2 * ((8 * GiB) / 5));
    EXPECT_EQ(budget_from(64 * GiB, 16 * GiB), 6871947672u);
}

TEST(MemoryBudget, ContainerLimitFileContents) {
    using memory_detection::parse_container_limit;
    EXPECT_EQ(parse_container_limit("max\n"), std::nullopt);
    EXPECT_EQ(parse_container_limit("  2147483648\n"), 2147483648u);
    EXPECT_EQ(parse_container_limit("+1024"), 1024u);
    EXPECT_EQ(parse_container_limit("9223372036854771712\n"), std::nullopt);  // v1 "unlimited", above 2^60
    EXPECT_EQ(parse_container_limit(""), std::nullopt);
    EXPECT_EQ(parse_container_limit("-1"), std::nullopt);
}

TEST(MemoryBudget, AvailableMemoryOfMeminfo) {
    using memory_detection::parse_available_memory;
    // kB in this text counts 1024 bytes, hence the shift by 10; MemAvailable is read and not
    // MemFree.
    EXPECT_EQ(parse_available_memory("MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   18375676 kB\n"),
              std::uint64_t{18375676} << 10);
    EXPECT_EQ(parse_available_memory("MemAvailable: 5 kB"), 5120u);
    EXPECT_EQ(parse_available_memory("MemTotal: 5 kB\n"), std::nullopt);  // kernels before 3.14
    EXPECT_EQ(parse_available_memory("MemAvailable: 5 MB\n"), std::nullopt);
    EXPECT_EQ(parse_available_memory("MemAvailable: x kB\n"), std::nullopt);
    EXPECT_TRUE(memory_detection::available_memory().has_value());
}

TEST(MemoryBudget, InvalidEnvironmentValueIsWarnedAboutOnce) {
    ::setenv("KORVALIN_MEMORY_BUDGET", "0", 1);
    ::testing::internal::CaptureStderr();
    // Three calls see the same bad value, and the exact comparison of stderr below shows that one
    // warning came out.
    const auto first = MemoryBudget::automatic();
    const auto second = MemoryBudget::automatic();
    MemoryBudget::automatic();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "korvalin: ignoring KORVALIN_MEMORY_BUDGET=\"0\": expected a positive size such as 4GiB or 512MB\n");
    EXPECT_EQ(first.bytes(), memory_detection::detected_budget());
    EXPECT_EQ(second, first);

    ::setenv("KORVALIN_MEMORY_BUDGET", "3 MiB", 1);
    // The variable is not remembered from the calls above: the new value counts at once, and so
    // does its removal below.
    EXPECT_EQ(MemoryBudget::automatic().bytes(), 3u << 20);
    ::unsetenv("KORVALIN_MEMORY_BUDGET");
    EXPECT_EQ(MemoryBudget::automatic().bytes(), memory_detection::detected_budget());
}

TEST(MemoryBudgetError, MessagesAndDiagnostics) {
    EXPECT_EQ(MemoryBudgetError::zero().message(), "execution memory budget must be non-zero");
    EXPECT_EQ(MemoryBudgetError::invalid().message(), "memory budget must be a positive size such as 4GiB or 512MB");
    const std::string exceeded = MemoryBudgetError::exceeded(32864, 0).message();
    EXPECT_EQ(exceeded,
              "execution requested 32864 bytes with 0 bytes available; raise the memory budget: "
              "ExecutionContext(memory_budget=...), or set environment variable KORVALIN_MEMORY_BUDGET");

    const Diagnostic d = MemoryBudgetError::exceeded(32864, 0).to_diagnostic();
    EXPECT_EQ(d.code, Code::error(7001));
    EXPECT_EQ(d.severity, Severity::Invalidating);
    EXPECT_EQ(d.message(), exceeded);
    ASSERT_EQ(d.context.size(), 2u);
    EXPECT_EQ(d.context[0], (ContextItem{"requested_bytes", "32864"}));
    EXPECT_EQ(d.context[1], (ContextItem{"available_bytes", "0"}));
    EXPECT_EQ(MemoryBudgetError::zero().to_diagnostic().context, (std::vector<ContextItem>{{"budget", "zero"}}));
    EXPECT_EQ(MemoryBudgetError::invalid().to_diagnostic().context,
              (std::vector<ContextItem>{{"budget", "unparsable"}}));
}

// Shared ownership lets a test inspect the state while reservations use it; budget must be
// non-zero because the result of create() is dereferenced unchecked.
std::shared_ptr<MemoryState> state_of(std::uint64_t budget) {
    return std::make_shared<MemoryState>(*MemoryBudget::create(budget));
}

TEST(MemoryReservation, ChargesExactlyTheRemainderAndNoMore) {
    auto state = state_of(1000);
    auto a = MemoryReservation::try_reserve(state, 600);
    ASSERT_TRUE(a);
    // The failed request must charge nothing, or the 400 that follows would no longer fit.
    const auto over = MemoryReservation::try_reserve(state, 401);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), MemoryBudgetError::exceeded(401, 400));
    auto b = MemoryReservation::try_reserve(state, 400);
    ASSERT_TRUE(b);
    EXPECT_EQ(state->available(), 0u);
    EXPECT_EQ(MemoryReservation::try_reserve(state, 1).error(), MemoryBudgetError::exceeded(1, 0));
    {
        auto dropped = std::move(*b);
    }
    EXPECT_EQ(state->used(), 600u);
    // The peak stays at 600 + 400 although b has given its bytes back.
    EXPECT_EQ(state->peak_used(), 1000u);
}

TEST(MemoryReservation, GrowReleaseAndMoveKeepTheSum) {
    auto state = state_of(100);
    auto r = *MemoryReservation::try_reserve(state, 10);
    EXPECT_TRUE(r.try_grow(0));
    EXPECT_TRUE(r.try_grow(50));
    EXPECT_EQ(r.bytes(), 60u);
    // 10 + 50 are held, so 40 remain; the refusal leaves the 60 bytes untouched.
    EXPECT_EQ(r.try_grow(41).error(), MemoryBudgetError::exceeded(41, 40));
    EXPECT_EQ(r.bytes(), 60u);
    EXPECT_EQ(r.release(15), 15u);
    EXPECT_EQ(state->used(), 45u);
    // A release is clamped to what is held: 45 comes back, not 1000, so the used count cannot go
    // below zero.
    EXPECT_EQ(r.release(1000), 45u);
    EXPECT_EQ(state->used(), 0u);
    ASSERT_TRUE(r.try_grow(30));
    MemoryReservation moved = std::move(r);
    EXPECT_EQ(state->used(), 30u);
    MemoryReservation other = *MemoryReservation::try_reserve(state, 5);
    other = std::move(moved);  // returns the 5 held before
    EXPECT_EQ(state->used(), 30u);
    // Gives back 18 of the 30 bytes held.
    other.shrink_to(12);
    EXPECT_EQ(state->used(), 12u);
}

TEST(MemoryReservation, ConcurrentReservationsNeverPassTheBudget) {
    auto state = state_of(1000);
    std::vector<std::thread> threads;
    std::atomic<int> granted{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The reservation lives until the end of the if, so each thread holds at most one,
                // and after the joins the used count must be zero.
                if (auto r = MemoryReservation::try_reserve(state, 7)) {
                    granted.fetch_add(1);
                    EXPECT_LE(state->used(), 1000u);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(granted.load(), 0);
    EXPECT_EQ(state->used(), 0u);
    EXPECT_LE(state->peak_used(), 1000u);
}

}  // namespace
}  // namespace korvalin::core
