#pragma once
// Positions of every frame of a trajectory in one flat list, all frames with
// one atom count. Governed analyses wrap a structure's coordinates as one
// (one frame per model) and run their per-frame kernels over it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "traj/streaming/timestep.hpp"
#include "traj/trajectory/build_error.hpp"

namespace korvalin::traj {

// The positions of one frame, in atom order (angstrom).
using Frame = std::vector<Vec3f>;

struct Trajectory {
    // Frame after frame, each in atom order: frame k holds the n_atoms entries
    // from k * n_atoms. from_frames keeps exactly n_frames * n_atoms entries;
    // a trajectory assembled by hand may hold fewer, which the frame driver
    // reports as an omitted frame.
    std::vector<Vec3f> positions;
    std::size_t n_frames = 0;
    std::size_t n_atoms = 0;

    // Moves the frames into one list, in order. The atom count is the first
    // frame's (0 without frames); n_frames * n_atoms past the machine word is
    // DimensionOverflow, checked first; then the first frame of another size
    // is FrameAtomCount.
    static std::expected<Trajectory, TrajectoryBuildError> from_frames(std::vector<Frame> frames);

    friend bool operator==(const Trajectory&, const Trajectory&) = default;
};

// The stored positions of frame `frame`: none when the frame is not below
// n_frames or its entries do not lie inside `positions`.
std::optional<std::span<const Vec3f>> stored_frame(const Trajectory& trajectory, std::uint64_t frame) noexcept;

}  // namespace korvalin::traj
