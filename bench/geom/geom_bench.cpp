// Geometry kernels on the inputs bench/bench_geometry.py writes (raw
// little-endian float32 triples named by environment variables), or on
// generated positions of the same sizes when run on its own:
//   KORVALIN_BENCH_TORSION_FILE  4 x 10^6 positions: the four torsion columns
//   KORVALIN_BENCH_MATRIX_FILE   4,000 positions for the distance matrices
//   KORVALIN_BENCH_FIT_FILE      2 x 10^4 positions: mobile, then reference

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "geom/matrix/distance.hpp"
#include "geom/measure/batch_measure.hpp"
#include "geom/superpose/superpose.hpp"

namespace {

using korvalin::core::ExecutionContext;
using korvalin::core::SharedPool;
using korvalin::geom::Position;

// Times torsions, distance matrices and the RMSD after a fit on positions that are read from a
// file or generated. Each benchmark takes its input from load(), which either returns exactly the
// requested count or ends the program, so the fixed-size spans cut from it stay in range. The
// inputs are function-local statics because the library may call a benchmark function several
// times while it settles the iteration count; loading thus happens once and before the timed loop.
// The runs that take a context get it from context_for().
std::vector<Position> load(const char* variable, std::size_t count, unsigned seed) {
    std::vector<Position> out(count);
    if (const char* path = std::getenv(variable)) {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(Position)));
        // A file that cannot be opened and one that is too short both end up here, since a short
        // read sets the fail bit. Extra bytes after the requested count are ignored.
        if (!in) {
            std::fprintf(stderr, "%s: could not read %zu positions from %s\n", variable, count, path);
            std::exit(2);
        }
        return out;
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-40.0f, 40.0f);
    // Braced initialisers are evaluated left to right, so x, y and z take successive draws in a
    // fixed order.
    for (Position& p : out) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
    return out;
}

// Zero or a negative count stands for the thread count of the shared pool; a positive one is used
// as given.
ExecutionContext context_for(std::int64_t workers) {
    const std::size_t w = workers <= 0 ? SharedPool::global()->threads() : static_cast<std::size_t>(workers);
    return ExecutionContext::builder().workers(w).finish();
}

// Rows per torsion run; the input holds four times as many positions, one block per atom of the
// torsion.
constexpr std::size_t kTorsionRows = 1'000'000;
constexpr std::size_t kMatrixPositions = 4'000;
constexpr std::size_t kFitPositions = 10'000;

void BM_TorsionsInto(benchmark::State& state) {
    static const std::vector<Position> columns = load("KORVALIN_BENCH_TORSION_FILE", 4 * kTorsionRows, 1);
    const std::span<const Position> all(columns);
    std::vector<double> out(kTorsionRows);
    for (auto _ : state) {
        // The blocks lie one after another, so row 5 is made from positions 5, 1,000,005,
        // 2,000,005 and 3,000,005.
        auto n = korvalin::geom::torsions_into(all.subspan(0, kTorsionRows), all.subspan(kTorsionRows, kTorsionRows),
                                               all.subspan(2 * kTorsionRows, kTorsionRows),
                                               all.subspan(3 * kTorsionRows, kTorsionRows), out);
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the contents of out as observed, so the stores into it have to
        // happen.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTorsionRows));
}
BENCHMARK(BM_TorsionsInto)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: workers (0 = all).
void BM_DistanceMatrix(benchmark::State& state) {
    static const std::vector<Position> positions = load("KORVALIN_BENCH_MATRIX_FILE", kMatrixPositions, 2);
    const auto ctx = context_for(state.range(0));
    for (auto _ : state) {
        auto matrix = korvalin::geom::distance_matrix_with_context(positions, ctx);
        if (!matrix) state.SkipWithError(matrix.error().message().c_str());
        benchmark::DoNotOptimize(matrix);
    }
    // Shows the resolved worker count, which the argument 0 in the benchmark's name does not tell.
    state.counters["workers"] = static_cast<double>(ctx.workers());
}
// Wall time is the measure here because CPU time of the calling thread would leave out what other
// workers do.
BENCHMARK(BM_DistanceMatrix)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CondensedDistances(benchmark::State& state) {
    static const std::vector<Position> positions = load("KORVALIN_BENCH_MATRIX_FILE", kMatrixPositions, 2);
    // One worker, so the figure compares with the Arg(1) run of the full matrix.
    const auto ctx = context_for(1);
    for (auto _ : state) {
        auto condensed = korvalin::geom::condensed_distances_with_context(positions, ctx);
        if (!condensed) state.SkipWithError(condensed.error().message().c_str());
        benchmark::DoNotOptimize(condensed);
    }
}
BENCHMARK(BM_CondensedDistances)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RmsdAfterFit(benchmark::State& state) {
    static const std::vector<Position> sets = load("KORVALIN_BENCH_FIT_FILE", 2 * kFitPositions, 3);
    const std::span<const Position> all(sets);
    for (auto _ : state) {
        // The first 10,000 positions are the mobile set; the second span has no length and runs to
        // the end, which gives the reference the same size.
        auto rmsd = korvalin::geom::rmsd_after_fit(all.subspan(0, kFitPositions), all.subspan(kFitPositions));
        if (!rmsd) state.SkipWithError(rmsd.error().message().c_str());
        benchmark::DoNotOptimize(rmsd);
    }
}
BENCHMARK(BM_RmsdAfterFit)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The full matrix into an output already in memory: the arithmetic alone,
// without the first touch of fresh pages that dominates a new matrix.
void BM_DistanceMatrixInto(benchmark::State& state) {
    static const std::vector<Position> positions = load("KORVALIN_BENCH_MATRIX_FILE", kMatrixPositions, 2);
    // 4,000 x 4,000 doubles, 128 MB. The vector zeroes them on construction, so the pages are
    // touched before timing starts.
    std::vector<double> out(kMatrixPositions * kMatrixPositions);
    for (auto _ : state) {
        auto done = korvalin::geom::distance_matrix_into(positions, out);
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DistanceMatrixInto)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
