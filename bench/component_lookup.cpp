// component_lookup: times the lazy component dictionary provider.
//
//     component_lookup [--repeat K] [--lookups N] [--workers W] DICTIONARY IDS
//
// DICTIONARY is a component dictionary in CIF; IDS a text file of component
// identifiers, one per line. Prints, as "key value" lines:
//
//   build_lookup_ms_<w>  the best of K runs (default 3) of opening the
//                    file, indexing its blocks and looking up every
//                    identifier of IDS once (each found and lowered), the
//                    lookups shared by w workers (1 and W, by default every
//                    worker of the shared pool);
//   blocks, found    the block count and the identifiers answered;
//   cold_<w>         lookups per second of N lookups (default 100000) over
//                    every block of the dictionary, in a fixed order that
//                    visits each block before any is repeated, on a new
//                    provider, with w workers;
//   warm_<w>         the same lookups again on that provider (all cached).
//
// The index of a large dictionary is searched in pieces on the shared pool
// whatever W is. The exit status is 1 when a lookup fails or an identifier
// is not found.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "chem/provider/lazy.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"
#include "core/parallel/shared_pool.hpp"
#include "driver_args.hpp"

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage() {
    std::fputs("usage: component_lookup [--repeat K] [--lookups N] [--workers W] DICTIONARY IDS\n", stderr);
    return 2;
}

// Looks up ids[(i * 7919) % ids.size()] for i in [0, n) with `workers`
// workers, in windows of `window` lookups; the answers that were definitions
// and those that were findings.
struct Tally {
    std::size_t found = 0;
    std::size_t failed = 0;
};

Tally look_up(const chem::LazyCifProvider& provider, const std::vector<std::string>& ids, std::size_t n,
              std::size_t stride, std::size_t window, std::size_t workers) {
    const std::size_t windows = (n + window - 1) / window;
    auto tallies = core::SharedPool::global()->map_window(windows, workers, [&](std::size_t w) {
        Tally tally;
        const std::size_t end = std::min(n, (w + 1) * window);
        for (std::size_t i = w * window; i < end; ++i) {
            const chem::ComponentAnswer answer = provider.get(ids[(i * stride) % ids.size()]);
            if (!answer) ++tally.failed;
            else if (*answer) ++tally.found;
        }
        return tally;
    });
    Tally total;
    if (!tallies) return Tally{0, n};
    for (const Tally& t : *tallies) {
        total.found += t.found;
        total.failed += t.failed;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t repeat = 3;
    std::size_t lookups = 100000;
    std::size_t workers = core::SharedPool::global()->threads();
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--repeat" || arg == "--lookups" || arg == "--workers") && i + 1 < argc) {
            std::size_t& target = arg == "--repeat" ? repeat : arg == "--lookups" ? lookups : workers;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.size() != 2) return usage();

    std::vector<std::string> wanted;
    {
        std::ifstream in(paths[1]);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) wanted.push_back(line);
    }

    const core::Limits limits;
    std::vector<std::size_t> counts = {1};
    if (workers > 1) counts.push_back(workers);
    std::size_t blocks = 0;
    for (const std::size_t w : counts) {
        double best = std::numeric_limits<double>::infinity();
        Tally tally;
        for (std::size_t k = 0; k < repeat; ++k) {
            const Clock::time_point start = Clock::now();
            auto input = core::InputBuffer::open(paths[0], limits);
            if (!input) {
                std::fprintf(stderr, "%s\n", input.error().to_string().c_str());
                return 1;
            }
            const auto provider = chem::LazyCifProvider::create(std::move(*input), "bench");
            tally = look_up(*provider, wanted, wanted.size(), 1, 8, w);
            best = std::min(best, elapsed_ms(start));
            blocks = provider->block_count();
        }
        std::printf("build_lookup_ms_%zu %.3f\n", w, best);
        if (tally.found != wanted.size()) {
            std::fprintf(stderr, "%zu of %zu identifiers found, %zu failed\n", tally.found, wanted.size(),
                         tally.failed);
            return 1;
        }
    }
    std::printf("blocks %zu\nfound %zu\n", blocks, wanted.size());

    auto input = core::InputBuffer::open(paths[0], limits);
    if (!input) return 1;
    std::vector<std::string> every;
    for (const chem::BlockStart& start : chem::block_starts(input->as_text())) every.emplace_back(start.name);
    for (const std::size_t w : counts) {
        const auto provider = chem::LazyCifProvider::create(*input, "bench");
        // A stride prime to the block count visits every block once per cycle.
        Clock::time_point start = Clock::now();
        const Tally cold = look_up(*provider, every, lookups, 7919, 512, w);
        const double cold_ms = elapsed_ms(start);
        start = Clock::now();
        const Tally warm = look_up(*provider, every, lookups, 7919, 512, w);
        const double warm_ms = elapsed_ms(start);
        std::printf("cold_%zu %.0f\nwarm_%zu %.0f\n", w, lookups / (cold_ms / 1000.0), w, lookups / (warm_ms / 1000.0));
        if (cold.found != lookups || warm.found != lookups) {
            std::fprintf(stderr, "only %zu and %zu of %zu lookups found a definition\n", cold.found, warm.found,
                         lookups);
            return 1;
        }
    }
    return 0;
}
