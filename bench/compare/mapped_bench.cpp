// Chain-mapped DockQ and per-residue lDDT on the whole structures that
// bench/bench_compare.py writes into KORVALIN_BENCH_COMPARE_DIR (reading is
// not timed):
//   components.cif                     the standard amino acids (dictionary form)
//   1hvr_{native,model}.pdb            the DockQ test complex
//   adk_split_{closed,open}.pdb        adenylate kinase cut into chains A and B at residue 122
//   adk_{closed,open}.pdb              adenylate kinase heavy atoms, one chain
//   tiled_{reference,model}.pdb        10^5 heavy atoms: adk tiles, a perturbed copy as model
// Without that folder these benchmarks are skipped.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "chem/provider/memory_provider.hpp"
#include "compare/matching/mapped.hpp"
#include "compare/scoring/residue_lddt.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/parallel/shared_pool.hpp"
#include "pdb/reader/entry.hpp"

namespace {

namespace cmp = korvalin::compare;
namespace core = korvalin::core;

// Returns nothing both when the folder is not set and when the file cannot be opened; callers
// treat the two cases alike. Binary mode keeps the bytes as they are on disk.
std::optional<std::string> slurp(const std::string& name) {
    const char* dir = std::getenv("KORVALIN_BENCH_COMPARE_DIR");
    if (!dir) return std::nullopt;
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<core::Structure> structure(const std::string& name) {
    // Failures are cached too, as an empty optional. The library may call a benchmark function
    // several times while it settles the iteration count, so a bad file is parsed and reported
    // once and not on each call. The map has no lock, which holds while these benchmarks run on a
    // single benchmark thread.
    static std::map<std::string, std::optional<core::Structure>> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    std::optional<core::Structure> out;
    if (const auto text = slurp(name)) {
        const auto ctx = core::ExecutionContext::builder().workers(1).finish();
        auto read = korvalin::pdb::reader::read_text(*text, core::ReadOptions{}, core::Format::Pdb, ctx);
        if (read) {
            out = read->structure;
        } else {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), read.error().primary().to_string().c_str());
        }
    }
    return cache.emplace(name, out).first->second;
}

// Parsed on the first call and shared afterwards. A missing or unreadable dictionary leaves a null
// pointer, which stays null for the rest of the run and makes the benchmarks skip.
std::shared_ptr<const korvalin::chem::ComponentProvider> components() {
    static const std::shared_ptr<const korvalin::chem::ComponentProvider> provider =
        []() -> std::shared_ptr<const korvalin::chem::ComponentProvider> {
        const auto text = slurp("components.cif");
        if (!text) return nullptr;
        auto read = korvalin::chem::read_ccd(
            core::InputBuffer::from_vector(std::vector<std::uint8_t>(text->begin(), text->end())), "bench");
        if (!read) {
            for (const auto& d : read.error()) std::fprintf(stderr, "components.cif: %s\n", d.to_string().c_str());
            return nullptr;
        }
        return read->provider;
    }();
    return provider;
}

// A count of zero or less asks for all threads of the shared pool.
core::ExecutionContext context_for(std::int64_t workers) {
    const std::size_t w = workers <= 0 ? core::SharedPool::global()->threads() : static_cast<std::size_t>(workers);
    return core::ExecutionContext::builder().workers(w).finish();
}

// Arg: 0 the 1hvr complex, 1 adenylate kinase open against closed.
void BM_MappedDockq(benchmark::State& state) {
    // The stem and the ending are chosen by the same argument: 0 gives 1hvr_native.pdb and
    // 1hvr_model.pdb, while 1 takes adk_split_closed.pdb as native and adk_split_open.pdb as
    // model.
    const std::string stem = state.range(0) == 0 ? "1hvr_" : "adk_split_";
    const auto native = structure(stem + (state.range(0) == 0 ? "native.pdb" : "closed.pdb"));
    const auto model = structure(stem + (state.range(0) == 0 ? "model.pdb" : "open.pdb"));
    const auto provider = components();
    // Checked before the loop, because the pointers and optionals are dereferenced without a test
    // from here on.
    if (!native || !model || !provider) {
        state.SkipWithError("inputs not written (run bench/bench_compare.py)");
        return;
    }
    const cmp::MappingSettings settings{*provider};
    cmp::DockqResult result;
    for (auto _ : state) {
        // The model comes before the native here, and the two chain names select A and B.
        auto got = cmp::mapped_dockq(*model, *native, "A", "B", settings, {});
        if (!got) {
            state.SkipWithError(got.error().to_diagnostic().to_string().c_str());
            break;
        }
        // Kept outside the loop so that the counters can report the scores of the last iteration,
        // as a check that the timed work gave a sensible answer.
        result = got->first;
        benchmark::DoNotOptimize(got);
    }
    state.counters["fnat"] = result.fnat;
    state.counters["irmsd"] = result.interface_rmsd;
    state.counters["lrmsd"] = result.ligand_rmsd;
    state.counters["dockq"] = result.score;
}
BENCHMARK(BM_MappedDockq)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Args: input (0 adenylate kinase, 1 the tiled complex), workers (0 = all).
// Residues are paired by identifier inside the timed loop, as the Python
// function does.
void BM_ResidueLddt(benchmark::State& state) {
    // Only 1 selects the tiled pair; other values fall back to adenylate kinase, with the closed
    // form as reference and the open one as model.
    const bool tiled = state.range(0) == 1;
    const auto reference = structure(tiled ? "tiled_reference.pdb" : "adk_closed.pdb");
    const auto model = structure(tiled ? "tiled_model.pdb" : "adk_open.pdb");
    const auto provider = components();
    if (!reference || !model || !provider) {
        state.SkipWithError("inputs not written (run bench/bench_compare.py)");
        return;
    }
    // Built before the loop, so setting up the workers is not part of the time.
    const auto ctx = context_for(state.range(1));
    double score = 0.0;
    for (auto _ : state) {
        // Both calls in this loop take the reference first and the model second, the reverse of
        // mapped_dockq. The pairs are passed on to residue_lddt, so the two calls must agree on
        // that order.
        auto pairs = cmp::pair_residues_by_identifier(*reference, *model, *provider, core::contract::Namespace::Auth);
        if (!pairs) {
            // A failed pairing ends the loop before its result is dereferenced in the next call.
            state.SkipWithError(pairs.error().to_string().c_str());
            break;
        }
        auto got = cmp::residue_lddt(*reference, *model, *pairs, *provider, {}, ctx);
        if (!got) {
            state.SkipWithError(got.error().to_diagnostic().to_string().c_str());
            break;
        }
        score = got->score;
        benchmark::DoNotOptimize(got);
    }
    state.counters["score"] = score;
    state.counters["workers"] = static_cast<double>(ctx.workers());
}
// Each input runs with one worker and then with all, so neighbouring lines show the speed-up. Wall
// time is used since CPU time of the calling thread alone would hide the work of the others.
BENCHMARK(BM_ResidueLddt)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
