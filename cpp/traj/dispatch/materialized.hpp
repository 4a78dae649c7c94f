#pragma once
// Reading a whole trajectory file into memory, whatever its format: the
// format given or inferred from the path's extension (never from the
// content), XTC through its streamed reader, the container formats through
// their own readers, every other format through the byte-buffer dispatch.

#include <expected>
#include <string>

#include "traj/dispatch/io_error.hpp"
#include "traj/dispatch/whole_file.hpp"

namespace korvalin::traj {

// The bound of the XTC reader's own working buffers on this road, bytes.
inline constexpr std::uint64_t kMaterializedXtcMemoryLimit = 100'000'000;

// Every frame with every atom, the steps where the format has them, and the
// format metadata; or one error, never a partial result.
std::expected<TrajectoryData, TrajectoryIoError> read_trajectory_materialized(const std::string& path,
                                                                              const TrajectoryReadOptions& options);

}  // namespace korvalin::traj
