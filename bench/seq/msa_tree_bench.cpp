// Multiple alignment, neighbour joining and Newick text on the inputs
// bench/bench_msa_tree.py writes into the folder named by
// KORVALIN_BENCH_MSA_DIR:
//   msa.txt     one sequence per line (related proteins)
//   nj.txt      the taxon count, then one matrix row per line
//   tree.nwk    one Newick text
// progressive_msa runs without refinement at 1/-1/-2/-1; Newick reading
// includes freeing the tree. Run on its own, seeded stand-ins are made.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "seq/msa/algorithm.hpp"
#include "seq/nj/algorithm.hpp"
#include "seq/tree/model.hpp"

namespace {

namespace seq = korvalin::seq;

// A variable that is unset and one that is set but empty both give an empty string, which the
// input functions below take as the signal to generate data instead of opening a file.
std::string folder() {
    const char* dir = std::getenv("KORVALIN_BENCH_MSA_DIR");
    return dir ? std::string(dir) : std::string();
}

// Copies the whole stream buffer in one go, so line ends are kept. A file that cannot be opened
// gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The list is built on the first call and kept in a function-local static, so later calls return
// the same vector and the returned reference stays valid.
const std::vector<std::string>& sequences() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        if (const std::string dir = folder(); !dir.empty()) {
            std::ifstream in(dir + "/msa.txt");
            for (std::string line; std::getline(in, line);) {
                if (!line.empty()) out.push_back(line);
            }
            return out;
        }
        std::mt19937_64 rng(18);
        const std::string amino = "ARNDCQEGHILKMFPSTWYV";
        std::string root(300, 'A');
        // Taking the engine's output modulo the alphabet size, without a distribution object,
        // gives the same letters for this seed with any standard library.
        for (char& c : root) c = amino[rng() % amino.size()];
        for (int k = 0; k < 200; ++k) {
            std::string s;
            for (const char c : root) {
                // One roll settles the fate of each root letter: 0 to 2 drops it, 3 to 14 draws a
                // replacement (which may be the same letter), 15 to 97 keeps it, and 98 or 99
                // keeps it and adds a random letter after it. A 300-letter root thus gives about
                // 297 letters on average.
                const auto roll = rng() % 100;
                if (roll < 3) continue;
                s.push_back(roll < 15 ? amino[rng() % amino.size()] : c);
                if (roll >= 98) s.push_back(amino[rng() % amino.size()]);
            }
            out.push_back(std::move(s));
        }
        return out;
    }();
    return list;
}

// Entry i of labels names both row i and column i of rows, so the two must have the same length.
struct Taxa {
    std::vector<std::string> labels;
    seq::DistanceRows rows;
};

const Taxa& taxa() {
    static const Taxa taxa = [] {
        Taxa t;
        std::size_t n = 0;
        std::ifstream in;
        if (const std::string dir = folder(); !dir.empty()) {
            in.open(dir + "/nj.txt");
            in >> n;
        } else {
            n = 300;
        }
        std::mt19937_64 rng(131);
        std::vector<std::vector<double>> points(n, std::vector<double>(8));
        for (auto& p : points) {
            for (double& x : p) x = std::uniform_real_distribution<double>(0, 1)(rng);
        }
        t.rows.assign(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            t.labels.push_back(std::to_string(i).insert(0, 1, 't'));
            for (std::size_t j = 0; j < n; ++j) {
                // The stream is open only when a folder was named and its file was found, so this
                // test picks the source. File entries are taken in row order, straight after the
                // count.
                if (in.is_open()) {
                    in >> t.rows[i][j];
                } else {
                    // Euclidean distance between two points in eight dimensions, which makes the
                    // generated matrix symmetric with a zero diagonal.
                    double s = 0;
                    for (int k = 0; k < 8; ++k) s += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
                    t.rows[i][j] = std::sqrt(s);
                }
            }
        }
        return t;
    }();
    return taxa;
}

const std::string& newick_text() {
    static const std::string text = [] {
        if (const std::string dir = folder(); !dir.empty()) {
            std::string s = slurp(dir + "/tree.nwk");
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            return s;
        }
        // Random joins of 100,000 leaves.
        std::mt19937_64 rng(7);
        std::vector<seq::Tree> pool;
        for (int k = 0; k < 100'000; ++k) pool.emplace_back(std::to_string(k).insert(0, "taxon"));
        // Each round takes one tree out and joins it to another, so the pool shrinks by one and
        // 100,000 leaves need 99,999 joins.
        while (pool.size() > 1) {
            const std::size_t a = rng() % pool.size();
            seq::Tree first = std::move(pool[a]);
            // Filling the gap from the back avoids shifting the rest of the pool.
            pool[a] = std::move(pool.back());
            pool.pop_back();
            // Drawn after the pop, so the index fits the smaller pool and cannot pick the tree
            // just taken out.
            const std::size_t b = rng() % pool.size();
            pool[b] = seq::Tree(std::move(first), 0.001 * (rng() % 1000), std::move(pool[b]), 0.001 * (rng() % 1000));
        }
        return pool.front().newick();
    }();
    return text;
}

void BM_progressive_msa(benchmark::State& state) {
    // The cast makes the shift 64 bits wide; a plain int could not hold 1 shifted by 40.
    const seq::MsaOptions options{{1, -1, -2, -1}, 0, std::uint64_t{1} << 40};
    const auto& input = sequences();  // read before the clock starts
    for (auto _ : state) {
        auto rows = seq::progressive_msa(input, options);
        if (!rows) state.SkipWithError("alignment failed");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_neighbor_joining(benchmark::State& state) {
    // Fetched ahead of the loop so that loading or generating the matrix is not timed.
    const Taxa& input = taxa();
    for (auto _ : state) {
        auto tree = seq::neighbor_joining(input.labels, input.rows);
        if (!tree) state.SkipWithError("matrix refused");
        benchmark::DoNotOptimize(tree);
    }
}

void BM_newick_read(benchmark::State& state) {
    const std::string& text = newick_text();
    for (auto _ : state) {
        auto tree = seq::read_newick(text);
        if (!tree) state.SkipWithError("text refused");
        benchmark::DoNotOptimize(tree);
    }
}

// The tree is parsed once before the loop, so only turning it into text, and freeing that text, is
// timed.
void BM_newick_write(benchmark::State& state) {
    const auto tree = seq::read_newick(newick_text());
    if (!tree) {
        state.SkipWithError("text refused");
        return;
    }
    for (auto _ : state) {
        std::string text = tree->newick();
        benchmark::DoNotOptimize(text);
    }
}

// Real time is measured because CPU time by default covers only the benchmark's own thread and
// would miss work done on others.
BENCHMARK(BM_progressive_msa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_neighbor_joining)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_newick_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_newick_write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
