// Read time of PDB, PQR and PDBQT text, with one worker and with every worker.
//
//   build/bench/korvalin_bench_pdb --benchmark_counters_tabular=true
//   KORVALIN_BENCH_PDB_FILE=big.pdb build/bench/korvalin_bench_pdb --benchmark_filter=File
//
// bytes_per_second is the input rate. Without KORVALIN_BENCH_PDB_FILE (or
// _PQR_FILE, _PDBQT_FILE) each dialect reads a generated text of about 20 MB;
// bench/bench_pdb_read.py runs the file benchmarks beside gemmi.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"
#include "pdb/hybrid36/codec.hpp"
#include "pdb/reader/entry.hpp"

namespace {

using namespace korvalin;

std::string generate(std::size_t target_bytes, core::Format dialect) {
    static const char* const kAtoms[] = {" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD1", " OE1"};
    static const char* const kElements[] = {"N", "C", "C", "O", "C", "C", "C", "O"};
    static const char* const kResidues[] = {"ALA", "GLY", "LEU", "GLU", "SER", "THR"};
    std::string text = "CRYST1   61.000   72.500   88.125  90.00  90.00  90.00 P 21 21 21    8\n";
    text.reserve(target_bytes + 4096);
    std::uint64_t serial = 1;
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    char line[128];
    for (int residue = 1; text.size() < target_bytes; ++residue) {
        const char chain = static_cast<char>('A' + (residue / 5000) % 26);
        for (int a = 0; a < 8; ++a) {
            const std::string id = *pdb::hybrid36::encode(static_cast<std::int64_t>(serial++), 5);
            const int n = residue % 5000 + 1;
            const double x = next() * 198 - 99, y = next() * 198 - 99, z = next() * 198 - 99;
            if (dialect == core::Format::Pqr) {
                std::snprintf(line, sizeof line, "ATOM  %5s %4s %3s %c%4d    %8.3f%8.3f%8.3f %7.4f %6.4f\n",
                              id.c_str(), kAtoms[a], kResidues[residue % 6], chain, n, x, y, z, next() - 0.5,
                              1 + next());
            } else if (dialect == core::Format::Pdbqt) {
                std::snprintf(line, sizeof line, "ATOM  %5s %4s %3s %c%4d    %8.3f%8.3f%8.3f  1.00%6.2f    %+6.3f %-2s\n",
                              id.c_str(), kAtoms[a], kResidues[residue % 6], chain, n, x, y, z, 10 + 60 * next(),
                              next() - 0.5, kElements[a]);
            } else {
                std::snprintf(line, sizeof line, "ATOM  %5s %4s %3s %c%4d    %8.3f%8.3f%8.3f  1.00%6.2f          %2s  \n",
                              id.c_str(), kAtoms[a], kResidues[residue % 6], chain, n, x, y, z, 10 + 60 * next(),
                              kElements[a]);
            }
            text += line;
        }
    }
    text += "END\n";
    return text;
}

const std::string& input(core::Format dialect, bool from_file) {
    static std::string texts[2][3];
    const int d = dialect == core::Format::Pdb ? 0 : dialect == core::Format::Pqr ? 1 : 2;
    std::string& text = texts[from_file][d];
    if (!text.empty()) return text;
    if (from_file) {
        const char* names[] = {"KORVALIN_BENCH_PDB_FILE", "KORVALIN_BENCH_PQR_FILE", "KORVALIN_BENCH_PDBQT_FILE"};
        if (const char* path = std::getenv(names[d])) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream buffer;
            buffer << in.rdbuf();
            text = buffer.str();
        }
    } else {
        text = generate(20'000'000, dialect);
    }
    return text;
}

void read(benchmark::State& state, core::Format dialect, bool from_file) {
    const std::string& text = input(dialect, from_file);
    if (text.empty()) {
        state.SkipWithError("no input file named by the environment");
        return;
    }
    auto builder = core::ExecutionContext::builder();
    if (state.range(0) > 0) builder.workers(static_cast<std::size_t>(state.range(0)));
    const core::ExecutionContext context = builder.finish();
    const core::ReadOptions options;
    for (auto _ : state) {
        auto result = pdb::reader::read_text(text, options, dialect, context);
        if (!result) {
            state.SkipWithError(result.error().primary().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->structure.shared_data().get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["workers"] = static_cast<double>(context.workers());
}

// Arguments: 1 worker, then every worker of the pool (0).
void BM_ReadPdb(benchmark::State& state) { read(state, core::Format::Pdb, false); }
void BM_ReadPqr(benchmark::State& state) { read(state, core::Format::Pqr, false); }
void BM_ReadPdbqt(benchmark::State& state) { read(state, core::Format::Pdbqt, false); }
void BM_ReadPdbFile(benchmark::State& state) { read(state, core::Format::Pdb, true); }
void BM_ReadPqrFile(benchmark::State& state) { read(state, core::Format::Pqr, true); }
void BM_ReadPdbqtFile(benchmark::State& state) { read(state, core::Format::Pdbqt, true); }

BENCHMARK(BM_ReadPdb)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPqr)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPdbqt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPdbFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPqrFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPdbqtFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
