// component_chemistry: times component chemistry on an mmCIF structure.
//
//     component_chemistry [--workers N] [--repeat K] [--no-links] STRUCTURE.cif DICTIONARY.cif
//
// Reads the structure and the component dictionary (eagerly, every block
// lowered) once, without timing, then applies the dictionary's definitions
// to the structure K times (default 3) on a context of N workers (default:
// all), with the polymer-link rules peptide C-N and nucleotide O3'-P within
// 2 Å unless --no-links. Prints one line: atoms, residues, bonds before and
// after, findings, workers, the best wall time in milliseconds and the
// process CPU time of that run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "chem/annotate/component_chemistry.hpp"
#include "chem/provider/memory_provider.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "read_mmcif.hpp"

namespace {

using namespace korvalin;

int usage() {
    std::fputs("usage: component_chemistry [--workers N] [--repeat K] [--no-links] STRUCTURE.cif DICTIONARY.cif\n",
               stderr);
    return 2;
}

chem::PolymerLinkPolicy link_policy() {
    using chem::ComponentKind;
    auto rules = std::make_shared<const std::vector<chem::PolymerLinkRule>>(std::vector<chem::PolymerLinkRule>{
        {"C", "N", ComponentKind::Peptide, ComponentKind::Peptide},
        {"O3'", "P", ComponentKind::NucleicAcid, ComponentKind::NucleicAcid},
    });
    return chem::PolymerLinkPolicy{2.0f, std::move(rules)};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 3;
    bool links = true;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg == "--no-links") {
            links = false;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.size() != 2) return usage();

    const core::ExecutionContext context = bench::context_with_workers(workers);
    const auto read = bench::read_mmcif_file(paths[0], context);
    if (!read) return 1;
    const core::Structure structure = *read;
    const core::ReadOptions options;
    auto dictionary_input = core::InputBuffer::open(paths[1], options.limits);
    if (!dictionary_input) {
        std::fprintf(stderr, "cannot open %s: %s\n", paths[1].c_str(), dictionary_input.error().to_string().c_str());
        return 1;
    }
    auto dictionary = chem::read_ccd(*dictionary_input, "benchmark");
    if (!dictionary) {
        std::fprintf(stderr, "cannot read %s: %s\n", paths[1].c_str(), dictionary.error().front().to_string().c_str());
        return 1;
    }

    double best = std::numeric_limits<double>::infinity();
    double best_cpu = 0.0;
    std::size_t bonds = 0;
    std::size_t findings = 0;
    for (std::size_t k = 0; k < repeat; ++k) {
        const double cpu_start = bench::cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        auto applied = chem::apply_component_chemistry(structure, *dictionary->provider,
                                                       links ? std::optional(link_policy()) : std::nullopt, context);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!applied) {
            std::fprintf(stderr, "component chemistry failed: %s\n", applied.error().to_string().c_str());
            return 1;
        }
        if (ms < best) best_cpu = bench::cpu_ms() - cpu_start;
        best = std::min(best, ms);
        bonds = applied->structure->bonds.size();
        findings = applied->diagnostics.size();
    }
    std::printf("atoms %u residues %zu input_bonds %zu bonds %zu findings %zu workers %zu ms %.3f cpu_ms %.3f\n",
                structure->atom_count(), structure->topology.residues.size(), structure->bonds.size(), bonds, findings,
                context.workers(), best, best_cpu);
    return 0;
}
