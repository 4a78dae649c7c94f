#pragma once
// The coordinate variance of atom groups over an ensemble of frames that are
// already aligned: per axis, the population variance of every member's
// coordinate about its own mean, over the group and all frames, and the
// root-mean-square fluctuation of the three axes together.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/ensembles/frame_view.hpp"

namespace korvalin::traj {

struct EnsembleStatisticsError {
    enum class Kind : std::uint8_t { InvalidFrames = 0, InvalidGroups = 1, InvalidValues = 2, BlockSize = 3 };
    Kind kind = Kind::InvalidFrames;

    // "frames must form a non-empty finite rectangular coordinate ensemble",
    // "groups must be non-empty and contain valid atom indices", ...
    std::string message() const;
    // E5101 with the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(EnsembleStatisticsError, EnsembleStatisticsError) = default;
};

struct GroupVariance {
    std::vector<std::uint64_t> atoms;          // the group as given, duplicates kept
    std::array<double, 3> variance_by_axis{};  // x, y, z
    double rms_fluctuation = 0.0;

    friend bool operator==(const GroupVariance&, const GroupVariance&) = default;
};

// Validates the whole ensemble and every group first (frames: at least one
// frame and one atom, every coordinate finite; groups: at least one, none
// empty, every index below the atom count), then computes one record per
// group in group order; the first failing group's error is the result.
std::expected<std::vector<GroupVariance>, EnsembleStatisticsError> group_coordinate_variance_view(
    const FrameView& view, std::span<const std::vector<std::uint64_t>> groups);

}  // namespace korvalin::traj
