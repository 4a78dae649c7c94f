#pragma once
// The error of the XTC reader, its mapping from I/O failures met inside a
// frame, and its mapping to the streamed-reader error.

#include <cstdint>
#include <optional>
#include <string>

#include "core/io/io_error.hpp"
#include "traj/frame_index/frame_index.hpp"
#include "traj/streaming/error.hpp"

namespace korvalin::traj {

struct XtcError {
  enum class Kind : std::uint8_t {
    Io = 0,
    InvalidFrame = 1,
    InconsistentRecord = 2,
    Index = 3,
    InvalidMemoryLimit = 4,
    StorageLimit = 5,
  };

  Kind kind = Kind::InvalidFrame;
  std::optional<core::IoError> io;  // Io
  FrameIndexError index;            // Index
  std::uint64_t required = 0;       // StorageLimit
  std::uint64_t limit = 0;          // InvalidMemoryLimit, StorageLimit

  static XtcError from_io(core::IoError error);
  static XtcError invalid_frame() { return XtcError{}; }
  static XtcError inconsistent_record();
  static XtcError from_index(FrameIndexError error);
  static XtcError invalid_memory_limit(std::uint64_t limit);
  static XtcError storage_limit(std::uint64_t required, std::uint64_t limit);

  // "XTC I/O error: ...", "invalid XTC frame", "inconsistent XTC record",
  // "XTC frame index rejected: ...", "invalid XTC memory limit 0; it must be
  // at least one byte", "XTC frame storage requires N bytes, over the L byte
  // limit".
  std::string message() const;
  // Io -> Io "xtc"; InvalidFrame, InconsistentRecord -> InvalidRecord "xtc";
  // Index -> Io "frame index" or InvalidRecord "frame index";
  // InvalidMemoryLimit -> StorageLimit (1, limit); StorageLimit unchanged.
  TrajectoryError to_trajectory_error() const;
};

// An I/O failure met while reading a frame's bytes, by kind: invalid or
// other data -> InconsistentRecord, a short read -> InvalidFrame, any other
// kind stays Io.
XtcError xtc_record_io(core::IoError error);

}  // namespace korvalin::traj
