/*
 * Builds the errors of XTC reading, adds the frame they belong to, and renders them as text or as
 * the general trajectory error. The kind decides which of the other fields carry meaning, so each
 * factory sets the kind together with just the fields that its branches in message and
 * to_trajectory_error read. Frame and offset are added separately by in_frame, as a record failure
 * is built without them.
 */
#include "traj/formats/xtc/xtc_error.hpp"

#include <utility>

namespace korvalin::traj {

XtcError XtcError::from_io(core::IoError error) {
    XtcError e;
    e.kind = Kind::Io;
    e.io = std::move(error);
    return e;
}

XtcError XtcError::inconsistent_record() {
    XtcError e;
    e.kind = Kind::InconsistentRecord;
    return e;
}

XtcError XtcError::from_index(FrameIndexError error) {
    XtcError e;
    e.kind = Kind::Index;
    e.index = error;
    return e;
}

XtcError XtcError::invalid_memory_limit(std::uint64_t limit) {
    XtcError e;
    e.kind = Kind::InvalidMemoryLimit;
    e.limit = limit;
    return e;
}

XtcError XtcError::storage_limit(std::uint64_t required, std::uint64_t limit) {
    XtcError e;
    e.kind = Kind::StorageLimit;
    e.required = required;
    e.limit = limit;
    return e;
}

XtcError XtcError::truncated(std::uint64_t at) {
    XtcError e;
    e.kind = Kind::Truncated;
    e.at = at;
    return e;
}

// Returns a copy with the place filled in, replacing an earlier one. Other kinds come back
// unchanged; for Truncated this preserves the offset it already holds in at.
XtcError XtcError::in_frame(std::uint64_t number, std::uint64_t start) const {
    if (kind != Kind::InvalidFrame && kind != Kind::InconsistentRecord) return *this;
    XtcError e = *this;
    e.frame = number;
    e.at = start;
    return e;
}

std::string XtcError::message() const {
    // Stays empty until in_frame has set a frame, so the two record messages also read correctly
    // without a place.
    const std::string place = frame ? frame_place(*frame, at) : std::string();
    switch (kind) {
        case Kind::Io: return "XTC I/O error: " + (io ? io->message() : std::string());
        case Kind::InvalidFrame: return "invalid XTC frame" + place;
        case Kind::InconsistentRecord: return "inconsistent XTC record" + place;
        case Kind::Truncated: return "the XTC file ends inside the frame that starts at byte " + std::to_string(at);
        case Kind::Index: return "XTC frame index rejected: " + index.message();
        case Kind::InvalidMemoryLimit:
            return "invalid XTC memory limit " + std::to_string(limit) + "; it must be at least one byte";
        case Kind::StorageLimit:
            return "XTC frame storage requires " + std::to_string(required) + " bytes, over the " +
                   std::to_string(limit) + " byte limit";
    }
    return "invalid XTC frame";
}

TrajectoryError XtcError::to_trajectory_error() const {
    switch (kind) {
        case Kind::Io: return TrajectoryError::io("xtc", io ? io_kind_of(*io) : IoErrorKind::Other);
        case Kind::InvalidFrame:
        case Kind::InconsistentRecord:
            // Only a placed error can name its frame and byte; without a frame just the format is
            // reported.
            if (frame) {
                return TrajectoryError::damaged(
                    "xtc", *frame, at, kind == Kind::InvalidFrame ? "invalid XTC frame" : "inconsistent XTC record");
            }
            return TrajectoryError::invalid_record("xtc");
        // The offset is dropped here and remains available only through message.
        case Kind::Truncated: return TrajectoryError::invalid_record("xtc");
        case Kind::Index:
            if (index.kind == FrameIndexError::Kind::Io) return TrajectoryError::io("frame index", index.io_kind);
            return TrajectoryError::invalid_record("frame index");
        // Expressed as a storage limit with one byte required, matching the minimum stated in
        // message.
        case Kind::InvalidMemoryLimit: return TrajectoryError::storage_limit(1, limit);
        case Kind::StorageLimit: return TrajectoryError::storage_limit(required, limit);
    }
    return TrajectoryError::invalid_record("xtc");
}

// Sorts failures met while reading a record: bad data or an unclassified error counts as an
// inconsistent record, an early end as an invalid frame, and the remaining kinds stay I/O errors
// with their cause. The record results carry no place, so a caller that knows the frame has to
// apply in_frame.
XtcError xtc_record_io(core::IoError error) {
    switch (io_kind_of(error)) {
        case IoErrorKind::InvalidData:
        case IoErrorKind::Other: return XtcError::inconsistent_record();
        case IoErrorKind::UnexpectedEof: return XtcError::invalid_frame();
        default: return XtcError::from_io(std::move(error));
    }
}

}  // namespace korvalin::traj
