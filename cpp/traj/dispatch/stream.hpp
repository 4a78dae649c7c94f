#pragma once
// Opening a pull-based reader for a trajectory file: the format given or
// inferred from the path, then the XTC, TRR or DCD reader under the caller's
// memory limit. Each call opens its own file handle, so several readers of
// one file may run on several threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"
#include "traj/streaming/reader.hpp"

namespace korvalin::traj {

struct StreamOptions {
    std::uint64_t memory_limit = 0;          // the hard limit handed to the reader, bytes
    std::optional<TrajectoryFormat> format;  // none: inferred from the path
};

// UnknownFormat when no format is given and none can be inferred;
// NotStreamable for formats without a streamed reader; the XTC and DCD
// readers' errors as the Xtc and Dcd variants; TRR's as Trajectory.
std::expected<BoxedReader, TrajectoryIoError> read_trajectory(const std::string& path, const StreamOptions& options);

}  // namespace korvalin::traj
