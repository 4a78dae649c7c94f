// read_files: reads the structure files named on the command line and times each read.
//
//     read_files [--workers N] [--repeat K] [--cpu] FILE...
//
// Each file (plain, .gz or .zst: the compression is recognised by content) is
// opened, its format detected as the library detects it (content first, then
// the file name), and read K times (default 1) with the matching reader:
// mmCIF, PDBML, PDB, PQR or PDBQT. One line per file gives the format, the
// atoms, models, chains and residues of the structure (summed over the models
// of a ragged ensemble), the number of findings, the worst severity and the
// best wall time in milliseconds, to the microsecond (opening and detection included). A failed
// read prints its first finding instead. The exit status is 1 when any read
// failed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cif/pdbml/pdbml.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/diagnostic/code.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "driver_args.hpp"
#include "pdb/reader/entry.hpp"

namespace {

using namespace korvalin;

std::string_view severity_word(const std::vector<core::Diagnostic>& findings) {
    if (findings.empty()) return "none";
    core::Severity worst = core::Severity::Info;
    for (const auto& d : findings) worst = std::max(worst, d.severity);
    switch (worst) {
        case core::Severity::Info:
            return "note";
        case core::Severity::Loose:
        case core::Severity::Strict:
            return "warning";
        case core::Severity::Invalidating:
        case core::Severity::Breaking:
            return "error";
    }
    return "error";
}

std::string first_finding(const std::vector<core::Diagnostic>& findings) {
    return findings.empty() ? std::string("no finding") : findings.front().to_string();
}

// One read: the structure and its findings, or the text of the first failure.
std::expected<core::ReadOutcome, std::string> read_as(const core::InputBuffer& input, core::Format format,
                                                      const core::ReadOptions& options,
                                                      const core::ExecutionContext& context) {
    switch (format) {
        case core::Format::Mmcif: {
            auto read = cif::reader::read(input, options, context);
            if (!read) return std::unexpected(first_finding(read.error().diagnostics));
            return std::move(*read);
        }
        case core::Format::Pdbml: {
            auto read = cif::pdbml::read_pdbml(input.as_text(), options);
            if (!read) return std::unexpected(first_finding(read.error().to_diagnostics()));
            return core::ReadOutcome{std::move(read->structure), std::move(read->findings)};
        }
        case core::Format::Pdb:
        case core::Format::Pqr:
        case core::Format::Pdbqt: {
            auto read = pdb::reader::read_as(input, options, format, context);
            if (!read) return std::unexpected(first_finding(read.error().diagnostics));
            return std::move(*read);
        }
        default:
            return std::unexpected("no reader for the format " + std::string(core::format_word(format)));
    }
}

struct Counts {
    std::uint64_t atoms = 0;
    std::uint64_t models = 0;
    std::uint64_t chains = 0;
    std::uint64_t residues = 0;
};

// The counts of a structure; a ragged ensemble adds up its models.
Counts counts_of(const core::StructureData& data) {
    const auto ragged = data.coordinates.ragged_models();
    if (!data.coordinates.is_ragged()) {
        return {data.atom_count(), data.topology.models.size(), data.topology.chains.size(),
                data.topology.residues.size()};
    }
    Counts total;
    total.models = ragged.size();
    for (const core::Structure& model : ragged) {
        const Counts one = counts_of(*model.operator->());
        total.atoms += one.atoms;
        total.chains += one.chains;
        total.residues += one.residues;
    }
    return total;
}

// Milliseconds of wall time, or of the process's CPU time.
double now_ms(bool cpu) {
    if (cpu) {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage() {
    std::fputs("usage: read_files [--workers N] [--repeat K] [--cpu] FILE...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 1;
    bool cpu = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
        } else if (arg == "--cpu") {
            cpu = true;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.empty()) return usage();

    auto builder = core::ExecutionContext::builder();
    if (workers != 0) builder.workers(workers);
    const core::ExecutionContext context = builder.finish();
    const core::ReadOptions options;
    std::printf("%-40s %-6s %10s %6s %6s %9s %8s %8s %10s\n", "file", "format", "atoms", "models", "chains",
                "residues", "findings", "worst", "ms");
    int status = 0;
    for (const std::string& path : paths) {
        double best = std::numeric_limits<double>::infinity();
        std::string format_text = "-";
        std::string line;
        for (std::size_t k = 0; k < repeat; ++k) {
            const double start = now_ms(cpu);
            auto input = core::InputBuffer::open(path, options.limits);
            if (!input) {
                line = "failed: " + input.error().to_string();
                status = 1;
                break;
            }
            const auto format = core::detect_format(options.format, *input, path);
            if (!format) {
                line = "failed: " + format.error().to_string();
                status = 1;
                break;
            }
            auto read = read_as(*input, *format, options, context);
            const double ms = now_ms(cpu) - start;
            best = std::min(best, ms);
            format_text = core::format_word(*format);
            if (!read) {
                line = "failed: " + read.error();
                status = 1;
                break;
            }
            const Counts counts = counts_of(*read->structure.operator->());
            char buf[256];
            std::snprintf(buf, sizeof buf, "%10llu %6llu %6llu %9llu %8zu %8s",
                          static_cast<unsigned long long>(counts.atoms),
                          static_cast<unsigned long long>(counts.models),
                          static_cast<unsigned long long>(counts.chains),
                          static_cast<unsigned long long>(counts.residues), read->findings.size(),
                          std::string(severity_word(read->findings)).c_str());
            line = buf;
        }
        char time[32] = "-";
        if (best != std::numeric_limits<double>::infinity()) std::snprintf(time, sizeof time, "%.3f", best);
        std::printf("%-40s %-6s %s %10s\n", path.c_str(), format_text.c_str(), line.c_str(), time);
    }
    return status;
}
