// enrich_timing: the enrichment step of the read entry timed on its own.
//
//     enrich_timing [--workers N] [--repeat K] [--step all|bonds|standard|secondary] FILE...
//
// Each file (plain, .gz or .zst) is read once through the read entry without
// perception, untimed; then the enrichment the default read runs after it
// (`enrich_model` with the profile's bond-reach table, every model of a
// ragged ensemble in turn; its bond perception and secondary-structure
// assignment are left pending, so "all" times the standard components and
// the setting up of the two, "bonds" the perception alone and "secondary" the
// assignment and merge alone), or one of its steps alone, is timed K times
// (default 20) under a context of N workers (default 1). One line per file:
// the atoms, the bonds (perceived by then) and residues of the enriched
// structure, and the best
// wall time in milliseconds, to the microsecond. For profiling: the figure
// that counts is the whole read from Python beside its peer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "chem/bonds/bond_perception.hpp"
#include "chem/secondary/assign.hpp"
#include "chem/standard/standard_chemistry.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "engine/facade/enrich.hpp"
#include "engine/facade/read.hpp"

namespace {

using namespace korvalin;

enum class Step { All, Bonds, Standard, Secondary };

// One run of the step over every model; the enriched structures.
std::vector<core::Structure> run(Step step, std::span<const core::Structure> models,
                                 const engine::facade::ReachLookup& reach, const core::ExecutionContext& context) {
    std::vector<core::Structure> out;
    out.reserve(models.size());
    for (const core::Structure& model : models) {
        switch (step) {
            case Step::All: {
                std::vector<core::Diagnostic> findings;
                auto enriched = engine::facade::enrich_model(model, reach, findings, context);
                out.push_back(enriched ? std::move(*enriched) : model);
                break;
            }
            case Step::Bonds: {
                const auto* table = std::get_if<chem::SharedTable<chem::BondReach>>(&reach);
                auto perceived = table != nullptr ? chem::perceive_bonds_in(model, (*table)->table, context)
                                                  : std::expected<core::Structure, core::Diagnostic>(model);
                out.push_back(perceived ? std::move(*perceived) : model);
                break;
            }
            case Step::Standard: out.push_back(chem::annotate_standard_chemistry(model)); break;
            case Step::Secondary: {
                const auto assigned = chem::secondary::assign_secondary_structure_in(model, context);
                out.push_back(chem::secondary::merge_secondary_structure(model, assigned));
                break;
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 1, repeat = 20;
    Step step = Step::All;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            if (!bench::parse_count(argv[++i], arg == "--workers" ? workers : repeat)) {
                std::fprintf(stderr, "%s needs a positive count\n", argv[i - 1]);
                return 2;
            }
        } else if (arg == "--step" && i + 1 < argc) {
            const std::string_view word = argv[++i];
            if (word == "all") {
                step = Step::All;
            } else if (word == "bonds") {
                step = Step::Bonds;
            } else if (word == "standard") {
                step = Step::Standard;
            } else if (word == "secondary") {
                step = Step::Secondary;
            } else {
                std::fprintf(stderr, "unknown step %s\n", argv[i]);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fputs(
                "usage: enrich_timing [--workers N] [--repeat K] [--step all|bonds|standard|secondary] FILE...\n",
                stderr);
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    const core::ExecutionContext context = core::ExecutionContext::builder().workers(workers).finish();
    const engine::facade::ReachLookup reach = engine::facade::look_up_bond_reach(*chem::TableStore::global());
    int status = 0;
    for (const std::string& path : files) {
        core::ReadOptions options;
        options.perceive = false;
        auto input = core::InputBuffer::open(path, options.limits);
        if (!input) {
            std::printf("%s: %s\n", path.c_str(), input.error().to_string().c_str());
            status = 1;
            continue;
        }
        auto read = engine::facade::read_buffer_in(*input, path, options, context);
        if (!read) {
            std::printf("%s: %s\n", path.c_str(), read.error().primary().to_string().c_str());
            status = 1;
            continue;
        }
        const core::Structure& structure = read->structure;
        std::vector<core::Structure> models(structure.ragged_models().begin(), structure.ragged_models().end());
        if (models.empty()) models.push_back(structure);

        double best = std::numeric_limits<double>::infinity();
        std::vector<core::Structure> enriched;
        for (std::size_t k = 0; k < repeat; ++k) {
            const auto start = std::chrono::steady_clock::now();
            enriched = run(step, models, reach, context);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        std::size_t atoms = 0, bonds = 0, residues = 0;
        for (const core::Structure& one : enriched) {
            atoms += one->atom_count();
            bonds += one->bonds.size();
            residues += one->topology.residues.size();
        }
        std::printf("%s atoms=%zu bonds=%zu residues=%zu best_ms=%.3f\n", path.c_str(), atoms, bonds, residues, best);
    }
    return status;
}
