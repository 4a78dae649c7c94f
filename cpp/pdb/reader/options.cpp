/*
 * Optionally applies the occupancy policy to the parsed structure, then lets the worst finding
 * decide whether the caller gets the structure or only the findings.
 */
#include "pdb/reader/options.hpp"

#include "core/io/occupancy.hpp"

namespace korvalin::pdb::reader {

ReadResult finish_read(const ReaderOptions& options, core::Structure structure, core::Diagnostics findings,
                       bool apply_occupancy) {
    if (apply_occupancy) {
        auto kept = core::occupancy::apply(std::move(structure), options.occupancy_policy, findings);
        if (!kept) return std::unexpected(core::Findings(std::move(findings).finish()));
        structure = std::move(*kept);
    }
    // Read before finish() consumes the findings; one exactly at the mode's threshold already
    // fails the read.
    const auto worst = findings.worst();
    const bool failed = worst && *worst >= core::failure_threshold(options.mode);
    auto ordered = std::move(findings).finish();
    if (failed) return std::unexpected(core::Findings(std::move(ordered)));
    return PdbRead{std::move(structure), std::move(ordered)};
}

}  // namespace korvalin::pdb::reader
