// Read time of PDB, PQR and PDBQT text, with one worker and with every worker.
//
//   build/bench/korvalin_bench_pdb --benchmark_counters_tabular=true
//   KORVALIN_BENCH_PDB_FILE=big.pdb build/bench/korvalin_bench_pdb --benchmark_filter=File
//   build/bench/korvalin_bench_pdb --benchmark_filter=Ragged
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

// Draws come from a fixed seed, so repeated runs of one build read the same text. The size is
// tested once per residue, so the result can pass target_bytes by less than one residue of eight
// atoms, plus the END line.
std::string generate(std::size_t target_bytes, core::Format dialect) {
    static const char* const kAtoms[] = {" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD1", " OE1"};
    static const char* const kElements[] = {"N", "C", "C", "O", "C", "C", "C", "O"};
    static const char* const kResidues[] = {"ALA", "GLY", "LEU", "GLU", "SER", "THR"};
    std::string text = "CRYST1   61.000   72.500   88.125  90.00  90.00  90.00 P 21 21 21    8\n";
    // The extra 4096 bytes hold the residue that crosses the target (eight lines of about 80
    // bytes) and END, so appending never reallocates.
    text.reserve(target_bytes + 4096);
    std::uint64_t serial = 1;
    std::uint32_t state = 12345;
    // A linear congruential step that relies on unsigned wrap-around at 2^32. Dropping the low 8
    // bits leaves 24, and dividing by 2^24 gives a value from 0 up to but not including 1.
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    char line[128];
    for (int residue = 1; text.size() < target_bytes; ++residue) {
        // The letter advances exactly where the residue number below wraps. Residue 4999 is A 5000
        // and residue 5000 is B 1, so the number stays within its four columns. Letters would
        // repeat after 26 chains, but 20 MB holds about 31,000 residues and ends in chain G.
        const char chain = static_cast<char>('A' + (residue / 5000) % 26);
        for (int a = 0; a < 8; ++a) {
            // The serial runs on across residues and chains. At about 80 bytes a line, 20 MB holds
            // some 250,000 atoms, more than five decimal digits can number, so later serials take
            // the hybrid-36 letter form.
            const std::string id = *pdb::hybrid36::encode(static_cast<std::int64_t>(serial++), 5);
            const int n = residue % 5000 + 1;
            // Coordinates lie between -99 and 99, so each fits its eight columns with three
            // decimals and the fields after it do not shift.
            const double x = next() * 198 - 99, y = next() * 198 - 99, z = next() * 198 - 99;
            if (dialect == core::Format::Pqr) {
                // The two last fields are the charge, from -0.5 to 0.5, and the radius, from 1 to
                // 2.
                std::snprintf(line, sizeof line, "ATOM  %5s %4s %3s %c%4d    %8.3f%8.3f%8.3f %7.4f %6.4f\n", id.c_str(),
                              kAtoms[a], kResidues[residue % 6], chain, n, x, y, z, next() - 0.5, 1 + next());
            } else if (dialect == core::Format::Pdbqt) {
                // The charge is printed with an explicit sign in six columns, and the element
                // symbol serves as the atom type in the last field.
                std::snprintf(line, sizeof line,
                              "ATOM  %5s %4s %3s %c%4d    %8.3f%8.3f%8.3f  1.00%6.2f    %+6.3f %-2s\n", id.c_str(),
                              kAtoms[a], kResidues[residue % 6], chain, n, x, y, z, 10 + 60 * next(), next() - 0.5,
                              kElements[a]);
            } else {
                // The ten blanks after the B factor place the right-aligned element symbol in
                // columns 77 and 78.
                std::snprintf(line, sizeof line,
                              "ATOM  %5s %4s %3s %c%4d    %8.3f%8.3f%8.3f  1.00%6.2f          %2s  \n", id.c_str(),
                              kAtoms[a], kResidues[residue % 6], chain, n, x, y, z, 10 + 60 * next(), kElements[a]);
            }
            text += line;
        }
    }
    text += "END\n";
    return text;
}

// Loads or generates each text on first use and keeps it for the life of the process, so the
// returned reference stays valid and later calls for the same dialect and source share the string.
// An empty string doubles as the mark for "not loaded yet".
const std::string& input(core::Format dialect, bool from_file) {
    static std::string texts[2][3];
    const int d = dialect == core::Format::Pdb ? 0 : dialect == core::Format::Pqr ? 1 : 2;
    std::string& text = texts[from_file][d];
    if (!text.empty()) return text;
    if (from_file) {
        const char* names[] = {"KORVALIN_BENCH_PDB_FILE", "KORVALIN_BENCH_PQR_FILE", "KORVALIN_BENCH_PDBQT_FILE"};
        // Binary mode keeps the byte count equal to the file's size, which the reported rate
        // depends on. An unset variable or a file that cannot be opened leaves the text empty, and
        // read() then skips the benchmark.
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

// The body shared by the six dialect benchmarks. Input and context are prepared before the loop,
// so neither file loading nor text generation is timed.
void read(benchmark::State& state, core::Format dialect, bool from_file) {
    const std::string& text = input(dialect, from_file);
    if (text.empty()) {
        state.SkipWithError("no input file named by the environment");
        return;
    }
    auto builder = core::ExecutionContext::builder();
    // An argument of 0 leaves the worker count to the builder's default.
    if (state.range(0) > 0) builder.workers(static_cast<std::size_t>(state.range(0)));
    const core::ExecutionContext context = builder.finish();
    const core::ReadOptions options;
    for (auto _ : state) {
        auto result = pdb::reader::read_text(text, options, dialect, context);
        // After SkipWithError the loop must be left at once, hence the return.
        if (!result) {
            state.SkipWithError(result.error().primary().to_string().c_str());
            return;
        }
        // Passing the pointer on keeps the compiler from discarding the read. The result is
        // destroyed at the end of each pass, so freeing the structure counts in the time.
        benchmark::DoNotOptimize(result->structure.shared_data().get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // Reports the count the context settled on, which the argument 0 does not show.
    state.counters["workers"] = static_cast<double>(context.workers());
}

// A ragged ensemble: 2,000 small models whose atoms differ (every other one
// lacks its last atom), with header, HELIX, LINK and CONECT records before
// and after the models that every model reads.
const std::string& ragged_ensemble() {
    static std::string text;
    if (!text.empty()) return text;
    static const char* const kAtoms[] = {" N  ", " CA ", " C  ", " O  ", " CB ", " SG "};
    static const char* const kElements[] = {"N", "C", "C", "O", "C", "S"};
    char line[128];
    text += "HEADER    METAL BINDING PROTEIN                       01-JAN-00   1ABC\n";
    text += "TITLE     A RAGGED ENSEMBLE\n";
    for (int i = 0; i < 200; ++i) {
        std::snprintf(line, sizeof line, "REMARK 465     ALA A %4d\n", i + 1);
        text += line;
    }
    for (int i = 0; i < 20; ++i) {
        std::snprintf(line, sizeof line, "HELIX  %3d %3d ALA A %4d  ALA A %4d  1\n", i + 1, i + 1, 3 * i + 1,
                      3 * i + 2);
        text += line;
    }
    for (int i = 0; i < 50; ++i) {
        std::snprintf(line, sizeof line,
                      "LINK         SG  CYS A %3d                 SG  CYS A %3d     1555   1555  2.05\n", i + 1, i + 2);
        text += line;
    }
    for (int model = 1; model <= 2000; ++model) {
        std::snprintf(line, sizeof line, "MODEL     %4d\n", model);
        text += line;
        // Odd models stop at a = 58, so they lack the SG of residue 10. The unequal atom counts
        // are what make the ensemble ragged.
        const int atoms = model % 2 == 0 ? 60 : 59;
        for (int a = 0; a < atoms; ++a) {
            // Serials and residue numbers restart in each model: a = 6 gives serial 7, the N of
            // residue 2. Only y depends on the model, rising by 0.01 each time.
            std::snprintf(line, sizeof line, "ATOM  %5d %4s CYS A%4d    %8.3f%8.3f%8.3f  1.00 10.00           %2s  \n",
                          a + 1, kAtoms[a % 6], a / 6 + 1, 0.1 * a, 0.01 * model, -0.2 * a, kElements[a % 6]);
            text += line;
        }
        text += "ENDMDL\n";
    }
    // Since serials restart at 1 in every model, one set of CONECT records refers to the atoms of
    // all of them.
    for (int i = 1; i < 60; ++i) {
        std::snprintf(line, sizeof line, "CONECT%5d%5d%5d\n", i, i + 1, i + 7);
        text += line;
    }
    text += "END\n";
    return text;
}

void BM_ReadRaggedEnsemble(benchmark::State& state) {
    const std::string& text = ragged_ensemble();
    const core::ExecutionContext context = core::ExecutionContext::builder().workers(1).finish();
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    for (auto _ : state) {
        auto result = pdb::reader::read_text(text, options, core::Format::Pdb, context);
        // Checking the model count on each pass ensures that the time reported belongs to a read
        // that kept all the models apart as ragged ones.
        if (!result || result->structure.ragged_models().size() != 2000) {
            state.SkipWithError("the ensemble did not read as 2,000 ragged models");
            return;
        }
        benchmark::DoNotOptimize(result->structure.shared_data().get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Arguments: 1 worker, then every worker of the pool (0).
void BM_ReadPdb(benchmark::State& state) { read(state, core::Format::Pdb, false); }
void BM_ReadPqr(benchmark::State& state) { read(state, core::Format::Pqr, false); }
void BM_ReadPdbqt(benchmark::State& state) { read(state, core::Format::Pdbqt, false); }
void BM_ReadPdbFile(benchmark::State& state) { read(state, core::Format::Pdb, true); }
void BM_ReadPqrFile(benchmark::State& state) { read(state, core::Format::Pqr, true); }
void BM_ReadPdbqtFile(benchmark::State& state) { read(state, core::Format::Pdbqt, true); }

// Real time is needed because work done on pool threads does not show in the main thread's CPU
// time, which would otherwise be the base of the rate.
BENCHMARK(BM_ReadPdb)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPqr)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPdbqt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// The file benchmarks are registered whether or not their variables are set; without one they
// report the skip message.
BENCHMARK(BM_ReadPdbFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPqrFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPdbqtFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRaggedEnsemble)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
