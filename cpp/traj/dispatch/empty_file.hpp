#pragma once
// Files of no bytes. An empty file is a failed or unfinished write, whatever
// its format, and its read fails, naming it empty (E7101); a text file of
// blank lines alone, in a format whose text may hold no frame (GRO, XYZ,
// Tinker XYZ, LAMMPS dumps), gives a trajectory without frames and a finding
// that says so.
// A path that cannot be opened at all fails before any reader looks at it,
// with the operating system's error, whatever the format.

#include <optional>
#include <string>

#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"

namespace korvalin::traj {

// Whether a text of `format` that holds blank lines alone is a valid file
// without frames.
bool blank_text_is_valid(TrajectoryFormat format) noexcept;

// Whether `path` names a regular file of no bytes (a pipe or a device that
// reports no size is not looked at).
bool is_empty_file(const std::string& path) noexcept;

// EmptyFile for a regular file of no bytes; none otherwise.
std::optional<TrajectoryIoError> refuse_empty_file(const std::string& path, TrajectoryFormat format);

// E7101 "input could not be opened" with the path and the operating system's
// reason for a path that does not exist, a directory, or a regular file that
// cannot be opened for reading; none otherwise. A FIFO or a device is not
// opened here (that would block, or take bytes from its writer).
std::optional<TrajectoryIoError> refuse_unopenable_file(const std::string& path);

}  // namespace korvalin::traj
