// Ordered block windows: per-block overhead with many tiny blocks, and the
// speedup of all workers over one with few heavy blocks. Every run checks
// that the consumed result is the same whatever the worker count.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>

#include "core/execution/context.hpp"
#include "core/parallel/ordered.hpp"
#include "core/parallel/shared_pool.hpp"

namespace {

using korvalin::core::ExecutionContext;
using korvalin::core::SharedPool;

ExecutionContext context_for(std::int64_t workers) {
    const std::size_t w = workers <= 0 ? SharedPool::global()->threads() : static_cast<std::size_t>(workers);
    return ExecutionContext::builder().workers(w).finish();
}

// Order-sensitive checksum of the consumed values.
struct Checksum {
    std::uint64_t value = 0;
    void add(std::uint64_t v) { value = value * 1'000'003 + v; }
};

std::uint64_t heavy_block(std::size_t begin) {
    double acc = 0.0;
    for (int i = 1; i <= 400'000; ++i) acc += std::sqrt(static_cast<double>(i + begin));
    return static_cast<std::uint64_t>(acc);
}

template <class Producer>
std::uint64_t run(const ExecutionContext& ctx, std::size_t blocks, Producer producer) {
    Checksum sum;
    auto done =
        korvalin::core::try_for_each_block_in(ctx, blocks, 1, 64, producer, [&](std::uint64_t v) { sum.add(v); });
    if (!done) {
        std::fprintf(stderr, "ordered loop failed\n");
        std::abort();
    }
    return sum.value;
}

void check_same(std::uint64_t got, std::uint64_t expected) {
    if (got != expected) {
        std::fprintf(stderr, "result differs between worker counts\n");
        std::abort();
    }
}

// Arg: workers (0 = all). 10^5 blocks of one trivial item each.
void BM_TinyBlocks(benchmark::State& state) {
    constexpr std::size_t kBlocks = 100'000;
    const auto ctx = context_for(state.range(0));
    auto tiny = [](std::size_t begin, std::size_t) -> std::expected<std::uint64_t, int> { return begin * 7 + 1; };
    const std::uint64_t reference = run(context_for(1), kBlocks, tiny);
    for (auto _ : state) check_same(run(ctx, kBlocks, tiny), reference);
    state.counters["workers"] = static_cast<double>(ctx.workers());
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(kBlocks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TinyBlocks)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: workers (0 = all). 100 blocks of about a millisecond each.
void BM_HeavyBlocks(benchmark::State& state) {
    constexpr std::size_t kBlocks = 100;
    const auto ctx = context_for(state.range(0));
    auto heavy = [](std::size_t begin, std::size_t) -> std::expected<std::uint64_t, int> { return heavy_block(begin); };
    static const std::uint64_t reference = run(context_for(1), kBlocks, heavy);
    for (auto _ : state) check_same(run(ctx, kBlocks, heavy), reference);
    state.counters["workers"] = static_cast<double>(ctx.workers());
}
BENCHMARK(BM_HeavyBlocks)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
