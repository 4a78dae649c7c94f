// read_files: times the direct mmCIF reader on the files named on the command line.
//
//     read_files [--workers N] [--repeat K] FILE...
//
// Each file (plain, .gz or .zst: the compression is recognised by content) is
// opened and read K times (default 1); one line per file gives the atoms,
// models, chains and residues of the structure, the number of findings, the
// worst severity and the best wall time in milliseconds (opening included).
// A failed read prints its first finding instead. The exit status is 1 when
// any read failed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cif/reader/direct_reader.hpp"
#include "core/diagnostic/code.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "driver_args.hpp"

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

int usage() {
    std::fputs("usage: read_files [--workers N] [--repeat K] FILE...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t workers = 0;
    std::size_t repeat = 1;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if ((arg == "--workers" || arg == "--repeat") && i + 1 < argc) {
            std::size_t& target = arg == "--workers" ? workers : repeat;
            if (!bench::parse_count(argv[++i], target)) return usage();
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
    std::printf("%-40s %10s %6s %6s %9s %8s %8s %10s\n", "file", "atoms", "models", "chains", "residues", "findings",
                "worst", "ms");
    int status = 0;
    for (const std::string& path : paths) {
        double best = std::numeric_limits<double>::infinity();
        std::string line;
        for (std::size_t k = 0; k < repeat; ++k) {
            const auto start = std::chrono::steady_clock::now();
            auto input = core::InputBuffer::open(path, options.limits);
            if (!input) {
                line = "failed: " + input.error().to_string();
                status = 1;
                break;
            }
            auto read = cif::reader::read(*input, options, context);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, ms);
            if (!read) {
                line = "failed: " + (read.error().diagnostics.empty() ? std::string("no finding")
                                                                       : read.error().diagnostics.front().to_string());
                status = 1;
                break;
            }
            const auto& data = *read->structure.operator->();
            char buf[256];
            std::snprintf(buf, sizeof buf, "%10u %6zu %6zu %9zu %8zu %8s", data.atom_count(),
                          data.topology.models.size(), data.topology.chains.size(), data.topology.residues.size(),
                          read->findings.size(), std::string(severity_word(read->findings)).c_str());
            line = buf;
        }
        std::string time = best == std::numeric_limits<double>::infinity() ? "-" : core::format_float(best);
        if (const auto dot = time.find('.'); dot != std::string::npos && time.size() > dot + 2) time.resize(dot + 2);
        std::printf("%-40s %s %10s\n", path.c_str(), line.c_str(), time.c_str());
    }
    return status;
}
