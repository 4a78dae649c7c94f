// Canonical mmCIF writing of a 10^6-atom structure, in output megabytes per
// second.

#include <benchmark/benchmark.h>

#include <string>

#include "cif/reader/direct_reader.hpp"
#include "cif/write/canonical.hpp"
#include "core/execution/context.hpp"
#include "generated_mmcif.hpp"

namespace {

using namespace korvalin;

const core::Structure& million_atoms() {
    // Read once, before any timing; the text is released when the initializer returns and only the
    // structure is kept. 92,000,000 bytes at about 92 bytes a row give about 10^6 atoms.
    static const core::Structure structure = [] {
        // About 92 bytes per generated atom row.
        const std::string text = bench::generate_mmcif(92'000'000);
        auto context = core::ExecutionContext::builder().finish();
        auto read = cif::reader::read(std::string_view(text), core::ReadOptions{}, context);
        return read ? read->structure : core::Structure();
    }();
    return structure;
}

void BM_WriteCanonical(benchmark::State& state) {
    const core::Structure& structure = million_atoms();
    cif::write::CifWriteOptions options;
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Clearing the string between rounds keeps each output separate while the string object is
        // reused.
        out.clear();
        auto r = cif::write::write_canonical_to(out, structure, options);
        if (!r) state.SkipWithError(r.error().message().c_str());
        // Sums the bytes really written, because the canonical text need not be as long as the
        // text that was read.
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["atoms"] = static_cast<double>(structure->atom_count());
}

BENCHMARK(BM_WriteCanonical)->Unit(benchmark::kMillisecond);

}  // namespace
