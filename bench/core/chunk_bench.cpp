// Atom chunks: building 10^7 atoms, scanning every column, random access to
// one atom's fields.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/chunk/chunk_builder.hpp"

namespace korvalin::core {
namespace {

// The build loop, the random index range and the item counts share this size. Atom indices and
// atom_site_id, which runs one higher, both fit in 32 bits.
constexpr std::uint32_t kAtoms = 10'000'000;

// Derives every field from the index alone, so each build gets identical input. The fields change
// at different rates: coordinates repeat every 1000 atoms, B factors every 50 and names every 8,
// while occupancy is constant. Atom 1234 gets position (23.4, 46.8, 70.2), B factor 44, name 159,
// residue 154 and id 1235.
AtomRecord record_for(std::uint32_t i) {
    AtomRecord r;
    const float f = static_cast<float>(i % 1000);
    r.position = Vec3f{f * 0.1f, f * 0.2f, f * 0.3f};
    r.occupancy = 1.0f;
    r.occupancy_presence = Presence::Present;
    r.b_factor = 10.0f + static_cast<float>(i % 50);
    r.b_factor_presence = Presence::Present;
    r.name = 157 + (i % 8);
    r.residue = ResidueIndex(i / 8);
    r.atom_site_id = i + 1;
    r.formal_charge_presence = Presence::Absent;
    r.element = Element(static_cast<std::uint8_t>(i % 8 == 0 ? 7 : 6));
    return r;
}

// Pushes atoms in index order. finish() is called on an rvalue, so the builder is used up and
// can't take further pushes.
BuiltChunks build(std::uint32_t atoms) {
    ChunkBuilder builder;
    builder.reserve(atoms);
    for (std::uint32_t i = 0; i < atoms; ++i) builder.push(record_for(i));
    return std::move(builder).finish();
}

// Built on the first call and kept until exit. Callers fetch it before their timing loop, so the
// build isn't part of their figures.
const BuiltChunks& shared_chunks() {
    static const BuiltChunks built = build(kAtoms);
    return built;
}

void BM_BuildChunks(benchmark::State& state) {
    for (auto _ : state) {
        // The result dies at the end of each iteration, so the time includes freeing it.
        BuiltChunks built = build(kAtoms);
        benchmark::DoNotOptimize(built.chunks.data());
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_BuildChunks)->Unit(benchmark::kMillisecond);

// Decodes every column of every chunk into reused buffers.
void BM_ScanAllColumns(benchmark::State& state) {
    const BuiltChunks& built = shared_chunks();
    std::vector<std::uint8_t> u8(ChunkBuilder::kChunkRows * 2);
    std::vector<std::int8_t> i8(u8.size());
    std::vector<std::uint32_t> u32(u8.size());
    std::vector<float> f32(u8.size());
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const AtomChunk& chunk : built.chunks) {
            const std::uint32_t rows = chunk.rows();
            // Only u8 is tested, so all four buffers must keep the same size and grow together.
            if (u8.size() < rows) {
                u8.resize(rows);
                i8.resize(rows);
                u32.resize(rows);
                f32.resize(rows);
            }
            const AtomChunkColumns& c = chunk.columns();
            c.element.decode(0, std::span(u8.data(), rows));
            // Adding just the last value ties the sum to the decode without timing a full
            // summation. The index needs a chunk of at least one row.
            sum += u8[rows - 1];
            for (const auto* column : {&c.atom_name, &c.alt_id, &c.atom_site_id}) {
                column->decode(0, std::span(u32.data(), rows));
                sum += u32[rows - 1];
            }
            c.occupancy.decode(0, std::span(f32.data(), rows));
            sum += static_cast<std::uint64_t>(f32[rows - 1]);
            c.b_factor.decode(0, std::span(f32.data(), rows));
            sum += static_cast<std::uint64_t>(f32[rows - 1]);
            c.formal_charge.decode(0, std::span(i8.data(), rows));
            sum += static_cast<std::uint64_t>(i8[rows - 1]);
            for (std::uint32_t r = 0; r < rows; ++r) {
                sum += static_cast<std::uint64_t>(chunk.position_presence(r));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
BENCHMARK(BM_ScanAllColumns)->Unit(benchmark::kMillisecond);

// One atom's fields at a random index: chunk search, then every row accessor.
void BM_RandomAtomAccess(benchmark::State& state) {
    const BuiltChunks& built = shared_chunks();
    // The fixed seed makes every run visit the same atoms, and drawing them here keeps the
    // generator out of the timing.
    std::mt19937 rng(42);
    // Both bounds are inclusive, hence kAtoms - 1.
    std::uniform_int_distribution<std::uint32_t> pick(0, kAtoms - 1);
    std::vector<std::uint32_t> atoms(1 << 16);
    for (auto& a : atoms) a = pick(rng);
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the counter only because the size is a power of two: 65536 & 65535 gives
        // 0 again.
        const std::uint32_t atom = atoms[k++ & (atoms.size() - 1)];
        const AtomChunk* chunk = find_chunk(built.chunks, atom);
        // Chunk accessors take a row counted from the chunk's first atom, while the coordinate
        // store takes the structure-wide index.
        const std::uint32_t row = atom - chunk->first_atom();
        benchmark::DoNotOptimize(chunk->element(row));
        benchmark::DoNotOptimize(chunk->atom_name(row));
        benchmark::DoNotOptimize(chunk->alt_id(row));
        benchmark::DoNotOptimize(chunk->atom_site_id(row));
        benchmark::DoNotOptimize(chunk->occupancy(row));
        benchmark::DoNotOptimize(chunk->b_factor(row));
        benchmark::DoNotOptimize(chunk->formal_charge(row));
        benchmark::DoNotOptimize(built.coordinates.position(atom));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomAtomAccess);

}  // namespace
}  // namespace korvalin::core
