// select_timing: times atom-selection queries on one mmCIF file.
//
//     select_timing [--workers N] [--repeat K] FILE.cif QUERY...
//
// The file is read once, untimed. Each query is then compiled and evaluated
// in the all-rows scope of the structure with the default policy, a fresh
// spatial context (default spatial options) being built for every run, as
// the structure-level select does. One JSON line per query: the query, the
// number of atoms selected and the best wall time of K runs in seconds.

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "driver_args.hpp"
#include "query/execution/query.hpp"
#include "spatial/planning/structure_spatial.hpp"

using namespace korvalin;

namespace {

int usage() {
    std::fputs("usage: select_timing [--workers N] [--repeat K] FILE.cif QUERY...\n", stderr);
    return 2;
}

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 1;
    std::size_t repeat = 3;
    std::vector<const char*> positional;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg(argv[k]);
        if ((arg == "--workers" || arg == "--repeat") && k + 1 < argc) {
            if (!bench::parse_count(argv[++k], arg == "--workers" ? workers : repeat)) return usage();
        } else {
            positional.push_back(argv[k]);
        }
    }
    if (positional.size() < 2) return usage();

    auto context = core::ExecutionContext::builder().workers(workers).build();
    if (!context) return usage();
    const core::ReadOptions options;
    auto input = core::InputBuffer::open(positional[0], options.limits);
    if (!input) {
        std::fprintf(stderr, "cannot open %s\n", positional[0]);
        return 1;
    }
    auto read = cif::reader::read(*input, options, *context);
    if (!read) {
        std::fprintf(stderr, "%s\n", read.error().diagnostics.front().to_string().c_str());
        return 1;
    }
    const core::Structure structure = std::move(read->structure);
    const core::contract::AnalysisPolicy policy;
    const query::NamedGroups groups;
    const core::AtomSelection scope = core::AtomSelection::all(structure.data().atom_count());

    for (std::size_t q = 1; q < positional.size(); ++q) {
        double best = std::numeric_limits<double>::infinity();
        std::uint64_t selected = 0;
        for (std::size_t run = 0; run < repeat; ++run) {
            const auto start = std::chrono::steady_clock::now();
            auto query = query::Query::compile(positional[q]);
            if (!query) {
                std::fprintf(stderr, "%s\n", query.error().primary().to_string().c_str());
                return 1;
            }
            auto spatial = spatial::StructureSpatial::new_with_options(structure, policy, {}, *context);
            if (!spatial) {
                std::fprintf(stderr, "%s\n", spatial.error().to_string().c_str());
                return 1;
            }
            auto result = query->evaluate_in(structure, scope, policy, groups, &*spatial);
            const auto stop = std::chrono::steady_clock::now();
            if (!result) {
                std::fprintf(stderr, "%s\n", result.error().primary().to_string().c_str());
                return 1;
            }
            selected = result->selection.len();
            best = std::min(best, std::chrono::duration<double>(stop - start).count());
        }
        std::printf("{\"query\": %s, \"atoms\": %llu, \"seconds\": %.6f}\n", json_text(positional[q]).c_str(),
                    static_cast<unsigned long long>(selected), best);
    }
    return 0;
}
