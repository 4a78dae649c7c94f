// Ensemble analyses on the inputs bench/bench_ensembles.py writes (raw
// little-endian float32 triples, frame-major, named by environment
// variables), or on generated frames of the same sizes when run on its own:
//   KORVALIN_BENCH_PAIRWISE_FILE  500 frames x 1,000 atoms
//   KORVALIN_BENCH_PCA_FILE       1,000 frames x 1,000 atoms

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "traj/ensembles/ensemble.hpp"
#include "traj/ensembles/pca.hpp"

namespace {

using korvalin::traj::FrameView;
using korvalin::traj::Vec3f;

constexpr std::size_t kAtoms = 1'000;
constexpr std::size_t kPairwiseFrames = 500;
constexpr std::size_t kPcaFrames = 1'000;

// A chain of atoms 3.8 apart, then every frame a noisy copy of it.
std::vector<Vec3f> load(const char* variable, std::size_t frames, unsigned seed) {
    std::vector<Vec3f> out(frames * kAtoms);
    if (const char* path = std::getenv(variable)) {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(Vec3f)));
        if (!in) {
            std::fprintf(stderr, "%s: could not read %zu positions from %s\n", variable, out.size(), path);
            std::exit(2);
        }
        return out;
    }
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<Vec3f> chain(kAtoms, Vec3f{0, 0, 0});
    for (std::size_t a = 1; a < kAtoms; ++a) {
        for (int axis = 0; axis < 3; ++axis) chain[a][axis] = chain[a - 1][axis] + 2.2f * normal(rng);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t a = 0; a < kAtoms; ++a) {
            for (int axis = 0; axis < 3; ++axis) out[f * kAtoms + a][axis] = chain[a][axis] + normal(rng);
        }
    }
    return out;
}

void BM_PairwiseFittedRmsd(benchmark::State& state) {
    static const std::vector<Vec3f> frames = load("KORVALIN_BENCH_PAIRWISE_FILE", kPairwiseFrames, 1);
    const FrameView view = *FrameView::create(frames, kPairwiseFrames, kAtoms);
    for (auto _ : state) {
        auto matrix = korvalin::traj::pairwise_fitted_rmsd_view(view, std::uint64_t{1} << 40);
        if (!matrix) state.SkipWithError("pairwise fitted RMSD failed");
        benchmark::DoNotOptimize(matrix);
    }
}
BENCHMARK(BM_PairwiseFittedRmsd)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: components. No fit; the private context uses every core.
void BM_CartesianPca(benchmark::State& state) {
    static const std::vector<Vec3f> frames = load("KORVALIN_BENCH_PCA_FILE", kPcaFrames, 2);
    const FrameView view = *FrameView::create(frames, kPcaFrames, kAtoms);
    for (auto _ : state) {
        auto pca =
            korvalin::traj::cartesian_pca_view(view, korvalin::traj::PcaAlignment::none(),
                                               static_cast<std::uint64_t>(state.range(0)), std::uint64_t{1} << 40);
        if (!pca) state.SkipWithError("Cartesian PCA failed");
        benchmark::DoNotOptimize(pca);
    }
}
BENCHMARK(BM_CartesianPca)->Arg(10)->Arg(999)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
