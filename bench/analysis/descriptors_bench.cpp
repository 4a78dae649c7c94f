// The descriptor analyses on 10^5 generated atoms (uniform, fixed seed): the
// membrane leaflets of two planes of sites, the radial distribution of
// water-like oxygens and the per-residue solvent-accessible areas of a
// protein-like structure, each with 1 worker and with every core. Leaflets
// and g(r) search pairs on the calling thread, so the worker count shows
// that nothing else runs; the residue areas spread over the workers.
// Governed runs of these kernels are timed beside their peers from Python.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "analysis/area/residue_sasa.hpp"
#include "analysis/trajectory/membrane_layers.hpp"
#include "analysis/trajectory/radial_distribution.hpp"
#include "chem/radii/radius_policy.hpp"
#include "chem/tables/table_store.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"

namespace {

using namespace korvalin;
using spatial::Position;

constexpr std::size_t kAtoms = 100'000;

core::ExecutionContext context(std::size_t workers) {
    return *core::ExecutionContext::builder()
                .workers(workers)
                .memory_budget(*core::MemoryBudget::create(16ull << 30))
                .build();
}

std::size_t workers_of(const benchmark::State& state) {
    return state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : 1;
}

// n points at `density` per cubic ångström in a cube.
std::vector<Position> cube(std::size_t n, double density, std::uint32_t seed) {
    const float edge = static_cast<float>(std::cbrt(static_cast<double>(n) / density));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, edge);
    std::vector<Position> out(n);
    for (auto& p : out) p = {u(rng), u(rng), u(rng)};
    return out;
}

// Two leaflets of lipid head sites 8 Å apart in a plane, 40 Å between the
// planes, with a little jitter.
std::vector<Position> bilayer(std::size_t n) {
    const auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(n / 2)));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
    std::vector<Position> out;
    out.reserve(n);
    for (std::size_t k = 0; out.size() < n; ++k) {
        const float x = 8.0f * static_cast<float>(k % side), y = 8.0f * static_cast<float>((k / side) % side);
        const float z = k < side * side ? 20.0f : 60.0f;
        out.push_back({x + jitter(rng), y + jitter(rng), z + jitter(rng)});
    }
    return out;
}

void BM_IdentifyLeaflets(benchmark::State& state) {
    const auto sites = bilayer(kAtoms);
    const auto selection = core::AtomSelection::all(kAtoms);
    const auto ctx = context(workers_of(state));
    for (auto _ : state) {
        auto leaflets =
            analysis::identify_leaflets(sites, selection, 10.0f, spatial::SpatialBackend::Auto, nullptr, ctx);
        benchmark::DoNotOptimize(leaflets);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAtoms));
}
BENCHMARK(BM_IdentifyLeaflets)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RadialDistribution(benchmark::State& state) {
    // Water oxygens: 0.0334 per cubic ångström; g(r) to 10 Å in 100 shells.
    const auto oxygens = cube(kAtoms, 0.0334, 11);
    const auto selection = core::AtomSelection::all(kAtoms);
    const double volume = static_cast<double>(kAtoms) / 0.0334;
    const analysis::RadialOptions options{100, volume, 0.0f, 10.0f, spatial::SpatialBackend::Auto};
    const auto ctx = context(workers_of(state));
    for (auto _ : state) {
        auto bins = analysis::radial_distribution(oxygens, selection, selection, options, nullptr, ctx);
        benchmark::DoNotOptimize(bins);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAtoms));
}
BENCHMARK(BM_RadialDistribution)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Chains of 500 residues of 10 heavy atoms (C, N, O, S by turn) at 0.05
// atoms per cubic ångström.
core::Structure protein_like(std::size_t n) {
    const auto positions = cube(n, 0.05, 13);
    core::StructureData data = core::StructureData::empty();
    core::ChunkBuilder chunks;
    chunks.reserve(n);
    const core::SymbolId names[] = {*data.symbols.intern("ALA"), *data.symbols.intern("GLY")};
    const core::Element elements[] = {*core::Element::from_symbol("C"), *core::Element::from_symbol("N"),
                                      *core::Element::from_symbol("O"), *core::Element::from_symbol("C"),
                                      *core::Element::from_symbol("S")};
    std::uint32_t chains = 0;
    for (std::uint32_t first = 0; first < n; first += 5000, ++chains) {
        const std::uint32_t end = std::min<std::uint32_t>(first + 5000, static_cast<std::uint32_t>(n));
        const auto first_residue = static_cast<std::uint32_t>(data.topology.residues.size());
        for (std::uint32_t r = first; r < end; r += 10) {
            const std::uint32_t residue_end = std::min(r + 10, end);
            for (std::uint32_t a = r; a < residue_end; ++a) {
                core::AtomRecord record;
                record.position = positions[a];
                record.residue = core::ResidueIndex(static_cast<std::uint32_t>(data.topology.residues.size()));
                record.element = elements[a % 5];
                chunks.push(record);
            }
            core::ResidueRecord residue;
            residue.name = names[(r / 10) % 2];
            residue.number = static_cast<std::int32_t>((r - first) / 10 + 1);
            (void)data.topology.residues.push(residue, r, residue_end);
        }
        core::ChainRecord chain;
        chain.label = *data.symbols.intern(std::string(1, static_cast<char>('A' + chains % 26)));
        (void)data.topology.chains.push(chain, first_residue,
                                        static_cast<std::uint32_t>(data.topology.residues.size()));
    }
    (void)data.topology.models.push(1, 0, chains);
    core::BuiltChunks built = std::move(chunks).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

void BM_ResidueAreas(benchmark::State& state) {
    const core::Structure structure = protein_like(kAtoms);
    const auto store = chem::TableStore::global();
    auto policy = chem::RadiusPolicy::resolve(chem::TableRequest<chem::VdwRadii>::profile(), chem::MetalFallback::None,
                                              {}, *store);
    if (!policy) {
        state.SkipWithError(policy.error().message().c_str());
        return;
    }
    surface::SasaOptions options;
    options.policy = std::move(*policy);
    options.method = surface::SasaMethod{surface::SasaMethod::Kind::ShrakeRupley, 100};
    const auto ctx = context(workers_of(state));
    for (auto _ : state) {
        auto areas = analysis::residue_areas(structure, options, ctx);
        if (!areas) {
            state.SkipWithError(areas.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(areas);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kAtoms));
}
BENCHMARK(BM_ResidueAreas)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
