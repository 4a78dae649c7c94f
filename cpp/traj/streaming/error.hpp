#pragma once
// The error of trajectory streaming and frame analysis: twenty-one
// variants, each with one fixed English text and one diagnostic code.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "spatial/model/types.hpp"
#include "traj/streaming/io_kind.hpp"
#include "traj/trajectory/build_error.hpp"

namespace korvalin::traj {

// " in frame N at byte B", the place of a damaged frame in a message.
std::string frame_place(std::uint64_t frame, std::uint64_t offset);

struct TrajectoryError {
    // In their fixed order; the first two are TrajectoryBuildError's.
    enum class Kind : std::uint8_t {
        DimensionOverflow = 0,
        FrameAtomCount = 1,
        RandomAccessUnsupported = 2,
        AtomCountMismatch = 3,
        SelectedAtomOutOfRange = 4,
        RigidFitUndefined = 5,
        NotParallel = 6,
        NoWorkers = 7,
        WorkerPanicked = 8,
        CoordinatesExhausted = 9,
        UnrepresentableCoordinate = 10,
        OmittedFrame = 11,
        Spatial = 12,
        NoUnitCell = 13,
        AtomInSeveralWrapGroups = 14,
        Io = 15,
        InvalidRecord = 16,
        StorageLimit = 17,
        Cancelled = 18,
        IdentityOverflow = 19,
        NonFinitePosition = 20,
    };

    Kind kind = Kind::WorkerPanicked;
    // FrameAtomCount, OmittedFrame, NonFinitePosition: frame.
    std::uint64_t frame = 0;
    // FrameAtomCount, AtomCountMismatch: the expected and the found count.
    std::uint64_t expected = 0;
    std::uint64_t found = 0;
    // SelectedAtomOutOfRange: the selected atom and the frame's atom count;
    // AtomInSeveralWrapGroups, NonFinitePosition: the atom.
    std::uint64_t atom = 0;
    std::uint64_t atoms = 0;
    // Io: a static context word ("xtc", "trr", "dcd", "frame index") and the
    // kind; InvalidRecord: a static format word or short fault description.
    std::string_view context;
    IoErrorKind io_kind = IoErrorKind::Other;
    // StorageLimit: the bytes required and the byte limit.
    std::uint64_t required = 0;
    std::uint64_t limit = 0;
    // Spatial: the spatial error carried whole.
    std::optional<spatial::SpatialError> spatial;
    // InvalidRecord of a damaged frame in the middle of a file: the frame's
    // number, the byte where it starts and the format's own account of the
    // fault; such a record carries code 1401 instead of 7101.
    std::optional<std::uint64_t> damaged_frame;
    std::uint64_t damaged_offset = 0;
    std::string detail;
    // InvalidRecord of a frame that a reader of a whole file met damaged:
    // that reader's diagnostic, carried as it is (its code, message and
    // context).
    std::shared_ptr<const core::Diagnostic> carried;

    TrajectoryError() = default;
    // A build error is a TrajectoryError without wrapping.
    TrajectoryError(const TrajectoryBuildError& error);  // NOLINT: implicit on purpose

    static TrajectoryError dimension_overflow() { return of(Kind::DimensionOverflow); }
    static TrajectoryError frame_atom_count(std::uint64_t frame, std::uint64_t expected, std::uint64_t found);
    static TrajectoryError random_access_unsupported() { return of(Kind::RandomAccessUnsupported); }
    static TrajectoryError atom_count_mismatch(std::uint64_t expected, std::uint64_t found);
    static TrajectoryError selected_atom_out_of_range(std::uint64_t atom, std::uint64_t atoms);
    static TrajectoryError rigid_fit_undefined() { return of(Kind::RigidFitUndefined); }
    static TrajectoryError not_parallel() { return of(Kind::NotParallel); }
    static TrajectoryError no_workers() { return of(Kind::NoWorkers); }
    static TrajectoryError worker_panicked() { return of(Kind::WorkerPanicked); }
    static TrajectoryError coordinates_exhausted() { return of(Kind::CoordinatesExhausted); }
    static TrajectoryError unrepresentable_coordinate() { return of(Kind::UnrepresentableCoordinate); }
    static TrajectoryError omitted_frame(std::uint64_t frame);
    static TrajectoryError from_spatial(spatial::SpatialError error);
    static TrajectoryError no_unit_cell() { return of(Kind::NoUnitCell); }
    static TrajectoryError atom_in_several_wrap_groups(std::uint64_t atom);
    // `context` must be static text.
    static TrajectoryError io(std::string_view context, IoErrorKind kind);
    // `format` must be static text.
    static TrajectoryError invalid_record(std::string_view format);
    // A frame that cannot be decoded although the file goes on: "invalid xtc
    // trajectory record in frame 12 at byte 3456: inconsistent XTC record".
    static TrajectoryError damaged(std::string_view format, std::uint64_t frame, std::uint64_t offset,
                                   std::string detail);
    // A damaged frame as a reader of a whole file reports it.
    static TrajectoryError carrying(core::Diagnostic diagnostic);
    static TrajectoryError storage_limit(std::uint64_t required, std::uint64_t limit);
    static TrajectoryError cancelled() { return of(Kind::Cancelled); }
    static TrajectoryError identity_overflow() { return of(Kind::IdentityOverflow); }
    // An analysis given a frame (its source ordinal) whose position of atom
    // `atom` (in the file) is NaN or infinite: "frame 3 position 7 is not
    // finite", E5101.
    static TrajectoryError non_finite_position(std::uint64_t frame, std::uint64_t atom);

    // The variant's fixed text, such as "xtc trajectory I/O failed: UnexpectedEof".
    std::string message() const;
    // The variant's diagnostic code; Spatial gives the spatial error's own.
    std::uint16_t code() const noexcept;
    // An error-kind diagnostic of code() with message() and nothing else; the
    // Spatial variant converts as its spatial error does.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const TrajectoryError&, const TrajectoryError&) = default;

private:
    static TrajectoryError of(Kind kind) {
        TrajectoryError e;
        e.kind = kind;
        return e;
    }
};

}  // namespace korvalin::traj
