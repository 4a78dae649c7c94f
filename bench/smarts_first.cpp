// smarts_first: the first SMARTS match on a freshly read structure, phase by
// phase, in native code.
//
//     smarts_first [--repeat K] [--rounds R] FILE PATTERN...
//
// The file (plain, .gz or .zst) is loaded once into memory; each of R rounds
// then reads it K times through the library's read entry (default options,
// one worker) and, on each new structure, times: the read's deferred bonds
// (the first access to the bond table), the preparation of the structure for
// matching, the first match of the pattern and a second match. Prints, per
// pattern, the best and the median of the rounds' mean time per phase in
// microseconds and the match count. Profiling only: the figures users see are
// the Python API's, beside RDKit's (bench_first_smarts.py).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chem/pattern/smarts.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "driver_args.hpp"
#include "engine/facade/read.hpp"

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

double micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t repeat = 50;
    std::size_t rounds = 9;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--repeat" || arg == "--rounds") && i + 1 < argc) {
            if (!bench::parse_count(argv[++i], arg == "--repeat" ? repeat : rounds)) return 2;
        } else {
            args.emplace_back(arg);
        }
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: smarts_first [--repeat K] [--rounds R] FILE PATTERN...\n");
        return 2;
    }
    auto builder = core::ExecutionContext::builder();
    if (std::getenv("SMARTS_FIRST_DEFAULT") == nullptr) builder.workers(1);
    const core::ExecutionContext context = builder.finish();
    auto opened = core::InputBuffer::open(args[0], core::Limits{});
    if (!opened) {
        std::fprintf(stderr, "%s: failed to open\n", args[0].c_str());
        return 1;
    }
    const std::string_view text = opened->as_text();
    const core::InputBuffer input = core::InputBuffer::from_vector(std::vector<std::uint8_t>(text.begin(), text.end()));
    std::printf("%-28s %8s %8s %8s %8s %8s  (best / median us)\n", "pattern", "bonds", "prepare", "first", "again",
                "matches");
    for (std::size_t k = 1; k < args.size(); ++k) {
        const auto pattern = chem::pattern::parse(args[k]);
        if (!pattern) {
            std::printf("%-28s does not parse\n", args[k].c_str());
            continue;
        }
        std::vector<std::vector<double>> phases(4);
        std::size_t matches = 0;
        for (std::size_t r = 0; r < rounds; ++r) {
            double sums[4] = {0, 0, 0, 0};
            for (std::size_t j = 0; j < repeat; ++j) {
                auto read = engine::facade::read_buffer_in(input, std::nullopt, core::ReadOptions{}, context);
                if (!read) return 1;
                const core::Structure& structure = read->structure;
                const auto t0 = Clock::now();
                const std::size_t bonds = structure.data().bonds.size();
                const auto t1 = Clock::now();
                const auto target = chem::pattern::prepare_target(structure);
                const auto t2 = Clock::now();
                const auto first = chem::pattern::find_flat_matches(*pattern, *target);
                const auto t3 = Clock::now();
                const auto again = chem::pattern::find_flat_matches(*pattern, *target);
                const auto t4 = Clock::now();
                matches = first && again && bonds > 0 ? first->count() : 0;
                sums[0] += micros(t0, t1);
                sums[1] += micros(t1, t2);
                sums[2] += micros(t2, t3);
                sums[3] += micros(t3, t4);
            }
            for (int p = 0; p < 4; ++p) phases[p].push_back(sums[p] / static_cast<double>(repeat));
        }
        std::string line;
        for (auto& phase : phases) {
            std::ranges::sort(phase);
            char cell[40];
            std::snprintf(cell, sizeof cell, " %6.1f/%-6.1f", phase.front(), phase[phase.size() / 2]);
            line += cell;
        }
        std::printf("%-28s%s %8zu\n", args[k].c_str(), line.c_str(), matches);
    }
    return 0;
}
