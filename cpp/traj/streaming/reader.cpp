/*
 * Supplies the default behaviour of the reader interface: rewinding through seek, a copying read
 * into caller storage, and neutral answers for readers without an index or findings.
 */
#include "traj/streaming/reader.hpp"

#include <algorithm>

namespace korvalin::traj {

std::expected<void, TrajectoryError> TrajectoryReader::rewind() {
    if (random_access() == RandomAccess::Sequential) {
        return std::unexpected(TrajectoryError::random_access_unsupported());
    }
    return seek(0);
}

std::optional<FrameIndex> TrajectoryReader::share_index() { return std::nullopt; }

std::expected<bool, TrajectoryError> TrajectoryReader::read_next_into(Timestep& frame, std::span<Vec3f> positions) {
    auto got = read_next(frame);
    // A failure or the end of the file passes straight through, with the caller's positions
    // untouched.
    if (!got || !*got) return got;
    // Checked before the copy, which would otherwise run past a shorter span.
    if (frame.positions.size() != positions.size()) {
        return std::unexpected(TrajectoryError::atom_count_mismatch(positions.size(), frame.positions.size()));
    }
    std::copy(frame.positions.begin(), frame.positions.end(), positions.begin());
    return true;
}

bool TrajectoryReader::adopt_index(const FrameIndex&) { return false; }

std::vector<core::Diagnostic> TrajectoryReader::findings() const { return {}; }

}  // namespace korvalin::traj
