// The steric clash check on a tiled protein, as bench/bench_validation.py
// writes it: one line per atom, "residue element name x y z", in the file
// named by KORVALIN_BENCH_CLASH_FILE (a generated 100,000-atom box of carbon
// residues when unset). The structure's own bonds are perceived once when it
// is loaded, as a reader's would be. The profile's radii (Bondi, ionic
// metals), tolerance 0.4, automatic backend. Arguments: perceive_bonds (0 or
// 1) and workers (1 or every core).
//   BM_ClashesWith/<perceive>/<workers>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chem/bonds/bond_perception.hpp"
#include "chem/tables/table_store.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure_data.hpp"
#include "validate/geometry/steric_overlap.hpp"

namespace {

namespace core = korvalin::core;
namespace validate = korvalin::validate;

// Atom rows pass through three steps: atoms() reads or generates a flat list, structure() groups
// it into residues under one chain and one model and tries to add bonds, and BM_ClashesWith times
// clashes_with on the result. The structure is built on the first call and shared by every
// argument pair, so loading and bond perception stay outside the timed loop.
struct Atom {
    std::uint32_t residue = 0;
    std::string element;
    std::string name;
    core::Vec3f at{};
};

std::vector<Atom> atoms() {
    std::vector<Atom> out;
    if (const char* path = std::getenv("KORVALIN_BENCH_CLASH_FILE")) {
        // Extraction stops at the first row that does not parse, and the rows before it are kept.
        // A file that cannot be opened yields no rows, so it ends in the same exit as an empty
        // one.
        std::ifstream in(path);
        Atom a;
        while (in >> a.residue >> a.element >> a.name >> a.at[0] >> a.at[1] >> a.at[2]) out.push_back(a);
        if (out.empty()) {
            std::fprintf(stderr, "no atoms in %s\n", path);
            std::exit(2);
        }
        return out;
    }
    // The fixed seed makes the generated box repeat from run to run, which keeps timings
    // comparable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> box(0.0F, 100.0F);
    // Eight consecutive atoms share a residue number: atoms 0 to 7 get 0 and atom 17 gets 2, for
    // 12,500 residues in all.
    for (std::uint32_t k = 0; k < 100'000; ++k) out.push_back({k / 8, "C", "CA", {box(rng), box(rng), box(rng)}});
    return out;
}

// One chain; a residue per run of equal residue numbers.
core::Structure structure() {
    const std::vector<Atom> list = atoms();
    core::StructureData data = core::StructureData::empty();
    core::ChunkBuilder chunks;
    const core::SymbolId residue_name = *data.symbols.intern("RES");
    std::uint32_t residues = 0;
    const auto n = static_cast<std::uint32_t>(list.size());
    // Each pass takes one half-open run [first, end). Numbers 5, 5, 6 give the runs [0, 2) and [2,
    // 3); a number that returns after a different one starts a new residue.
    for (std::uint32_t first = 0; first < n; ++residues) {
        std::uint32_t end = first;
        while (end < n && list[end].residue == list[first].residue) ++end;
        for (std::uint32_t a = first; a < end; ++a) {
            core::AtomRecord r;
            r.position = list[a].at;
            r.name = *data.symbols.intern(list[a].name);
            // The running index is stored, not the file's residue number, because it must match
            // the row pushed to the residue table below.
            r.residue = core::ResidueIndex(residues);
            r.atom_site_id = a + 1;
            r.element = core::Element::from_symbol(list[a].element).value_or(core::Element::unknown());
            chunks.push(r);
        }
        core::ResidueRecord record;
        record.name = residue_name;
        (void)data.topology.residues.push(record, first, end);
        first = end;
    }
    core::ChainRecord chain;
    chain.label = *data.symbols.intern("A");
    (void)data.topology.chains.push(chain, 0, residues);
    (void)data.topology.models.push(1, 0, 1);
    // Finishing consumes the builder and yields chunks and coordinates separately; both must be in
    // place before data is moved into the Structure.
    core::BuiltChunks built = std::move(chunks).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    const core::Structure bare(std::move(data));
    // Without a bond table, or when perception fails, the structure is returned without these
    // bonds and the benchmark still runs.
    auto reach = korvalin::chem::TableStore::global()->select<korvalin::chem::BondReach>(
        std::nullopt, korvalin::chem::BondReach::profile_key);
    if (!reach) return bare;
    auto bonded = korvalin::chem::perceive_bonds_in(bare, reach->table->table, core::ExecutionContext());
    return bonded ? *bonded : bare;
}

void BM_ClashesWith(benchmark::State& state) {
    static const core::Structure s = structure();
    auto options = validate::ClashOptions::resolve(korvalin::chem::TableRequest<korvalin::chem::VdwRadii>::profile(),
                                                   korvalin::spatial::SpatialBackend::Auto,
                                                   *korvalin::chem::TableStore::global(), 0.4f);
    if (!options) {
        state.SkipWithError(options.error().message().c_str());
        return;
    }
    options->perceive_bonds = state.range(0) != 0;
    const auto workers = static_cast<std::size_t>(state.range(1));
    const core::ExecutionContext context = *core::ExecutionContext::builder().workers(workers).build();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto table = validate::clashes_with(s, *options, context);
        if (!table) {
            state.SkipWithError(table.error().message().c_str());
            return;
        }
        // The row count is kept for the counter below, and DoNotOptimize stops the compiler from
        // discarding it as unused.
        rows = table->size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["atoms"] = static_cast<double>(s->atom_count());
    state.counters["clashes"] = static_cast<double>(rows);
}

// hardware_concurrency may return 0 when the count is unknown, so at least one worker is
// requested.
const long kCores = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
// The product gives four runs; with 8 cores they are 0/1, 0/8, 1/1 and 1/8. Wall time is reported
// because the main thread's CPU time would miss the work of other threads.
BENCHMARK(BM_ClashesWith)->ArgsProduct({{0, 1}, {1, kCores}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
