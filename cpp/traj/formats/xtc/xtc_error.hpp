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
        // The file ends inside the frame that starts at `at` (the reader turns
        // this into the end of its frames and a finding).
        Truncated = 6,
    };

    Kind kind = Kind::InvalidFrame;
    std::optional<core::IoError> io;  // Io
    FrameIndexError index;            // Index
    std::uint64_t required = 0;       // StorageLimit
    std::uint64_t limit = 0;          // InvalidMemoryLimit, StorageLimit
    // A frame that fails in the middle of a file: its number and where it
    // starts; Truncated: where the cut frame starts.
    std::optional<std::uint64_t> frame;
    std::uint64_t at = 0;

    static XtcError from_io(core::IoError error);
    static XtcError invalid_frame() { return XtcError{}; }
    static XtcError inconsistent_record();
    static XtcError from_index(FrameIndexError error);
    static XtcError invalid_memory_limit(std::uint64_t limit);
    static XtcError storage_limit(std::uint64_t required, std::uint64_t limit);
    static XtcError truncated(std::uint64_t at);
    // The same error placed in frame `number`, which starts at `start`
    // (I/O, memory and index errors are not about one frame and stay as they are).
    XtcError in_frame(std::uint64_t number, std::uint64_t start) const;

    // "XTC I/O error: ...", "invalid XTC frame", "inconsistent XTC record",
    // "XTC frame index rejected: ...", "invalid XTC memory limit 0; it must be
    // at least one byte", "XTC frame storage requires N bytes, over the L byte
    // limit"; a placed frame error adds " in frame N at byte B".
    std::string message() const;
    // Io -> Io "xtc"; InvalidFrame, InconsistentRecord -> InvalidRecord "xtc"
    // (placed: the damaged-frame form, with the frame, offset and text);
    // Index -> Io "frame index" or InvalidRecord "frame index";
    // InvalidMemoryLimit -> StorageLimit (1, limit); StorageLimit unchanged.
    TrajectoryError to_trajectory_error() const;
};

// An I/O failure met while reading a frame's bytes, by kind: invalid or
// other data -> InconsistentRecord, a short read -> InvalidFrame, any other
// kind stays Io.
XtcError xtc_record_io(core::IoError error);

}  // namespace korvalin::traj
