/*
 * Words a DcdError as text and maps it to the error type of the streamed readers. Both conversions
 * start from bare_message, which describes the kind alone: message() adds the frame's place to
 * that text, while to_trajectory_error() passes the frame number and offset beside it.
 */
#include "traj/formats/dcd/dcd_error.hpp"

namespace korvalin::traj {

namespace {

std::string bare_message(const DcdError& e) {
    using Kind = DcdError::Kind;
    const auto kind = e.kind;
    const auto io_kind = e.io_kind;
    const auto offset = e.offset;
    const auto limit = e.limit;
    const auto required = e.required;
    switch (kind) {
        case Kind::Io: return "DCD I/O failed: " + std::string(io_kind_name(io_kind));
        case Kind::HeaderMarker: {
            std::string text = "DCD header marker is invalid";
            if (!e.found.empty()) text.append(": found ").append(e.found);
            return text;
        }
        case Kind::FortranRecord: return "invalid DCD Fortran record at byte " + std::to_string(offset);
        case Kind::HeaderControls: return "invalid DCD header controls";
        case Kind::CoordinateLength: return "DCD coordinate record length is inconsistent";
        case Kind::FreeAtomIndex: return "DCD free-atom index is invalid";
        case Kind::InvalidUnitCell: return "DCD unit-cell record is invalid";
        case Kind::InvalidMemoryLimit:
            return "invalid DCD memory limit " + std::to_string(limit) + "; it must be at least one byte";
        case Kind::StorageLimit:
            return "DCD frame storage requires " + std::to_string(required) + " bytes, over the " +
                   std::to_string(limit) + " byte limit";
    }
    // Reached only if kind holds a value outside the enumerators. The switch has no default, so
    // compilers that check enum switches can point out a new kind left without a text.
    return "DCD header marker is invalid";
}

}  // namespace

std::string DcdError::message() const {
    std::string text = bare_message(*this);
    if (frame) text += frame_place(*frame, frame_offset);
    return text;
}

TrajectoryError DcdError::to_trajectory_error() const {
    switch (kind) {
        case Kind::Io: return TrajectoryError::io("dcd", io_kind);
        case Kind::StorageLimit: return TrajectoryError::storage_limit(required, limit);
        default:
            // Only an error placed by in_frame keeps its text, frame and offset here; an unplaced
            // one, such as a header failure, is reduced to the format name.
            if (frame) return TrajectoryError::damaged("dcd", *frame, frame_offset, bare_message(*this));
            return TrajectoryError::invalid_record("dcd");
    }
}

}  // namespace korvalin::traj
