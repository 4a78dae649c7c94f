// Structure comparison on the inputs bench/bench_compare.py writes into the
// folder named by KORVALIN_BENCH_COMPARE_DIR: each file holds a count of
// structures and a count of points (two little-endian 32-bit integers), then
// the float32 triples of every structure in turn.
//   frames.bin   C-alpha atoms of every trajectory frame
//   pair.bin     two structures (CE: reference, then mobile)
//   proteins.bin the screening set
//   heavy.bin    reference, then model, for the distance-difference score
// Run on its own, small generated walks stand in for them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "compare/alignment/combinatorial_extension.hpp"
#include "compare/alignment/gdt.hpp"
#include "compare/alignment/tm_batch.hpp"
#include "compare/alignment/tm_screen.hpp"
#include "compare/scoring/local_distance.hpp"
#include "compare/superposed.hpp"
#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"

namespace {

namespace cmp = korvalin::compare;
using korvalin::core::ExecutionContext;
using korvalin::core::SharedPool;
using Point = cmp::Point;

// Equal-length structures stored back to back: structure i takes points i * length up to (i + 1) *
// length. The views point into that array, so the set has to outlive them and its points must not
// be resized meanwhile; the sets below are static for that reason.
struct Set {
    std::vector<Point> points;
    std::size_t count = 0;
    std::size_t length = 0;
    std::vector<cmp::Points> views() const {
        std::vector<cmp::Points> out;
        for (std::size_t i = 0; i < count; ++i) out.emplace_back(points.data() + i * length, length);
        return out;
    }
};

// The count and length arguments shape only the generated fallback; when the folder is set, the
// file's own header decides both.
Set load(const char* name, std::size_t count, std::size_t length) {
    Set s;
    if (const char* dir = std::getenv("KORVALIN_BENCH_COMPARE_DIR")) {
        std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
        std::uint32_t header[2] = {0, 0};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        s.count = header[0];
        s.length = header[1];
        s.points.resize(s.count * s.length);
        // The bytes go straight into the array, which relies on a little-endian host and on Point
        // being three packed floats.
        in.read(reinterpret_cast<char*>(s.points.data()),
                static_cast<std::streamsize>(s.points.size() * sizeof(Point)));
        // One check covers the opening and both reads, since a failed stream stays failed. A short
        // file ends the process here and does not fall back to generated points.
        if (!in) {
            std::fprintf(stderr, "could not read %s from %s\n", name, dir);
            std::exit(2);
        }
        return s;
    }
    // The seed depends only on the shape, so each run generates the same walk: 20 structures of
    // 214 points give seed 834.
    std::mt19937 rng(static_cast<unsigned>(count * 31 + length));
    std::normal_distribution<float> step(0.0f, 2.2f);
    s.count = count;
    s.length = length;
    for (std::size_t c = 0; c < count; ++c) {
        float x = 0, y = 0, z = 0;
        for (std::size_t i = 0; i < length; ++i) {
            s.points.push_back({x, y, z});
            // Each step is random but also pulls back by 2 percent of the distance from the
            // origin, so at x = 50 the pull is 1. This holds the spread near 11 per axis however
            // long the walk is.
            x += step(rng) - 0.02f * x;
            y += step(rng) - 0.02f * y;
            z += step(rng) - 0.02f * z;
        }
    }
    return s;
}

// Loaded on the first call, so a filtered run reads only the files that its benchmarks ask for.
const Set& frames() {
    static const Set s = load("frames.bin", 20, 214);
    return s;
}
const Set& pair() {
    static const Set s = load("pair.bin", 2, 214);
    return s;
}
const Set& proteins() {
    static const Set s = load("proteins.bin", 22, 150);
    return s;
}
const Set& heavy() {
    static const Set s = load("heavy.bin", 2, 100000);
    return s;
}

// Zero or less means as many workers as the shared pool has threads.
ExecutionContext context_for(std::int64_t workers) {
    const std::size_t w = workers <= 0 ? SharedPool::global()->threads() : static_cast<std::size_t>(workers);
    return ExecutionContext::builder().workers(w).finish();
}

// One pair per iteration: frame 0 against each other frame in turn.
void BM_TmScore(benchmark::State& state) {
    const auto views = frames().views();
    // Frame 0 is the fixed second argument, so the index starts at 1 and returns to 1 after the
    // last frame: with 20 frames it runs from 1 to 19. At least two frames are needed.
    std::size_t k = 1;
    for (auto _ : state) {
        auto score = cmp::tm_score(views[k], views[0]);
        if (!score) state.SkipWithError(score.error().message().c_str());
        benchmark::DoNotOptimize(score);
        k = k + 1 < views.size() ? k + 1 : 1;
    }
    // Scored again outside the timed loop over each other frame once, so the mean does not depend
    // on how many iterations ran. A failed score enters as NaN and makes the mean NaN.
    double sum = 0.0;
    for (std::size_t i = 1; i < views.size(); ++i) sum += cmp::tm_score(views[i], views[0]).value_or(NAN);
    state.counters["mean_score"] = sum / static_cast<double>(views.size() - 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TmScore)->Unit(benchmark::kMillisecond);

// Arg: workers (0 = all).
void BM_TmScoreAllPairs(benchmark::State& state) {
    const auto views = frames().views();
    const auto ctx = context_for(state.range(0));
    for (auto _ : state) {
        auto scores = cmp::tm_score_all_pairs(views, ctx);
        if (!scores) state.SkipWithError(scores.error().message().c_str());
        benchmark::DoNotOptimize(scores);
    }
    // Unordered pairs without self-pairs: 20 frames give 190.
    state.counters["pairs"] = static_cast<double>(views.size() * (views.size() - 1) / 2);
    state.counters["workers"] = static_cast<double>(ctx.workers());
}
// Rated by wall time, because CPU time of the calling thread would miss work done on other
// workers.
BENCHMARK(BM_TmScoreAllPairs)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: 0 scores every pair of the screening set, 1 screens at 0.5, 2 screens
// at 0.5 with the coarse test at ratio 0.5.
void BM_ProteinsAllPairs(benchmark::State& state) {
    const auto views = proteins().views();
    const auto ctx = context_for(1);
    // The optional first value turns the coarse test on and is set only for argument 2. Argument 0
    // takes the other branch and leaves the prefilter unused.
    const cmp::TmPrefilter prefilter{state.range(0) == 2 ? std::optional<double>(0.5) : std::nullopt, 0.5};
    std::uint64_t evaluated = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            auto scores = cmp::tm_score_all_pairs(views, ctx);
            if (!scores) state.SkipWithError(scores.error().message().c_str());
            benchmark::DoNotOptimize(scores);
        } else {
            auto screen = cmp::tm_screen_all_pairs(views, prefilter, ctx);
            if (!screen) state.SkipWithError(screen.error().message().c_str());
            // Overwritten in each iteration, so the counter shows the last screen and not a sum.
            // It stays 0 for argument 0, where no screen runs; 22 structures have 231 pairs to
            // hold it against.
            evaluated = screen ? screen->evaluated : 0;
            benchmark::DoNotOptimize(screen);
        }
    }
    state.counters["evaluated"] = static_cast<double>(evaluated);
}
BENCHMARK(BM_ProteinsAllPairs)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CeAlignments(benchmark::State& state) {
    const auto views = pair().views();
    std::size_t aligned = 0;
    double rmsd = 0.0;
    for (auto _ : state) {
        auto result = cmp::ce_alignments(views[0], views[1], {});
        if (!result) {
            // Leaving the loop at once keeps a failed result from being read below.
            state.SkipWithError(result.error().message().c_str());
            break;
        }
        aligned = result->front().reference_indices.size();
        rmsd = result->front().rmsd;
        benchmark::DoNotOptimize(result);
    }
    state.counters["aligned"] = static_cast<double>(aligned);
    state.counters["rmsd"] = rmsd;
}
BENCHMARK(BM_CeAlignments)->Unit(benchmark::kMillisecond);

// Arg: workers (0 = all).
void BM_DistanceDifference(benchmark::State& state) {
    const auto views = heavy().views();
    const auto ctx = context_for(state.range(0));
    double score = 0.0;
    for (auto _ : state) {
        // The file stores the reference first, while this call gets the model, views[1], as its
        // first argument. BM_CeAlignments passes its views in file order, so the two calls must
        // not be made alike.
        auto r = cmp::distance_difference_with_options(views[1], views[0], {}, ctx);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        score = *r;
    }
    state.counters["score"] = score;
    state.counters["workers"] = static_cast<double>(ctx.workers());
}
BENCHMARK(BM_DistanceDifference)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
