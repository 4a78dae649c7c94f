// Alternate-location resolution over a protein-sized structure in which one
// residue in ten has two conformers (A 0.6, B 0.4) on its side-chain atoms.
//
//   build/bench/korvalin_bench_core --benchmark_filter=Altloc
//
// items_per_second counts atoms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/disorder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace {

using namespace korvalin::core;

// Builds one model with one chain. A residue has six atoms, or eight when disordered, so 50000
// residues give 310000 atoms. The running atom counter must match the push order, because residue
// ranges are taken from it.
Structure make_structure(std::uint32_t residues) {
    StructureData data;
    const SymbolId names[] = {*data.symbols.intern("N"), *data.symbols.intern("CA"), *data.symbols.intern("C"),
                              *data.symbols.intern("O"), *data.symbols.intern("CB"), *data.symbols.intern("CG")};
    const AltId a = AltId::from_label(*data.symbols.intern("A"));
    const AltId b = AltId::from_label(*data.symbols.intern("B"));
    ChunkBuilder builder;
    std::uint32_t atom = 0;
    for (std::uint32_t r = 0; r < residues; ++r) {
        const std::uint32_t first = atom;
        const bool disordered = r % 10 == 3;
        for (int k = 0; k < 6; ++k) {
            // Indices 4 and 5 are CB and CG; the four backbone atoms stay single.
            const int copies = disordered && k >= 4 ? 2 : 1;
            // The atom counter advances with each copy, so conformers lie side by side. Residue 3
            // starts at atom 18, which puts its CB copies at 22 and 23 and its CG copies at 24 and
            // 25.
            for (int copy = 0; copy < copies; ++copy, ++atom) {
                AtomRecord record;
                record.position = Vec3f{static_cast<float>(atom), 0.0F, 0.0F};
                record.name = names[k];
                record.occupancy = copies == 2 ? (copy == 0 ? 0.6F : 0.4F) : 1.0F;
                record.occupancy_presence = Presence::Present;
                // Single atoms keep the record's default alt_id.
                if (copies == 2) record.alt_id = copy == 0 ? a : b;
                record.residue = ResidueIndex(r);
                record.atom_site_id = atom + 1;
                record.element = Element(6);
                builder.push(record);
            }
        }
        // Pushed after its atoms, since only then is the end of the half-open range known: [18,
        // 26) for residue 3.
        ResidueRecord residue;
        residue.name = 118;
        residue.number = static_cast<std::int32_t>(r) + 1;
        (void)data.topology.residues.push(residue, first, atom);
    }
    ChainRecord chain;
    chain.label = 247;
    (void)data.topology.chains.push(chain, 0, residues);
    (void)data.topology.models.push(1, 0, 1);
    // Must follow the last push; chunks and coordinates then move into the structure separately.
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return Structure(std::move(data));
}

void BM_AltlocResolution(benchmark::State& state) {
    // Static, so the six policy runs share one structure and build it once.
    static const Structure structure = make_structure(50'000);
    AnalysisPolicy policy;
    // The benchmark argument is cast straight to the enum, so the registered range 0 to 5 must
    // stay in step with the values of Kind.
    policy.altloc = contract::AltlocPolicy::of(static_cast<contract::AltlocPolicy::Kind>(state.range(0)));
    for (auto _ : state) {
        auto result = resolve_altlocs(structure, policy);
        benchmark::DoNotOptimize(result);
    }
    // Counts both copies of a disordered atom. The cast widens the product to 64 bits.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * structure.data().atom_count());
    state.SetLabel(policy_word(policy.altloc));
}

BENCHMARK(BM_AltlocResolution)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
