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

namespace {

using namespace korvalin;

// A deposited-structure-like mmCIF: a few metadata categories and one large
// atom_site loop in the column layout of the PDB archive.
std::string generate_mmcif(std::size_t target_bytes) {
    std::string text;
    text.reserve(target_bytes + 4096);
    text +=
        "data_BENCH\n#\n_entry.id BENCH\n#\n"
        "_cell.length_a 61.000\n_cell.length_b 72.500\n_cell.length_c 88.125\n"
        "_cell.angle_alpha 90.00\n_cell.angle_beta 90.00\n_cell.angle_gamma 90.00\n#\n"
        "_struct.title 'A generated structure for benchmarks'\n#\n"
        "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.label_alt_id\n_atom_site.label_comp_id\n"
        "_atom_site.label_asym_id\n_atom_site.label_entity_id\n_atom_site.label_seq_id\n"
        "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n"
        "_atom_site.auth_seq_id\n_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n"
        "_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n";
    static const char* const kAtoms[] = {"N", "CA", "C", "O", "CB", "CG", "CD1", "OE1"};
    static const char* const kElements[] = {"N", "C", "C", "O", "C", "C", "C", "O"};
    static const char* const kResidues[] = {"ALA", "GLY", "LEU", "GLU", "SER", "THR"};
    std::uint64_t id = 1;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    char line[256];
    while (text.size() < target_bytes) {
        const std::uint64_t residue = id / 8 + 1;
        const int a = static_cast<int>(id % 8);
        const char* comp = kResidues[residue % 6];
        const char chain = static_cast<char>('A' + (residue / 500) % 26);
        int n = std::snprintf(line, sizeof line,
                              "ATOM %llu %s %s . %s %c 1 %llu ? %d.%03u %d.%03u %d.%03u 1.00 %u.%02u ? "
                              "%llu %s %c %s 1\n",
                              static_cast<unsigned long long>(id), kElements[a], kAtoms[a], comp, chain,
                              static_cast<unsigned long long>(residue),
                              static_cast<int>(next() % 200) - 100, next() % 1000,
                              static_cast<int>(next() % 200) - 100, next() % 1000,
                              static_cast<int>(next() % 200) - 100, next() % 1000, 10 + next() % 60,
                              next() % 100, static_cast<unsigned long long>(residue), comp, chain,
                              kAtoms[a]);
        text.append(line, static_cast<std::size_t>(n));
        ++id;
    }
    text += "#\n";
    return text;
}

const std::string& input_of(std::size_t megabytes) {
    static std::string small;
    static std::string large;
    std::string& text = megabytes <= 20 ? small : large;
    if (text.empty()) text = generate_mmcif(megabytes * 1000 * 1000);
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
    void value(std::uint32_t, std::string_view, std::string_view, std::string_view text,
               cif::QuoteStyle, const core::ByteSpan&) override {
        ++values;
        value_bytes += text.size();
    }
    void end_row() override { ++rows; }
    CountingSink finish() && { return *this; }
};

void BM_Lex(benchmark::State& state) {
    const std::string& text = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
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

void BM_ParseDocument(benchmark::State& state) {
    const std::string& text = input_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto result = cif::parse(text);
        if (!result) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(result->value.blocks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TypeValues(benchmark::State& state) {
    static const char* const kTexts[] = {"-12.345", "1.00", "58.21", "ATOM", "12345", "?", "CA", "0.5"};
    std::uint64_t sum = 0;
    for (auto _ : state) {
        for (const char* t : kTexts) {
            auto v = cif::CifValueRef::parse(t, cif::QuoteStyle::Bare);
            sum += static_cast<std::uint64_t>(v.kind());
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 8));
}

}  // namespace

BENCHMARK(BM_Lex)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEvents)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDocument)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeValues);
