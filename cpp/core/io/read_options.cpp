#include "core/io/read_options.hpp"

#include "core/io/occupancy.hpp"

namespace korvalin::core {

std::expected<ReadOutcome, Findings> ReadOptions::finish(Structure structure, std::vector<Diagnostic> findings) const {
    Diagnostics collected;
    collected.extend(std::move(findings));
    return finish(std::move(structure), std::move(collected));
}

std::expected<ReadOutcome, Findings> ReadOptions::finish(Structure structure, Diagnostics findings) const {
    // A fresh collection keeps the read's ceiling whatever the reader used.
    Diagnostics collected;
    collected.absorb(std::move(findings));
    std::optional<Structure> kept = occupancy::apply(std::move(structure), occupancy_policy, collected);
    const std::optional<Severity> worst = collected.worst();
    std::vector<Diagnostic> ordered = std::move(collected).finish();
    if (!kept || (worst && *worst >= failure_threshold(mode))) {
        return std::unexpected(Findings(std::move(ordered)));
    }
    return ReadOutcome{std::move(*kept), std::move(ordered)};
}

}  // namespace korvalin::core
