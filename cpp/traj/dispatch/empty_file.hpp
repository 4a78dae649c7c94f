#pragma once
// Files of no bytes. Most formats hold at least one frame, so an empty file
// is a failed or unfinished write and its read fails, naming it empty; the
// text formats whose empty text is a valid file (GRO, XYZ, Tinker XYZ,
// LAMMPS dumps) give a trajectory without frames and a finding that says so.

#include <optional>
#include <string>

#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"

namespace korvalin::traj {

// Whether an empty file of `format` is a valid file without frames.
bool empty_is_valid(TrajectoryFormat format) noexcept;

// Whether `path` names a regular file of no bytes (a pipe or a device that
// reports no size is not looked at).
bool is_empty_file(const std::string& path) noexcept;

// EmptyFile for a regular file of no bytes read as a format that holds at
// least one frame; none otherwise.
std::optional<TrajectoryIoError> refuse_empty_file(const std::string& path, TrajectoryFormat format);

}  // namespace korvalin::traj
