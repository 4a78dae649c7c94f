// Opening compressed inputs: korvalin's InputBuffer::open (decode into a
// mapped private copy) beside zcat and zstdcat decoding the same files to
// /dev/null, in one run. Figures are bytes_per_second of decoded output.

#include <benchmark/benchmark.h>
#include <zlib.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/io/input_buffer.hpp"

namespace {

using korvalin::core::InputBuffer;
using korvalin::core::Limits;

// Serves as the text length, the expected decoded length and the byte count per iteration. It must
// fit in unsigned int, because the gzip writer takes its length in that type.
constexpr std::size_t kDecodedBytes = 200'000'000;

/// mmCIF atom_site rows with varying coordinates, about the size of a large entry.
std::string mmcif_text(std::size_t bytes) {
    std::string text =
        "data_BENCH\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
        "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n";
    // The loop may overshoot by up to one row; the slack holds that row without a reallocation.
    text.reserve(bytes + 128);
    static const char* kNames[] = {"N", "CA", "C", "O", "CB", "CG", "CD", "NE", "CZ"};
    static const char* kResidues[] = {"ALA", "ARG", "GLY", "LEU", "SER", "THR", "VAL"};
    // A fixed start value gives the same text on every run. The generator relies on unsigned
    // arithmetic wrapping at 64 bits.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    char line[160];
    for (std::size_t atom = 1; text.size() < bytes; ++atom) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Uses the high bits, as the low bits of such a generator repeat with short periods.
        const auto r = static_cast<unsigned>(state >> 33);
        // Coordinates fall between -50.000 and 49.999. For r = 12345, x is 12.345 - 50 = -37.655
        // and the B factor is 43.45. Atom 10 becomes CA of ARG 2.
        const int n = std::snprintf(line, sizeof line, "ATOM %zu %c %s %s A %zu %.3f %.3f %.3f 1.00 %.2f\n", atom,
                                    kNames[atom % 9][0], kNames[atom % 9], kResidues[(atom / 9) % 7], atom / 9 + 1,
                                    (r % 100000) / 1000.0 - 50.0, ((r >> 7) % 100000) / 1000.0 - 50.0,
                                    ((r >> 13) % 100000) / 1000.0 - 50.0, (r % 8000) / 100.0);
        text.append(line, static_cast<std::size_t>(n));
    }
    // Cuts to the exact length, possibly in the middle of a row, so that the decoded size can be
    // compared for equality.
    text.resize(bytes);
    return text;
}

// Owns a temporary directory with the same text packed as gzip and as zstd. The constructor writes
// both files and the destructor removes the directory.
struct Fixture {
    std::filesystem::path dir;
    std::string gz;
    std::string zst;

    Fixture() {
        // The process id keeps concurrent runs out of each other's directory.
        dir = std::filesystem::temp_directory_path() / ("korvalin-input-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string text = mmcif_text(kDecodedBytes);
        {
            gz = (dir / "big.cif.gz").string();
            gzFile out = gzopen(gz.c_str(), "wb6");
            gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
            gzclose(out);
        }
        {
            zst = (dir / "big.cif.zst").string();
            // The bound covers the worst case; only the n bytes actually produced are written.
            std::vector<char> packed(ZSTD_compressBound(text.size()));
            const std::size_t n = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3);
            // The temporary stream closes at the end of the statement, flushing the file before a
            // benchmark opens it.
            std::ofstream(zst, std::ios::binary).write(packed.data(), static_cast<std::streamsize>(n));
        }
    }
    ~Fixture() {
        // Passing an error code makes removal report failure here instead of throwing from a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Created on first use, while the arguments of open_input or run_tool are evaluated, so packing is
// never timed.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void open_input(benchmark::State& state, const std::string& path) {
    Limits limits;
    for (auto _ : state) {
        auto buffer = InputBuffer::open(path, limits);
        if (!buffer || buffer->len() != kDecodedBytes) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(buffer->as_bytes().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDecodedBytes));
}

// Each iteration also pays for starting a shell and the tool. A tool that isn't installed gives a
// nonzero status and skips the benchmark.
void run_tool(benchmark::State& state, const std::string& tool, const std::string& path) {
    // Our own fixed file names, no user input in the command.
    const std::string command = tool + " '" + path + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("tool failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDecodedBytes));
}

void BM_InputBufferOpenGzip(benchmark::State& state) { open_input(state, fixture().gz); }
void BM_ZcatGzip(benchmark::State& state) { run_tool(state, "zcat", fixture().gz); }
void BM_InputBufferOpenZstd(benchmark::State& state) { open_input(state, fixture().zst); }
void BM_ZstdcatZstd(benchmark::State& state) { run_tool(state, "zstdcat -q", fixture().zst); }

// Real time is needed for comparison, since the tools decode in child processes whose CPU time
// isn't counted in this one.
BENCHMARK(BM_InputBufferOpenGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZcatGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InputBufferOpenZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZstdcatZstd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
