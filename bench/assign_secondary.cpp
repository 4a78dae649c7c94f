// assign_secondary: times secondary-structure assignment on a structure file.
//
//     assign_secondary [--workers N] [--repeat K] [--codes] FILE
//
// Reads FILE (PDB or mmCIF by its content and name; plain, .gz or .zst) once,
// without timing, then runs `assign_secondary_structure_in` K times (default
// 3) on a context of N workers (default: all). Prints one line: residues,
// residues given a DSSP or CA-only code, the best wall time in milliseconds
// and the process CPU time of that run. With --codes, one more line per
// residue follows: chain (author label, else label), residue number (author,
// else label), insertion code ("." for none), residue name, the one-letter
// code (H G I E B T S P as DSSP writes them, "-" for coil, "?" for unknown)
// and the source (Dssp, CaOnly or Unassigned).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "chem/secondary/assign.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "pdb/reader/entry.hpp"

namespace {

using namespace korvalin;

int usage() {
    std::fputs("usage: assign_secondary [--workers N] [--repeat K] [--codes] FILE\n", stderr);
    return 2;
}

char letter(core::SecondaryStructure code) {
    switch (code) {
        case core::SecondaryStructure::Coil: return '-';
        case core::SecondaryStructure::AlphaHelix: return 'H';
        case core::SecondaryStructure::ThreeTenHelix: return 'G';
        case core::SecondaryStructure::PiHelix: return 'I';
        case core::SecondaryStructure::BetaBridge: return 'B';
        case core::SecondaryStructure::Strand: return 'E';
        case core::SecondaryStructure::Turn: return 'T';
        case core::SecondaryStructure::Bend: return 'S';
        case core::SecondaryStructure::PolyProline: return 'P';
        default: return '?';
    }
}

const char* source_word(core::SecondarySource source) {
    switch (source) {
        case core::SecondarySource::Dssp: return "Dssp";
        case core::SecondarySource::CaOnly: return "CaOnly";
        default: return "Unassigned";
    }
}

std::string text_of(const core::StructureData& data, core::SymbolId id, std::string_view fallback) {
    const auto text = id == core::NO_SYMBOL ? std::nullopt : data.symbols.resolve(id);
    return std::string(text && !text->empty() ? *text : fallback);
}

void print_codes(const core::StructureData& data, const std::vector<chem::secondary::ResidueSecondary>& assigned) {
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    for (std::uint32_t c = 0; c < chains.size(); ++c) {
        const auto range = chains.residues(core::ChainIndex(c));
        if (!range) continue;
        const core::SymbolId label = chains.auth_label[c] != core::NO_SYMBOL ? chains.auth_label[c] : chains.label[c];
        const std::string chain = text_of(data, label, ".");
        for (std::uint32_t r = range->first; r < range->end && r < assigned.size(); ++r) {
            const std::int32_t number =
                residues.auth_number[r] != core::NO_SEQUENCE_NUMBER ? residues.auth_number[r] : residues.number[r];
            std::printf("%s %d %s %s %c %s\n", chain.c_str(), number,
                        text_of(data, residues.insertion_code[r], ".").c_str(),
                        text_of(data, residues.name[r], "?").c_str(), letter(assigned[r].structure),
                        source_word(assigned[r].source));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 3;
    bool codes = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg == "--codes") {
            codes = true;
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
    const auto format = core::detect_format(options.format, *input, path);
    if (!format || (*format != core::Format::Mmcif && *format != core::Format::Pdb)) {
        std::fprintf(stderr, "%s is neither PDB nor mmCIF\n", path.c_str());
        return 1;
    }
    auto read = *format == core::Format::Mmcif ? cif::reader::read(*input, options, context)
                                               : pdb::reader::read_as(*input, options, *format, context);
    if (!read) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), read.error().primary().to_string().c_str());
        return 1;
    }
    const core::Structure structure = read->structure;

    double best = std::numeric_limits<double>::infinity();
    double best_cpu = 0.0;
    std::vector<chem::secondary::ResidueSecondary> assigned;
    for (std::size_t k = 0; k < repeat; ++k) {
        const double cpu_start = bench::cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        assigned = chem::secondary::assign_secondary_structure_in(structure, context);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms < best) best_cpu = bench::cpu_ms() - cpu_start;
        best = std::min(best, ms);
    }
    const auto given = std::count_if(assigned.begin(), assigned.end(),
                                     [](const auto& a) { return a.source != core::SecondarySource::Unassigned; });
    std::printf("residues %zu assigned %td workers %zu ms %.3f cpu_ms %.3f\n", assigned.size(), given,
                context.workers(), best, best_cpu);
    if (codes) print_codes(structure.data(), assigned);
    return 0;
}
