/*
 * Steps through the shared, read-only frames with a cursor private to this reader: read_next
 * copies a frame out and advances, seek moves the cursor.
 */
#include "traj/dispatch/whole_reader.hpp"

#include <algorithm>

namespace korvalin::traj {

std::uint64_t WholeFileReader::n_atoms() const noexcept {
    return data_->frames.empty() ? 0 : data_->frames.front().positions.size();
}

std::expected<bool, TrajectoryError> WholeFileReader::read_next(Timestep& frame) {
    if (cursor_ >= data_->frames.size()) {
        // The cursor stays put here, so further calls repeat the damage until a seek moves it
        // back.
        if (data_->damage) return std::unexpected(TrajectoryError::carrying(data_->damage->to_diagnostic()));
        return false;
    }
    const Timestep& stored = data_->frames[static_cast<std::size_t>(cursor_)];
    frame.time = stored.time;
    frame.dt = stored.dt;
    frame.cell = stored.cell;
    frame.positions.assign(stored.positions.begin(), stored.positions.end());
    frame.velocities.reset();
    frame.forces.reset();
    frame.scalars = stored.scalars;
    frame.step = static_cast<std::int64_t>(cursor_);
    ++cursor_;
    return true;
}

std::expected<void, TrajectoryError> WholeFileReader::seek(std::uint64_t index) {
    // An index past the end is no error: the next read_next reports the end or the damage.
    cursor_ = std::min<std::uint64_t>(index, data_->frames.size());
    return {};
}

}  // namespace korvalin::traj
