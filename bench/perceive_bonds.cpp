// perceive_bonds: times distance-based bond perception on a structure file.
//
//     perceive_bonds [--workers N] [--repeat K] FILE
//
// Reads FILE (PDB; plain, .gz or .zst) once, without timing, then runs bond
// perception with the built-in bond reach table K times (default 3) on a
// context of N workers (default: all). Prints one line: atoms, bonds of the
// input, bonds after perception, the best wall time in milliseconds and the
// process CPU time of that run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "chem/bonds/bond_perception.hpp"
#include "chem/tables/table_memory.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "pdb/reader/entry.hpp"

namespace {

using namespace korvalin;

int usage() {
    std::fputs("usage: perceive_bonds [--workers N] [--repeat K] FILE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 3;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg.starts_with("--") || !path.empty()) {
            return usage();
        } else {
            path = arg;
        }
    }
    if (path.empty()) return usage();

    auto builder = core::ExecutionContext::builder();
    if (workers != 0) builder.workers(workers);
    const core::ExecutionContext context = builder.finish();
    const core::ReadOptions options;
    auto input = core::InputBuffer::open(path, options.limits);
    if (!input) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), input.error().to_string().c_str());
        return 1;
    }
    auto read = pdb::reader::read_as(*input, options, core::Format::Pdb, context);
    if (!read) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), read.error().primary().to_string().c_str());
        return 1;
    }
    const core::Structure structure = read->structure;
    const auto reach = chem::from_memory<chem::BondReach>(
        *chem::builtin_tables()->entry(chem::BondReach::builtin_name, chem::BondReach::kind_word));
    if (!reach) {
        std::fprintf(stderr, "no built-in bond reach table: %s\n", reach.error().message().c_str());
        return 1;
    }

    double best = std::numeric_limits<double>::infinity();
    double best_cpu = 0.0;
    std::size_t bonds = 0;
    for (std::size_t k = 0; k < repeat; ++k) {
        const double cpu_start = bench::cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        auto perceived = chem::perceive_bonds_in(structure, reach->table->table, context);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!perceived) {
            std::fprintf(stderr, "perception failed: %s\n", perceived.error().to_string().c_str());
            return 1;
        }
        if (ms < best) best_cpu = bench::cpu_ms() - cpu_start;
        best = std::min(best, ms);
        bonds = (*perceived)->bonds.size();
    }
    std::printf("atoms %u input_bonds %zu bonds %zu workers %zu ms %.3f cpu_ms %.3f\n", structure->atom_count(),
                structure->bonds.size(), bonds, context.workers(), best, best_cpu);
    return 0;
}
