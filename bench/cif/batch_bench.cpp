// The windowed mmCIF batch reader over a 200 MB file: throughput in input
// megabytes per second, and the peak of the bytes charged to the memory
// budget (the window plus the batches in flight), which stays near the batch
// size whatever the file size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "cif/batch/batch_source.hpp"
#include "core/execution/context.hpp"
#include "core/io/source_file.hpp"
#include "generated_mmcif.hpp"

namespace {

using namespace korvalin;

// The generated file, written once and removed at exit.
struct BenchFile {
    std::filesystem::path path;
    std::uint64_t bytes = 0;

    BenchFile() {
        path = std::filesystem::temp_directory_path() / ("korvalin-batch-bench-" + std::to_string(::getpid()) + ".cif");
        const std::string text = bench::generate_mmcif(200'000'000);
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        bytes = text.size();
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const BenchFile& bench_file() {
    static const BenchFile file;
    return file;
}

void BM_BatchRead(benchmark::State& state) {
    const BenchFile& file = bench_file();
    const std::size_t window = 1 << 20;
    const std::uint64_t batch_bytes = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t rows = 0;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        auto context = core::ExecutionContext::builder().finish();
        auto plain = core::WindowedFile::open(file.path.string(), window, context);
        if (!plain) {
            state.SkipWithError("cannot open the generated file");
            return;
        }
        cif::MmcifBatchSource source(std::make_unique<core::WindowedSourceFile>(std::move(*plain)), window,
                                     core::ReadOptions{});
        for (;;) {
            core::BatchOutcome outcome = source.next_batch(UINT64_MAX, batch_bytes, context);
            if (auto* lease = std::get_if<core::BatchLease>(&outcome)) {
                rows += (*lease)->rows;
                continue;
            }
            if (std::holds_alternative<core::StructureBatchError>(outcome)) state.SkipWithError("batch read failed");
            break;
        }
        peak = std::max(peak, context.memory()->peak_used());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(file.bytes * state.iterations()));
    state.counters["rows"] = static_cast<double>(rows / state.iterations());
    state.counters["peak_budget_bytes"] = static_cast<double>(peak);
}

BENCHMARK(BM_BatchRead)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
