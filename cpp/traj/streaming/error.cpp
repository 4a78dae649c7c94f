/*
 * Builds trajectory errors and turns them into text, code and diagnostic. The factories set a kind
 * and the fields that belong to it, and message() and code() switch on the kind to read them back.
 * Two kinds of content speak for themselves: a carried diagnostic and a spatial error supply their
 * own message and code, and to_diagnostic() hands them on whole. A new kind needs a case in both
 * switches, or it falls through to the worker-panicked text and code.
 */
#include "traj/streaming/error.hpp"

#include <utility>

namespace korvalin::traj {

// Any build error other than FrameAtomCount becomes DimensionOverflow, so a further build-error
// kind would need its own branch here.
TrajectoryError::TrajectoryError(const TrajectoryBuildError& error) {
    if (error.kind == TrajectoryBuildError::Kind::FrameAtomCount) {
        *this = frame_atom_count(error.frame, error.expected, error.found);
    } else {
        kind = Kind::DimensionOverflow;
    }
}

TrajectoryError TrajectoryError::frame_atom_count(std::uint64_t frame, std::uint64_t expected, std::uint64_t found) {
    TrajectoryError e = of(Kind::FrameAtomCount);
    e.frame = frame;
    e.expected = expected;
    e.found = found;
    return e;
}

// Unlike frame_atom_count this names no frame, but both kinds report code 5102.
TrajectoryError TrajectoryError::atom_count_mismatch(std::uint64_t expected, std::uint64_t found) {
    TrajectoryError e = of(Kind::AtomCountMismatch);
    e.expected = expected;
    e.found = found;
    return e;
}

// The index comes first and the count second. Both have the same type, so swapped arguments
// compile and merely make the message read backwards.
TrajectoryError TrajectoryError::selected_atom_out_of_range(std::uint64_t atom, std::uint64_t atoms) {
    TrajectoryError e = of(Kind::SelectedAtomOutOfRange);
    e.atom = atom;
    e.atoms = atoms;
    return e;
}

TrajectoryError TrajectoryError::omitted_frame(std::uint64_t frame) {
    TrajectoryError e = of(Kind::OmittedFrame);
    e.frame = frame;
    return e;
}

// Filling the optional is what lets message(), code() and to_diagnostic() defer to the spatial
// error. With the kind set but the optional empty, they fall back on a default SpatialError.
TrajectoryError TrajectoryError::from_spatial(spatial::SpatialError error) {
    TrajectoryError e = of(Kind::Spatial);
    e.spatial = std::move(error);
    return e;
}

TrajectoryError TrajectoryError::atom_in_several_wrap_groups(std::uint64_t atom) {
    TrajectoryError e = of(Kind::AtomInSeveralWrapGroups);
    e.atom = atom;
    return e;
}

// Only the view is stored, not the characters, so a context taken from a temporary string would
// dangle once the error outlives it.
TrajectoryError TrajectoryError::io(std::string_view context, IoErrorKind kind) {
    TrajectoryError e = of(Kind::Io);
    e.context = context;
    e.io_kind = kind;
    return e;
}

TrajectoryError TrajectoryError::invalid_record(std::string_view format) {
    TrajectoryError e = of(Kind::InvalidRecord);
    e.context = format;
    return e;
}

TrajectoryError TrajectoryError::damaged(std::string_view format, std::uint64_t frame, std::uint64_t offset,
                                         std::string detail) {
    // Starts as a plain invalid record; setting damaged_frame is what adds the place to the
    // message and changes the code from 7101 to 1401.
    TrajectoryError e = invalid_record(format);
    e.damaged_frame = frame;
    e.damaged_offset = offset;
    e.detail = std::move(detail);
    return e;
}

// Starts with a space because message() appends it straight after the word "record".
std::string frame_place(std::uint64_t frame, std::uint64_t offset) {
    return " in frame " + std::to_string(frame) + " at byte " + std::to_string(offset);
}

TrajectoryError TrajectoryError::storage_limit(std::uint64_t required, std::uint64_t limit) {
    TrajectoryError e = of(Kind::StorageLimit);
    e.required = required;
    e.limit = limit;
    return e;
}

TrajectoryError TrajectoryError::non_finite_position(std::uint64_t frame, std::uint64_t atom) {
    TrajectoryError e = of(Kind::NonFinitePosition);
    e.frame = frame;
    e.atom = atom;
    return e;
}

// The context stays empty, since the diagnostic speaks for itself. Copies of the error share one
// const diagnostic, and the defaulted comparison compares the pointers: two errors that carry
// equal but separately made diagnostics are unequal.
TrajectoryError TrajectoryError::carrying(core::Diagnostic diagnostic) {
    TrajectoryError e = of(Kind::InvalidRecord);
    e.carried = std::make_shared<const core::Diagnostic>(std::move(diagnostic));
    return e;
}

std::string TrajectoryError::message() const {
    using std::to_string;
    // Must come before the switch: a carried error has kind InvalidRecord and no context, so the
    // switch would give a text without a format word.
    if (carried) return std::string(carried->message());
    switch (kind) {
        case Kind::DimensionOverflow: return TrajectoryBuildError::dimension_overflow().message();
        // The wording comes from the build error, so both types report the same fault in the same
        // words.
        case Kind::FrameAtomCount: return TrajectoryBuildError::frame_atom_count(frame, expected, found).message();
        case Kind::RandomAccessUnsupported: return "trajectory source does not support random access";
        case Kind::AtomCountMismatch:
            return "trajectory atom-count mismatch: expected " + to_string(expected) + ", found " + to_string(found);
        case Kind::SelectedAtomOutOfRange:
            return "trajectory transform selected atom " + to_string(atom) + ", but the frame has " + to_string(atoms) +
                   " atoms";
        case Kind::RigidFitUndefined: return "trajectory frame does not define the requested rigid fit";
        case Kind::NotParallel: return "frame analysis does not opt into parallel execution";
        case Kind::NoWorkers: return "frame analysis requires at least one worker";
        case Kind::WorkerPanicked: return "frame-analysis worker panicked";
        case Kind::CoordinatesExhausted: return "trajectory coordinate generation is exhausted";
        case Kind::UnrepresentableCoordinate: return "trajectory transform produced an unrepresentable coordinate";
        case Kind::OmittedFrame: return "trajectory omitted declared frame " + to_string(frame);
        case Kind::Spatial:
            return "trajectory spatial operation failed: " +
                   (spatial ? spatial->message() : spatial::SpatialError{}.message());
        case Kind::NoUnitCell: return "trajectory frame has no periodic unit cell";
        case Kind::AtomInSeveralWrapGroups:
            return "atom " + to_string(atom) + " occurs in more than one periodic wrap group";
        case Kind::Io: return std::string(context) + " trajectory I/O failed: " + std::string(io_kind_name(io_kind));
        case Kind::InvalidRecord: {
            std::string text = "invalid " + std::string(context) + " trajectory record";
            // Place and detail are added independently. Without either, the text ends at "invalid
            // trr trajectory record".
            if (damaged_frame) text += frame_place(*damaged_frame, damaged_offset);
            if (!detail.empty()) text += ": " + detail;
            return text;
        }
        case Kind::StorageLimit:
            return "trajectory frame storage requires " + to_string(required) + " bytes, over the " + to_string(limit) +
                   " byte limit";
        case Kind::Cancelled: return "trajectory batch source was cancelled";
        case Kind::IdentityOverflow: return "trajectory batch identity overflow";
        case Kind::NonFinitePosition:
            return "frame " + to_string(frame) + " position " + to_string(atom) + " is not finite";
    }
    // Each enumerator returns above, so only a value outside the enumeration gets here.
    return "frame-analysis worker panicked";
}

// Several kinds share a code, so the kind cannot be recovered from it: 7101 stands for
// OmittedFrame, Io and an InvalidRecord without a damaged frame.
std::uint16_t TrajectoryError::code() const noexcept {
    if (carried) return carried->code.number;
    switch (kind) {
        case Kind::DimensionOverflow:
        case Kind::CoordinatesExhausted:
        case Kind::UnrepresentableCoordinate:
        case Kind::IdentityOverflow: return 1903;
        case Kind::FrameAtomCount:
        case Kind::AtomCountMismatch: return 5102;
        case Kind::RandomAccessUnsupported:
        case Kind::NotParallel: return 6103;
        case Kind::SelectedAtomOutOfRange: return 6009;
        case Kind::RigidFitUndefined: return 5104;
        case Kind::NoWorkers: return 6102;
        case Kind::WorkerPanicked: return 9001;
        // Tests whether the optional is set, not its value, so damaged frame 0 also gives 1401.
        case Kind::InvalidRecord: return damaged_frame ? 1401 : 7101;
        case Kind::OmittedFrame:
        case Kind::Io: return 7101;
        case Kind::Spatial: return spatial ? spatial->code() : spatial::SpatialError{}.code();
        case Kind::NoUnitCell: return 5004;
        case Kind::AtomInSeveralWrapGroups:
        case Kind::NonFinitePosition: return 5101;
        case Kind::StorageLimit: return 7001;
        case Kind::Cancelled: return 1904;
    }
    return 9001;
}

// The first two branches return the inner diagnostic itself, because rebuilding it from code and
// message would lose its context. A Spatial error with an empty optional passes both and is built
// from the default spatial error's code and text.
core::Diagnostic TrajectoryError::to_diagnostic() const {
    if (kind == Kind::Spatial && spatial) return spatial->to_diagnostic();
    if (carried) return *carried;
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

}  // namespace korvalin::traj
