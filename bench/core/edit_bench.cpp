// Structure edits on 10^6 atoms: deleting 10 % of the atoms, and merging two
// structures of 10^6 atoms each. The counters report whether a column that
// the edit does not change stayed shared with the source.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/editor.hpp"
#include "core/structure/merge.hpp"

namespace korvalin::core {
namespace {

constexpr std::uint32_t kAtoms = 1'000'000;
constexpr std::uint32_t kAtomsPerResidue = 8;

// Builds one model of equal residues, cut into chains. A million atoms give 125000 residues in 125
// chains, labelled C0 to C124. Each call makes its own symbols and columns, so two results share
// no storage.
Structure make_structure(std::uint32_t atoms) {
    StructureData data;
    Topology& t = data.topology;
    // Integer division: an atom count that is not a multiple of eight would lose its remainder.
    const std::uint32_t residues = atoms / kAtomsPerResidue;
    (void)t.entities.push_with_optional_id(*data.symbols.intern("1"), EntityKind::Polymer, NO_SYMBOL, {});
    ChunkBuilder builder;
    builder.reserve(atoms);
    for (std::uint32_t r = 0; r < residues; ++r) {
        ResidueRecord residue;
        residue.name = 118;
        // Numbers run from 1 to 1000 and restart where the next chain begins, so residue 1000 is
        // number 1 of C1.
        residue.number = static_cast<std::int32_t>(r % 1000) + 1;
        (void)t.residues.push(residue, r * kAtomsPerResidue, (r + 1) * kAtomsPerResidue);
        for (std::uint32_t k = 0; k < kAtomsPerResidue; ++k) {
            // Residue 2 with k = 3 is atom 19, which lies inside the range [16, 24) pushed for
            // that residue.
            const std::uint32_t i = r * kAtomsPerResidue + k;
            AtomRecord a;
            const float f = static_cast<float>(i % 1000);
            a.position = Vec3f{f * 0.1f, f * 0.2f, f * 0.3f};
            a.occupancy = 1.0f;
            a.occupancy_presence = Presence::Present;
            a.b_factor = 10.0f;
            a.b_factor_presence = Presence::Present;
            a.name = 157 + k;
            a.residue = ResidueIndex(r);
            a.atom_site_id = i + 1;
            a.element = Element(6);
            builder.push(a);
        }
    }
    // One chain per 1000 residues.
    for (std::uint32_t first = 0; first < residues; first += 1000) {
        ChainRecord chain;
        // The chain starting at residue 3000 is C3. The end is clipped to the residue count, so
        // the last chain may be shorter.
        chain.label = *data.symbols.intern("C" + std::to_string(first / 1000));
        (void)t.chains.push(chain, first, std::min(first + 1000, residues));
    }
    (void)t.models.push(1, 0, static_cast<std::uint32_t>(t.chains.size()));
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return Structure(std::move(data));
}

// Built once and shared by the benchmarks below, which must leave it unchanged.
const Structure& source() {
    static const Structure s = make_structure(kAtoms);
    return s;
}

void BM_DeleteTenPercent(benchmark::State& state) {
    const Structure& s = source();
    // Every tenth residue: 10 % of the atoms.
    std::vector<AtomRun> runs;
    // Steps of 80 atoms give the runs [0, 8), [80, 88) and so on: 12500 runs holding 100000 atoms,
    // so atoms_left is 900000.
    for (std::uint32_t first = 0; first < kAtoms; first += 10 * kAtomsPerResidue)
        runs.push_back({first, first + kAtomsPerResidue});
    const AtomSelection drop = AtomSelection::from_runs(runs);
    for (auto _ : state) {
        // A new editor for each iteration makes every deletion start from the full source; opening
        // it is part of the time.
        StructureEditor editor = StructureEditor::open(s);
        // The result is true on failure, the opposite of the merge result tested below.
        if (editor.delete_atoms(drop)) state.SkipWithError("delete failed");
        benchmark::DoNotOptimize(editor.data().chunks.data());
    }
    state.counters["atoms_left"] = static_cast<double>(kAtoms - drop.len());
    // Counts the atoms of the source, not just those deleted.
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_DeleteTenPercent)->Unit(benchmark::kMillisecond);

void BM_MergeTwo(benchmark::State& state) {
    // The second input is a separate build rather than a copy of the first. Its chain labels are
    // the same, so the merge meets each label twice.
    std::vector<Structure> inputs{source(), make_structure(kAtoms)};
    for (auto _ : state) {
        auto merged = merge_structures(inputs);
        if (!merged) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(merged->shared_data().get());
    }
    state.SetItemsProcessed(state.iterations() * 2 * kAtoms);
}
BENCHMARK(BM_MergeTwo)->Unit(benchmark::kMillisecond);

void BM_RenameChainCopiesOnlyLabels(benchmark::State& state) {
    const Structure& s = source();
    // One iteration that loses sharing turns this false for good.
    bool shared = true;
    for (auto _ : state) {
        StructureEditor editor = StructureEditor::open(s);
        (void)editor.rename_chain(ChainIndex(0), "Z");
        // Atom chunks and residue names don't depend on a chain label, so after the rename they
        // should still use the source's storage.
        shared = shared && editor.data().chunks.shares_storage_with(s->chunks) &&
                 editor.data().topology.residues.name.shares_storage_with(s->topology.residues.name);
    }
    state.counters["columns_shared"] = shared ? 1.0 : 0.0;
}
BENCHMARK(BM_RenameChainCopiesOnlyLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvalin::core
