// equivalence_timing: atom equivalence classes of every component of a
// dictionary, timed in-process.
//
//     equivalence_timing [--repeat K] DICTIONARY
//
// DICTIONARY is a component dictionary in CIF, read untimed. Prints one JSON
// line: the component count, the atom count, the best of K runs (default 5)
// of `equivalence_classes` over every component in dictionary order (in
// seconds), and the class count summed over the components.

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "chem/equivalence/equivalence.hpp"
#include "chem/provider/memory_provider.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"
#include "driver_args.hpp"

int main(int argc, char** argv) {
    using namespace korvalin;
    std::size_t repeat = 5;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            if (!bench::parse_count(argv[++i], repeat)) {
                std::fputs("equivalence_timing: --repeat takes a positive count\n", stderr);
                return 2;
            }
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        std::fputs("usage: equivalence_timing [--repeat K] DICTIONARY\n", stderr);
        return 2;
    }
    auto input = core::InputBuffer::open(path, core::Limits{});
    if (!input) return 1;
    auto read = chem::read_ccd(*input, "bench");
    if (!read) return 1;
    const auto& components = read->provider->components();
    std::size_t atoms = 0;
    for (const auto& [id, c] : components) atoms += c->atom_list().size();
    double best = std::numeric_limits<double>::infinity();
    std::size_t classes = 0;
    for (std::size_t round = 0; round < repeat; ++round) {
        classes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [id, c] : components) classes += chem::equivalence::equivalence_classes(*c)->classes.size();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("{\"components\": %zu, \"atoms\": %zu, \"seconds\": %.9f, \"classes\": %zu}\n", components.size(),
                atoms, best, classes);
    return 0;
}
