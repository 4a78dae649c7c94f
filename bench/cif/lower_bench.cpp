// Lowering a parsed mmCIF document into a structure: the atom builder over
// the atom_site rows, then the metadata categories.
//
//   build/bench/korvalin_bench_cif --benchmark_filter=Lower --benchmark_counters_tabular=true
//
// items_per_second is the atom rate; bytes_per_second the rate in mmCIF text.

#include <benchmark/benchmark.h>

#include <string>

#include "cif/document/document_sink.hpp"
#include "cif/lower/entry.hpp"
#include "generated_mmcif.hpp"

namespace {

using namespace korvalin;

struct Input {
    std::string text;
    cif::Document document;
    std::size_t atoms = 0;
};

const Input& input() {
    static const Input in = [] {
        Input out;
        out.text = bench::generate_mmcif(20 * 1000 * 1000);
        auto parsed = cif::parse(out.text);
        if (parsed) out.document = std::move(parsed->value);
        if (const cif::Category* atoms = out.document.blocks.empty() ? nullptr : out.document.blocks[0].find("atom_site"))
            out.atoms = atoms->row_count();
        return out;
    }();
    return in;
}

void BM_LowerDocument(benchmark::State& state) {
    const Input& in = input();
    const core::ReadOptions options;
    for (auto _ : state) {
        auto lowered = cif::lower::lower(in.document, options);
        if (!lowered) state.SkipWithError("lowering failed");
        benchmark::DoNotOptimize(lowered->structure.shared_data().get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.atoms));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

void BM_ParseAndLower(benchmark::State& state) {
    const Input& in = input();
    const core::ReadOptions options;
    for (auto _ : state) {
        auto parsed = cif::parse(in.text);
        if (!parsed) state.SkipWithError("parse failed");
        auto lowered = cif::lower::lower(parsed->value, options);
        if (!lowered) state.SkipWithError("lowering failed");
        benchmark::DoNotOptimize(lowered->structure.shared_data().get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.atoms));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

}  // namespace

BENCHMARK(BM_LowerDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndLower)->Unit(benchmark::kMillisecond);
