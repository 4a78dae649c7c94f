// Building and scanning 10^7-row encoded columns in each of the five forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/column/encoded_column.hpp"

namespace {

using korvalin::core::ColumnForm;
using Column = korvalin::core::EncodedColumn<std::uint32_t>;

constexpr std::size_t ROWS = 10'000'000;

// Values whose first fitting form is `form`.
std::vector<std::uint32_t> values_for(ColumnForm form) {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> v(ROWS);
    switch (form) {
        case ColumnForm::Constant:
            std::fill(v.begin(), v.end(), 118u);  // one residue name
            break;
        case ColumnForm::Runs:  // residue numbers: runs of about ten atoms
            for (std::size_t i = 0; i < ROWS; ++i) v[i] = static_cast<std::uint32_t>(i / 10);
            break;
        case ColumnForm::BitPacked:  // atom names: 12-bit symbol ids
            for (auto& x : v) x = rng() % 4096;
            break;
        case ColumnForm::Delta:  // large serial numbers that mostly step by one
            for (std::size_t i = 0; i < ROWS; ++i) v[i] = 3'000'000'000u + static_cast<std::uint32_t>(i) + rng() % 3;
            break;
        case ColumnForm::Plain:  // float bit patterns, full range
            for (auto& x : v) x = rng();
            break;
    }
    return v;
}

void BM_Encode(benchmark::State& state) {
    const auto form = static_cast<ColumnForm>(state.range(0));
    const auto values = values_for(form);
    for (auto _ : state) {
        Column c = Column::encode(values);
        if (c.form_kind() != form) state.SkipWithError("unexpected form");
        benchmark::DoNotOptimize(c);
    }
    state.SetLabel(std::string(korvalin::core::to_string(form)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ROWS));
}

// Row by row through get(): the random-access path.
void BM_ScanGet(benchmark::State& state) {
    const auto form = static_cast<ColumnForm>(state.range(0));
    const Column c = Column::encode(values_for(form));
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint32_t r = 0; r < ROWS; ++r) sum += *c.get(r);
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(std::string(korvalin::core::to_string(form)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ROWS));
}

// Sequential decode in blocks of 4096 rows (one chunk).
void BM_ScanDecode(benchmark::State& state) {
    const auto form = static_cast<ColumnForm>(state.range(0));
    const Column c = Column::encode(values_for(form));
    std::vector<std::uint32_t> block(4096);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint32_t first = 0; first < ROWS; first += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, ROWS - first);
            c.decode(first, std::span(block.data(), n));
            for (std::size_t i = 0; i < n; ++i) sum += block[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(std::string(korvalin::core::to_string(form)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ROWS));
}

#define KORVALIN_EACH_FORM(bench) BENCHMARK(bench)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)

KORVALIN_EACH_FORM(BM_Encode);
KORVALIN_EACH_FORM(BM_ScanGet);
KORVALIN_EACH_FORM(BM_ScanDecode);

}  // namespace
