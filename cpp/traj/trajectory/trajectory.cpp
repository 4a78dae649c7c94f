/*
 * Packs separate frames into one flat position list and hands single frames back as views into it,
 * without copying.
 */
#include "traj/trajectory/trajectory.hpp"

#include <utility>

namespace korvalin::traj {

std::expected<Trajectory, TrajectoryBuildError> Trajectory::from_frames(std::vector<Frame> frames) {
    Trajectory out;
    out.n_frames = frames.size();
    out.n_atoms = frames.empty() ? 0 : frames.front().size();
    std::size_t total = 0;
    // The product is tested before the sizes are compared or memory is reserved, so total is a
    // true entry count below.
    if (__builtin_mul_overflow(out.n_frames, out.n_atoms, &total)) {
        return std::unexpected(TrajectoryBuildError::dimension_overflow());
    }
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].size() != out.n_atoms) {
            return std::unexpected(TrajectoryBuildError::frame_atom_count(k, out.n_atoms, frames[k].size()));
        }
    }
    out.positions.reserve(total);
    for (Frame& frame : frames) {
        out.positions.insert(out.positions.end(), frame.begin(), frame.end());
        Frame().swap(frame);  // each frame's storage goes as soon as it is copied
    }
    return out;
}

std::optional<std::span<const Vec3f>> stored_frame(const Trajectory& trajectory, std::uint64_t frame) noexcept {
    // This also covers an empty trajectory, where no frame number is below 0.
    if (frame >= trajectory.n_frames) return std::nullopt;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // With 3 atoms, frame 2 spans entries 6 to 9, so a list of 8 entries gives none.
    if (__builtin_mul_overflow(frame, std::uint64_t{trajectory.n_atoms}, &begin) ||
        __builtin_add_overflow(begin, std::uint64_t{trajectory.n_atoms}, &end) || end > trajectory.positions.size()) {
        return std::nullopt;
    }
    return std::span<const Vec3f>(trajectory.positions).subspan(begin, trajectory.n_atoms);
}

}  // namespace korvalin::traj
