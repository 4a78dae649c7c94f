/*
 * Checks a whole ensemble of frames and a list of atom groups, then passes each group to
 * group_coordinate_variance_step and gathers the records. The arithmetic is in that step; the
 * order of the checks is kept here, so bad frames are reported ahead of bad groups when both are
 * present. EnsembleStatisticsError carries only a kind, which selects the text, while the
 * diagnostic code is the same for every kind.
 */
#include "traj/ensembles/group_variance.hpp"

#include <cmath>

#include "traj/analysis/group_variance_step.hpp"

namespace korvalin::traj {

std::string EnsembleStatisticsError::message() const {
    switch (kind) {
        case Kind::InvalidFrames: return "frames must form a non-empty finite rectangular coordinate ensemble";
        case Kind::InvalidGroups: return "groups must be non-empty and contain valid atom indices";
        case Kind::InvalidValues: return "values must be non-empty and finite and block size non-zero";
        case Kind::BlockSize: return "observation count is not a multiple of the requested block size";
    }
    return "frames must form a non-empty finite rectangular coordinate ensemble";
}

core::Diagnostic EnsembleStatisticsError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5101)).with_message(message());
}

std::expected<std::vector<GroupVariance>, EnsembleStatisticsError> group_coordinate_variance_view(
    const FrameView& view, std::span<const std::vector<std::uint64_t>> groups) {
    const EnsembleStatisticsError invalid_frames{EnsembleStatisticsError::Kind::InvalidFrames};
    const EnsembleStatisticsError invalid_groups{EnsembleStatisticsError::Kind::InvalidGroups};
    if (view.n_frames() == 0 || view.n_atoms() == 0) return std::unexpected(invalid_frames);
    // The scan covers atoms that belong to no group too, so one NaN anywhere refuses the call.
    for (std::uint64_t f = 0; f < view.n_frames(); ++f) {
        const auto frame = view.frame(f);
        if (!frame) return std::unexpected(invalid_frames);
        for (const Vec3f& p : *frame) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return std::unexpected(invalid_frames);
        }
    }
    if (groups.empty()) return std::unexpected(invalid_groups);
    for (const std::vector<std::uint64_t>& group : groups) {
        if (group.empty()) return std::unexpected(invalid_groups);
        for (std::uint64_t atom : group) {
            // Indices count from zero: with 10 atoms, 9 passes and 10 is refused. Repeats are not
            // looked for.
            if (atom >= view.n_atoms()) return std::unexpected(invalid_groups);
        }
    }
    std::vector<GroupVariance> out;
    out.reserve(groups.size());
    for (const std::vector<std::uint64_t>& group : groups) {
        auto record = group_coordinate_variance_step(view, group);
        // Records already gathered are dropped here, so the caller gets one per group or none.
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace korvalin::traj
