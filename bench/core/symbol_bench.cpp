// Interning atom names: the per-atom symbol cost of every structure reader.
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/element/element.hpp"
#include "core/symbol/interner.hpp"

namespace {

using korvalin::core::Element;
using korvalin::core::Interner;

// Three benchmarks time name interning and element inference on inputs prepared before the timed
// loop. The two interning runs build a new Interner in each iteration, so its set-up and first
// insertions are part of the figure; one feeds it few names repeated many times, the other names
// that all differ. Results are summed and passed to DoNotOptimize so that the compiler cannot drop
// the work. ATOMS is both the length of the repeated-name list and the loop count of the element
// run.
constexpr std::size_t ATOMS = 10'000'000;

// prefix, decimal number, suffix ("C12A").
std::string numbered(char prefix, int n, std::string_view suffix) {
    char buffer[32] = {prefix};
    // For n = 12 the digits land at indexes 1 and 2 and end points at index 3. An int takes at
    // most 11 characters, sign included, so the 23 offered always suffice.
    char* end = std::to_chars(buffer + 1, buffer + 24, n).ptr;
    return std::string(buffer, end).append(suffix);
}

// Atom names as a protein-ligand file gives them: mostly canonical protein
// names, some hydrogens, some ligand names that need local storage.
const std::vector<std::string_view>& atom_names() {
    static const std::vector<std::string_view> names = [] {
        // The views pushed below point into these strings, so they must live as long as the list;
        // a plain local vector would leave them dangling.
        static const std::vector<std::string> local = [] {
            std::vector<std::string> out;
            for (int i = 1; i <= 60; ++i) {
                out.push_back(numbered('C', i, "A"));
                out.push_back(numbered('O', i, "B"));
            }
            return out;
        }();
        const std::vector<std::string_view> common = {"N",  "CA", "C",   "O",   "CB",  "CG",  "CD",
                                                      "NE", "CZ", "NH1", "NH2", "OG1", "CG2", "CD1",
                                                      "H",  "HA", "HB2", "HB3", "OXT", "SG",  "NZ"};
        // The fixed seed gives the same name sequence in every run, which keeps timings
        // comparable.
        std::mt19937_64 rng(42);
        std::vector<std::string_view> out;
        out.reserve(ATOMS);
        for (std::size_t i = 0; i < ATOMS; ++i) {
            // r lies in 0 to 99: 89 still takes a common name, 90 a local one.
            const auto r = rng() % 100;
            if (r < 90) out.push_back(common[rng() % common.size()]);
            else out.push_back(local[rng() % local.size()]);
        }
        return out;
    }();
    return names;
}

void BM_InternAtomNames(benchmark::State& state) {
    const auto& names = atom_names();
    for (auto _ : state) {
        Interner interner;
        std::uint64_t sum = 0;
        for (std::string_view name : names) sum += *interner.intern(name);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_InternAtomNames)->Unit(benchmark::kMillisecond);

// Every name new: the storage grows and its index rehashes as it goes.
void BM_InternDistinctNames(benchmark::State& state) {
    std::vector<std::string> names;
    names.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i) names.push_back(numbered('X', i, ""));
    for (auto _ : state) {
        Interner interner;
        std::uint64_t sum = 0;
        for (const std::string& name : names) sum += *interner.intern(name);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_InternDistinctNames)->Unit(benchmark::kMillisecond);

void BM_InferElementFromPdbName(benchmark::State& state) {
    // The padding matters: " CA " is a carbon, while "CA  " starts in the first column and is
    // calcium.
    const std::vector<std::string_view> fields = {" CA ", " N  ", " C  ", " O  ", " CB ",
                                                  "HG21", "CA  ", " OXT", "FE  ", " SG "};
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < ATOMS; ++i)
            sum += Element::infer_from_pdb_atom_name(fields[i % fields.size()]).atomic_number();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ATOMS));
}
BENCHMARK(BM_InferElementFromPdbName)->Unit(benchmark::kMillisecond);

}  // namespace
