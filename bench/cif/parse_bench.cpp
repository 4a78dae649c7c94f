// Throughput of the CIF tokenizer and event parser on a generated mmCIF file.
//
//   build/bench/korvalin_bench_cif --benchmark_counters_tabular=true
//
// bytes_per_second is the input rate (MB/s of mmCIF text).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "cif/document/document_sink.hpp"
#include "cif/syntax/lexer.hpp"
#include "cif/syntax/parser.hpp"
#include "generated_mmcif.hpp"

namespace {

using namespace korvalin;

// Keeps two texts, one for sizes up to 20 and one for larger sizes. The first call for a slot
// fixes its size: after input_of(20), input_of(10) would return the 20 MB text, so a new size on
// the same side of the limit needs its own slot.
const std::string& input_of(std::size_t megabytes) {
    static std::string small;
    static std::string large;
    std::string& text = megabytes <= 20 ? small : large;
    if (text.empty()) text = bench::generate_mmcif(megabytes * 1000 * 1000);
    return text;
}

// Counts events and touches every value text, as a real consumer would.
class CountingSink final : public cif::ValueSink {
public:
    std::uint64_t blocks = 0;
    std::uint64_t values = 0;
    std::uint64_t rows = 0;
    std::uint64_t value_bytes = 0;

    void block(std::string_view) override { ++blocks; }
    void value(std::uint32_t, std::string_view, std::string_view, std::string_view text, cif::QuoteStyle,
               const core::ByteSpan&) override {
        ++values;
        value_bytes += text.size();
    }
    void end_row() override { ++rows; }
    CountingSink finish() && { return *this; }
};

void BM_Lex(benchmark::State& state) {
    const std::string& text = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A new lexer per iteration starts again at the first byte. The loop below ends at the
        // first step that is not a token, be it the end of the input or anything else.
        cif::Lexer lexer(text);
        cif::Token token;
        std::uint64_t tokens = 0;
        while (lexer.next_token(token) == cif::LexStep::Token) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseEvents(benchmark::State& state) {
    const std::string& text = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto result = cif::parse_with(text, CountingSink{});
        if (!result) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(result->value.values);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Unlike BM_ParseEvents, this keeps the whole document in memory, and it is registered with the
// smaller text; compare the two by bytes per second, not by time.
void BM_ParseDocument(benchmark::State& state) {
    const std::string& text = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto result = cif::parse(text);
        if (!result) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(result->value.blocks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Types a fixed mix of numbers, words and the unknown mark, with no lexing in the measured work.
void BM_TypeValues(benchmark::State& state) {
    static const char* const kTexts[] = {"-12.345", "1.00", "58.21", "ATOM", "12345", "?", "CA", "0.5"};
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (const char* t : kTexts) {
            auto v = cif::CifValueRef::parse(t, cif::QuoteStyle::Bare);
            // Summing the kinds gives each parse a visible effect, so the calls cannot be removed.
            sum += static_cast<std::uint64_t>(v.kind());
        }
    }
    benchmark::DoNotOptimize(sum);
    // The factor 8 is the length of kTexts and has to change with it.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 8));
}

}  // namespace

// The argument is the input size in megabytes: 200 selects the large text, 20 the small one.
BENCHMARK(BM_Lex)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEvents)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDocument)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeValues);
