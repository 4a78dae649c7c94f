#pragma once
// The failure of building an in-memory trajectory. Its two variants are the
// first two of TrajectoryError, which takes them over unchanged.

#include <cstdint>
#include <string>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::traj {

struct TrajectoryBuildError {
    enum class Kind : std::uint8_t { DimensionOverflow = 0, FrameAtomCount = 1 };

    Kind kind = Kind::DimensionOverflow;
    std::uint64_t frame = 0;     // FrameAtomCount: 0-based index of the offending frame
    std::uint64_t expected = 0;  // FrameAtomCount: the first frame's atom count
    std::uint64_t found = 0;     // FrameAtomCount: the offending frame's atom count

    static TrajectoryBuildError dimension_overflow() { return TrajectoryBuildError{}; }
    static TrajectoryBuildError frame_atom_count(std::uint64_t frame, std::uint64_t expected, std::uint64_t found) {
        return TrajectoryBuildError{Kind::FrameAtomCount, frame, expected, found};
    }

    // "trajectory coordinate dimensions overflow addressable memory", or
    // "trajectory frame 2 has 2 atoms; expected 3".
    std::string message() const;
    // E1903 or E5102 with the message above.
    std::uint16_t code() const noexcept;
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const TrajectoryBuildError&, const TrajectoryBuildError&) = default;
};

}  // namespace korvalin::traj
