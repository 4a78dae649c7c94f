#include "traj/streaming/reader.hpp"

namespace korvalin::traj {

std::expected<void, TrajectoryError> TrajectoryReader::rewind() {
  if (random_access() == RandomAccess::Sequential) {
    return std::unexpected(TrajectoryError::random_access_unsupported());
  }
  return seek(0);
}

std::optional<FrameIndex> TrajectoryReader::share_index() { return std::nullopt; }

bool TrajectoryReader::adopt_index(const FrameIndex&) { return false; }

std::vector<core::Diagnostic> TrajectoryReader::findings() const { return {}; }

}  // namespace korvalin::traj
