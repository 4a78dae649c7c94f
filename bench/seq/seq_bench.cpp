// Pairwise alignment on the pairs bench/bench_seq.py writes into the folder
// named by KORVALIN_BENCH_SEQ_DIR:
//   protein.txt      one pair per line, two sequences separated by a space
//   dna.txt          the same for DNA
//   blosum62.matrix  the substitution matrix of the protein pairs
// Proteins are aligned with the matrix and gaps -11/-1, DNA at 1/-1/-2/-1;
// every benchmark iteration aligns all pairs of its set once, alignment
// included. Run on its own, a few seeded pairs and a toy matrix stand in.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "seq/align/api.hpp"
#include "seq/matrix/score_matrix.hpp"

namespace {

namespace seq = korvalin::seq;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string folder() {
    // An unset variable and one set to nothing both come back as an empty string, which load() and
    // blosum() take as the sign to generate their input.
    const char* dir = std::getenv("KORVALIN_BENCH_SEQ_DIR");
    return dir ? std::string(dir) : std::string();
}

std::string random_text(std::mt19937_64& rng, std::size_t n, std::string_view alphabet) {
    std::string out(n, ' ');
    // The remainder keeps the index inside the alphabet, which must not be empty: with 20 letters
    // a draw of 43 gives 43 % 20 = 3, the D of "ARND...".
    for (char& c : out) c = alphabet[rng() % alphabet.size()];
    return out;
}

Pairs load(const char* name, std::size_t fallback_count, std::size_t fallback_length, std::string_view alphabet) {
    Pairs pairs;
    // Once a folder is named, the generated pairs are out of play: the set holds just what the
    // file yields, and reading stops at the first incomplete pair.
    if (const std::string dir = folder(); !dir.empty()) {
        std::ifstream in(dir + "/" + name);
        // Both strings are moved from on each pass and can be reused, because >> clears its target
        // before filling it.
        std::string a, b;
        while (in >> a >> b) pairs.emplace_back(std::move(a), std::move(b));
        return pairs;
    }
    // Each set starts its own generator from the same seed, so its pairs don't depend on which
    // benchmarks run or which set is loaded first.
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < fallback_count; ++i) {
        pairs.emplace_back(random_text(rng, fallback_length, alphabet), random_text(rng, fallback_length, alphabet));
    }
    return pairs;
}

const Pairs& proteins() {
    // Loaded on the first call and kept for the whole process, so the three protein benchmarks
    // align the same pairs. The fallback gives 100 pairs of 300 x 300 letters, 9 million letter
    // combinations per iteration.
    static const Pairs pairs = load("protein.txt", 100, 300, "ARNDCQEGHILKMFPSTWYV");
    return pairs;
}

const Pairs& dna() {
    // The fallback is one long pair instead of many short ones: 10,000 x 10,000 letters, 100
    // million combinations.
    static const Pairs pairs = load("dna.txt", 1, 10000, "ACGT");
    return pairs;
}

const seq::SubstitutionMatrix& blosum() {
    static const seq::SubstitutionMatrix matrix = [] {
        std::string text;
        if (const std::string dir = folder(); !dir.empty()) {
            std::ifstream in(dir + "/blosum62.matrix");
            std::stringstream buffer;
            buffer << in.rdbuf();
            text = buffer.str();
        } else {
            // A toy stand-in: 5 on the diagonal, -1 elsewhere.
            const std::string alphabet = "ARNDCQEGHILKMFPSTWYVX";
            text = "name: toy\nversion: 1\nsource: bench\nlicence: CC0-1.0\n";
            // The std::string around the space makes + join text; a bare literal plus a char would
            // be pointer arithmetic.
            for (char c : alphabet) text += std::string(" ") + c;
            text += "\n";
            for (char r : alphabet) {
                text += r;
                // The comparison binds tighter than ?:, and that tighter than +=, so each cell
                // appends one number: the row of R reads "R -1 5 -1 ...".
                for (char c : alphabet) text += r == c ? " 5" : " -1";
                text += "\n";
            }
        }
        auto decoded = seq::ScoreMatrix::decode(text, {});
        if (!decoded) std::abort();
        return seq::SubstitutionMatrix::from_table(*decoded);
    }();
    return matrix;
}

const seq::Scoring kDna{1, -1, -2, -1};

// The callable is a template parameter, so no type-erased call is added per pair. Its result must
// test as a bool and offer score and columns through ->.
template <class Align>
void run(benchmark::State& state, const Pairs& pairs, Align align) {
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const auto& [a, b] : pairs) {
            auto result = align(a, b);
            if (!result) state.SkipWithError("alignment failed");
            // Score and alignment length both enter the sum, so both parts of the result are used:
            // a score of 12 over 15 columns adds 27.
            total += result->score + static_cast<std::int64_t>(result->columns.size());
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_protein_global(benchmark::State& s) {
    // proteins() is evaluated before run() starts its loop, which keeps reading or generating the
    // pairs out of the measured time. The lambda needs no capture, as blosum() is a free function.
    run(s, proteins(), [](auto& a, auto& b) { return seq::global_matrix(a, b, blosum(), -11, -1); });
}
void BM_protein_local(benchmark::State& s) {
    run(s, proteins(), [](auto& a, auto& b) { return seq::local_matrix(a, b, blosum(), -11, -1); });
}
void BM_protein_semi_global(benchmark::State& s) {
    run(s, proteins(), [](auto& a, auto& b) { return seq::semi_global_matrix(a, b, blosum(), -11, -1); });
}
void BM_dna_global(benchmark::State& s) {
    run(s, dna(), [](auto& a, auto& b) { return seq::global(a, b, kDna); });
}
void BM_dna_local(benchmark::State& s) {
    run(s, dna(), [](auto& a, auto& b) { return seq::local(a, b, kDna); });
}
void BM_dna_semi_global(benchmark::State& s) {
    run(s, dna(), [](auto& a, auto& b) { return seq::semi_global(a, b, kDna); });
}

// Real time also counts work a call may hand to other threads, which the CPU time of the benchmark
// thread would miss.
BENCHMARK(BM_protein_global)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_protein_local)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_protein_semi_global)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dna_global)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dna_local)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dna_semi_global)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
