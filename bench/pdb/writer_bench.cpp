// Writing PDB text: 10^6 atoms (with hybrid-36 serials) into memory, in MB/s.

#include <benchmark/benchmark.h>

#include <string>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/writer/capacity.hpp"
#include "pdb/writer/pdb.hpp"

namespace {

using namespace korvalin;

// Chains of 1,000 residues of 8 atoms each: a protein-like layout.
core::Structure atoms(std::uint32_t count) {
    // Residues and chains are stored as half-open index ranges over atoms and residues, so they
    // must be pushed in order and without gaps while the atoms go to the builder. A count of 0
    // gives one model without chains.
    core::StructureData data;
    const char* const names[] = {"N", "CA", "C", "O", "CB", "CG", "CD", "NE"};
    const core::Element elements[] = {core::Element(7), core::Element(6), core::Element(6), core::Element(8),
                                      core::Element(6), core::Element(6), core::Element(6), core::Element(7)};
    core::SymbolId name_ids[8];
    // Names are interned once here, so the atom loop copies ids and does no string lookups.
    for (int i = 0; i < 8; ++i) name_ids[i] = *data.symbols.intern(names[i]);
    const core::SymbolId residue_name = *data.symbols.intern("ARG");
    const std::string chain_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    core::ChunkBuilder builder;
    builder.reserve(count);
    std::uint32_t residue = 0;
    std::uint32_t chain_first = 0;
    // One pass per residue. The last may be short: a count of 20 gives the ranges 0 to 8, 8 to 16
    // and 16 to 20.
    for (std::uint32_t atom = 0; atom < count; atom += 8, ++residue) {
        const std::uint32_t end = std::min(count, atom + 8);
        core::ResidueRecord record;
        record.name = residue_name;
        record.auth_name = residue_name;
        // Numbers run from 1 to 1000 and restart with each chain, which keeps them within the four
        // columns of a PDB line.
        record.number = static_cast<std::int32_t>(residue % 1000) + 1;
        record.auth_number = record.number;
        (void)data.topology.residues.push(record, atom, end);
        for (std::uint32_t a = atom; a < end; ++a) {
            core::AtomRecord r;
            // The remainder bounds the position: x stays between -40 and 59.72, y between -90 and
            // 109.44, z between 0 and 29.916, all within eight columns at three decimals.
            const float f = static_cast<float>(a % 9973);
            r.position = core::Vec3f{f * 0.01f - 40.0f, f * 0.02f - 90.0f, f * 0.003f};
            r.occupancy = 1.0f;
            r.occupancy_presence = core::Presence::Present;
            r.b_factor = 10.0f + static_cast<float>(a % 50);
            r.b_factor_presence = core::Presence::Present;
            r.name = name_ids[a - atom];
            r.auth_name = r.name;
            r.residue = core::ResidueIndex(residue);
            r.element = elements[a - atom];
            builder.push(r);
        }
        // Closes a chain after each thousandth residue and at the last atom. One test covers both,
        // so a count that ends on a full chain adds no empty one.
        if ((residue + 1) % 1000 == 0 || end == count) {
            core::ChainRecord chain;
            // Read before the push, the size is the new chain's index. A million atoms make 125
            // chains, so the 62 letters repeat: chain 62 is A again.
            const std::uint32_t c = static_cast<std::uint32_t>(data.topology.chains.size());
            chain.label = *data.symbols.intern(chain_letters.substr(c % chain_letters.size(), 1));
            chain.auth_label = chain.label;
            (void)data.topology.chains.push(chain, chain_first, residue + 1);
            chain_first = residue + 1;
        }
    }
    (void)data.topology.models.push(1, 0, static_cast<std::uint32_t>(data.topology.chains.size()));
    // Finishing consumes the builder, so every atom must have been pushed by now.
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

void BM_WritePdb(benchmark::State& state) {
    const core::Structure structure = atoms(static_cast<std::uint32_t>(state.range(0)));
    pdb::writer::PdbOptions options;
    // Five decimal digits end at 99,999, so a million serials need the hybrid-36 form.
    options.hybrid36 = true;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = pdb::writer::write(structure, options);
        if (!text) {
            state.SkipWithError("the structure was refused");
            return;
        }
        // Structure and options do not change, so the last size stands for every pass.
        bytes = text->text.size();
        benchmark::DoNotOptimize(text->text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["atoms"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_WritePdb)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The pre-write check alone, over the same structure.
void BM_CheckCapacity(benchmark::State& state) {
    const core::Structure structure = atoms(static_cast<std::uint32_t>(state.range(0)));
    pdb::writer::PdbOptions options;
    options.hybrid36 = true;
    for (auto _ : state) {
        // The findings are neither examined nor reported; only the time to produce them counts.
        auto findings = pdb::writer::check_capacity(structure, options, pdb::writer::WriteDialect::Pdb);
        benchmark::DoNotOptimize(findings.data());
    }
    // Items are atoms, so the rate reads as atoms checked per second.
    state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_CheckCapacity)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
