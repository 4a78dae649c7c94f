// Kernels of the spatial backends on generated points (uniform, 0.1 atoms per
// cubic angstrom, fixed seed). Peers are timed by bench/bench_pairs.py.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/unique.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/backends/kd/knn.hpp"
#include "spatial/backends/kd/search.hpp"
#include "spatial/geometry/periodic.hpp"

namespace {

using namespace korvalin;
using spatial::Position;

// n points at 0.1 per cubic angstrom in a cube of edge (10 n)^(1/3).
std::vector<Position> points(std::size_t n, float& edge) {
    // The root is taken in double and narrowed last. 100,000 points give cbrt(1,000,000), an edge
    // of 100; the caller gets it back through the reference.
    edge = static_cast<float>(std::cbrt(10.0 * static_cast<double>(n)));
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(0.0f, edge);
    std::vector<Position> out(n);
    // Braces evaluate their elements left to right, so x, y and z take consecutive draws in a
    // fixed order and the points repeat from run to run.
    for (auto& p : out) p = {u(rng), u(rng), u(rng)};
    return out;
}

// The selection of every point, as indices 0 to n - 1. The counter has 32 bits, so n must stay
// below 2^32.
std::vector<std::uint32_t> all(std::size_t n) {
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

// Callers build the context before their loop, so its setup isn't measured.
core::ExecutionContext context(std::size_t workers) {
    return *core::ExecutionContext::builder()
                .workers(workers)
                .memory_budget(*core::MemoryBudget::create(16ull << 30))
                .build();
}

void BM_PeriodicDistance(benchmark::State& state) {
    const bool skewed = state.range(0) != 0;
    // Argument 0 gives a right-angled cell, 1 a skewed one with the same edges, so the two runs
    // differ only in the angles.
    const auto box = *spatial::PeriodicBox::from_cell(50, 50, 50, skewed ? 70 : 90, skewed ? 80 : 90, skewed ? 85 : 90);
    float edge = 0;
    // 4096 points fill a cube of edge cbrt(40,960), about 34.5. That is less than the cell's 50
    // but more than half of it, so some differences need wrapping: 30 along an axis of the
    // right-angled cell is nearer as -20.
    const auto p = points(4096, edge);
    float sum = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k + 1 < p.size(); ++k) sum += box.distance_squared(p[k], p[k + 1]);
    }
    // The sum carries over from one iteration to the next, so using it once after the loop keeps
    // all the distances from being optimised away.
    benchmark::DoNotOptimize(sum);
    // One iteration measures neighbours in the list, 4096 points giving 4095 distances; the
    // reported rate is therefore distances per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.size() - 1));
}
BENCHMARK(BM_PeriodicDistance)->Arg(0)->Arg(1);

void BM_BrutePairs(benchmark::State& state) {
    float edge = 0;
    const auto p = points(static_cast<std::size_t>(state.range(0)), edge);
    const auto ids = all(p.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(spatial::brute::pairs_with_mode(p, ids, ids, 25.0f, nullptr, true));
    }
}
// Four times the points make about sixteen times the distinct pairs: 124,750 for 500 and 1,999,000
// for 2000. The density stays the same.
BENCHMARK(BM_BrutePairs)->Arg(500)->Arg(2000);

void BM_CellUniquePairs(benchmark::State& state) {
    float edge = 0;
    const auto p = points(static_cast<std::size_t>(state.range(0)), edge);
    const auto ids = all(p.size());
    const auto ctx = context(1);
    const bool periodic = state.range(1) != 0;
    // The cell has the edge of the generated cube, so the periodic images continue the points at
    // the same density. It is built in both modes but handed on only when the second argument is
    // set.
    const auto box = *spatial::PeriodicBox::from_cell(edge, edge, edge, 90, 90, 90);
    for (auto _ : state) {
        // The list is rebuilt in each iteration, so the time covers building and searching
        // together.
        auto list = spatial::CellList::build_in(p, ids, periodic ? &box : nullptr, 5.0f, 2.0f, 1'000'000, ctx);
        benchmark::DoNotOptimize(spatial::cell::unique::pairs_same_selection_with_order(*list, ids, true, 5.0f));
    }
}
BENCHMARK(BM_CellUniquePairs)->Args({100'000, 0})->Args({100'000, 1})->Unit(benchmark::kMillisecond);

void BM_KdBuild(benchmark::State& state) {
    float edge = 0;
    const auto p = points(static_cast<std::size_t>(state.range(0)), edge);
    const auto ids = all(p.size());
    const auto ctx = context(static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(spatial::KdTree::build_in(p, ids, nullptr, 4096, ctx));
}
// The first argument is the point count, the second the workers: the same tree input with one and
// with eight.
BENCHMARK(BM_KdBuild)->Args({100'000, 1})->Args({100'000, 8})->Unit(benchmark::kMillisecond);

void BM_KdKnn(benchmark::State& state) {
    float edge = 0;
    const auto p = points(100'000, edge);
    const auto ids = all(p.size());
    const auto ctx = context(1);
    // Built once ahead of the loop, so only the queries are timed; BM_KdBuild measures the
    // construction.
    const auto tree = *spatial::KdTree::build_in(p, ids, nullptr, 4096, ctx);
    for (auto _ : state) benchmark::DoNotOptimize(tree.knn(ids, static_cast<std::uint64_t>(state.range(0)), {}, ctx));
}
BENCHMARK(BM_KdKnn)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_KdPairs(benchmark::State& state) {
    float edge = 0;
    const auto p = points(100'000, edge);
    const auto ids = all(p.size());
    const auto ctx = context(1);
    const auto tree = *spatial::KdTree::build_in(p, ids, nullptr, 4096, ctx);
    // The points and the 5.0 match those of BM_CellUniquePairs, but its time includes building the
    // list, while the tree here is ready beforehand.
    for (auto _ : state) benchmark::DoNotOptimize(tree.pairs_in(5.0f, ids, true, true, ctx));
}
BENCHMARK(BM_KdPairs)->Unit(benchmark::kMillisecond);

void BM_Canonicalise(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<spatial::NeighborPair> pairs(static_cast<std::size_t>(state.range(0)));
    for (auto& pair : pairs) {
        pair.i = rng() % 1'000'000;
        // j lies 1 to 1000 above i, so no pair is reversed or joins a point to itself: i = 10 and
        // a draw of 2345 give 10 + 1 + 345 = 356.
        pair.j = pair.i + 1 + rng() % 1000;
    }
    for (auto _ : state) {
        // canonicalise() works in place, so each iteration needs a fresh copy; otherwise every
        // pass after the first would get pairs already processed. The pause keeps the copying out
        // of the time.
        state.PauseTiming();
        auto copy = pairs;
        state.ResumeTiming();
        spatial::brute::canonicalise(copy);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Canonicalise)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
