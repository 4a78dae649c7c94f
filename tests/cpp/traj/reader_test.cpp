/*
 * Covers the streaming side of trajectories: filling in time steps, the contents of a frame, error
 * texts and codes, and the reader interface. Errors are checked as values first and then as the
 * diagnostics they turn into. The reader test uses a small forward-only reader that overrides the
 * basic operations and leaves rewinding and index sharing to the base class.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/io/io_error.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/reader.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {
namespace {

// Builds a frame with just the two fields that backfill_dt is tested on; the rest keep their
// defaults.
Timestep at(std::optional<double> time, std::optional<double> dt) {
    Timestep frame;
    frame.time = time;
    frame.dt = dt;
    return frame;
}

// Pulls out the dt values so that a failed comparison concerns just the field under test.
std::vector<std::optional<double>> dts(const std::vector<Timestep>& frames) {
    std::vector<std::optional<double>> out;
    for (const Timestep& frame : frames) out.push_back(frame.dt);
    return out;
}

TEST(BackfillDt, Cases) {
    using D = std::optional<double>;
    struct Case {
        const char* name;
        std::vector<Timestep> frames;
        std::vector<D> expected;
    };
    // Where a frame and the one before it both have a time, dt becomes the difference; otherwise
    // the old dt stays. Frame 0 has no predecessor and takes whatever frame 1 ends up with, even
    // nothing. In the last case frame 1 gets 2.0 - 0.0 = 2.0, frame 0 copies it, and frames 2 and
    // 3 keep 5.0 and 3.0 because frame 2 has no time.
    const std::vector<Case> cases = {
        {"no frames", {}, {}},
        {"one frame keeps its dt", {at(4.0, 7.0)}, {D(7.0)}},
        {"two timed frames", {at(1.0, std::nullopt), at(3.5, std::nullopt)}, {D(2.5), D(2.5)}},
        {"frame 1 without time: its old dt, copied to frame 0",
         {at(1.0, 9.0), at(std::nullopt, 0.75), at(2.0, std::nullopt)},
         {D(0.75), D(0.75), D(std::nullopt)}},
        {"frame 1 without time or dt: frame 0 loses its dt",
         {at(1.0, 9.0), at(std::nullopt, std::nullopt)},
         {D(std::nullopt), D(std::nullopt)}},
        {"later gaps keep their dt",
         {at(0.0, 1.0), at(2.0, 1.0), at(std::nullopt, 5.0), at(7.0, 3.0)},
         {D(2.0), D(2.0), D(5.0), D(3.0)}},
    };
    // Each case is taken by value because backfill_dt changes the frames in place and the table is
    // const.
    for (Case c : cases) {
        backfill_dt(c.frames);
        EXPECT_EQ(dts(c.frames), c.expected) << c.name;
    }
}

TEST(Timestep, EmptyFrame) {
    const Timestep empty;
    // Absent data is an empty optional, which is different from a present value of zero. The step
    // is a plain number and starts at 0.
    EXPECT_FALSE(empty.time || empty.dt || empty.cell || empty.velocities || empty.forces);
    EXPECT_TRUE(empty.positions.empty());
    EXPECT_TRUE(empty.scalars.empty());
    EXPECT_EQ(empty.step, 0);
}

TEST(Timestep, ScalarsKeepByteOrderAndOneValuePerName) {
    Timestep frame;
    frame.scalars["lammps.step"] = std::int64_t{10};
    frame.scalars["gamess.energy_hartree"] = -1.5;
    frame.scalars["Z.upper"] = std::string("first");
    frame.scalars["\xc3\xa9.accent"] = std::vector<double>{1.0, 2.0};
    // Assigning to a name already present replaces its value and adds no second entry.
    frame.scalars["lammps.step"] = std::int64_t{11};
    std::vector<std::string> names;
    for (const auto& [name, value] : frame.scalars) names.push_back(name);
    // Names sort by unsigned byte, not by alphabet: 'Z' is 0x5A and comes before the lower-case
    // letters, and the accented name begins with 0xC3 and comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"Z.upper", "gamess.energy_hartree", "lammps.step", "\xc3\xa9.accent"}));
    // std::get needs the exact stored type, so this also shows that the step stayed a 64-bit
    // integer.
    EXPECT_EQ(std::get<std::int64_t>(frame.scalars.at("lammps.step")), 11);
}

TEST(TrajectoryError, EveryVariantTextAndCode) {
    struct Case {
        TrajectoryError error;
        TrajectoryError::Kind kind;
        std::string text;
        std::uint16_t code;
    };
    using E = TrajectoryError;
    using Kind = TrajectoryError::Kind;
    // The rows stand in the order of the enum, because the loop below compares each row's index
    // with the numeric value of its kind. A new kind needs a row at the matching place and a
    // higher expected count. The omitted frame uses the largest 64-bit value to show that it
    // prints in full as unsigned.
    const std::vector<Case> cases = {
        {E::dimension_overflow(), Kind::DimensionOverflow,
         "trajectory coordinate dimensions overflow addressable memory", 1903},
        {E::frame_atom_count(2, 3, 1), Kind::FrameAtomCount, "trajectory frame 2 has 1 atoms; expected 3", 5102},
        {E::random_access_unsupported(), Kind::RandomAccessUnsupported,
         "trajectory source does not support random access", 6103},
        {E::atom_count_mismatch(10, 12), Kind::AtomCountMismatch,
         "trajectory atom-count mismatch: expected 10, found 12", 5102},
        {E::selected_atom_out_of_range(7, 5), Kind::SelectedAtomOutOfRange,
         "trajectory transform selected atom 7, but the frame has 5 atoms", 6009},
        {E::rigid_fit_undefined(), Kind::RigidFitUndefined, "trajectory frame does not define the requested rigid fit",
         5104},
        {E::not_parallel(), Kind::NotParallel, "frame analysis does not opt into parallel execution", 6103},
        {E::no_workers(), Kind::NoWorkers, "frame analysis requires at least one worker", 6102},
        {E::worker_panicked(), Kind::WorkerPanicked, "frame-analysis worker panicked", 9001},
        {E::coordinates_exhausted(), Kind::CoordinatesExhausted, "trajectory coordinate generation is exhausted", 1903},
        {E::unrepresentable_coordinate(), Kind::UnrepresentableCoordinate,
         "trajectory transform produced an unrepresentable coordinate", 1903},
        {E::omitted_frame(18446744073709551615u), Kind::OmittedFrame,
         "trajectory omitted declared frame 18446744073709551615", 7101},
        {E::from_spatial(spatial::SpatialError::atom_out_of_bounds(4)), Kind::Spatial,
         "trajectory spatial operation failed: atom 4 is outside the coordinate array", 6009},
        {E::no_unit_cell(), Kind::NoUnitCell, "trajectory frame has no periodic unit cell", 5004},
        {E::atom_in_several_wrap_groups(12), Kind::AtomInSeveralWrapGroups,
         "atom 12 occurs in more than one periodic wrap group", 5101},
        {E::io("xtc", IoErrorKind::UnexpectedEof), Kind::Io, "xtc trajectory I/O failed: UnexpectedEof", 7101},
        {E::invalid_record("dcd frame out of range"), Kind::InvalidRecord,
         "invalid dcd frame out of range trajectory record", 7101},
        {E::storage_limit(8472, 100), Kind::StorageLimit,
         "trajectory frame storage requires 8472 bytes, over the 100 byte limit", 7001},
        {E::cancelled(), Kind::Cancelled, "trajectory batch source was cancelled", 1904},
        {E::identity_overflow(), Kind::IdentityOverflow, "trajectory batch identity overflow", 1903},
    };
    // Guards against a row being dropped, which the loop alone would not notice at the end of the
    // table.
    ASSERT_EQ(cases.size(), 20u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind), i) << c.text;
        EXPECT_EQ(c.error.kind, c.kind) << c.text;
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(c.error.code(), c.code) << c.text;
        const core::Diagnostic d = c.error.to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(c.code)) << c.text;
        if (c.kind == Kind::Spatial) {
            // The spatial error converts as it always does: its own text and items.
            EXPECT_EQ(d, spatial::SpatialError::atom_out_of_bounds(4).to_diagnostic());
            // The remaining checks expect the trajectory text, which a spatial diagnostic does not
            // use.
            continue;
        }
        EXPECT_EQ(d.message(), c.text);
        // These errors carry their details in the message alone, without context items or a span,
        // and with the default severity of their code.
        EXPECT_TRUE(d.context.empty()) << c.text;
        EXPECT_FALSE(d.span) << c.text;
        EXPECT_EQ(d.severity, core::Diagnostic(core::Code::error(c.code)).severity) << c.text;
    }
    // A spatial failure keeps whatever code the spatial error has.
    const auto degenerate = E::from_spatial(spatial::SpatialError::degenerate_cell());
    // 5004 and 1904 here, against 6009 in the table, show that the code is taken from the wrapped
    // error and not fixed for the Spatial kind.
    EXPECT_EQ(degenerate.code(), 5004);
    EXPECT_EQ(E::from_spatial(spatial::SpatialError::cancelled()).to_diagnostic().code, core::Code::error(1904));
}

TEST(TrajectoryError, BuildErrorsConvertWithoutWrapping) {
    const TrajectoryBuildError build = TrajectoryBuildError::frame_atom_count(2, 3, 2);
    // Copy initialisation compiles only while the conversion is implicit; making the constructor
    // explicit would break this line.
    const TrajectoryError converted = build;
    EXPECT_EQ(converted, TrajectoryError::frame_atom_count(2, 3, 2));
    // The diagnostic must be the same on both sides, so the conversion may add no prefix or
    // context.
    EXPECT_EQ(converted.to_diagnostic(), build.to_diagnostic());
    EXPECT_EQ(build.to_diagnostic().message(), "trajectory frame 2 has 2 atoms; expected 3");
    EXPECT_EQ(TrajectoryError(TrajectoryBuildError::dimension_overflow()).to_diagnostic(),
              TrajectoryBuildError::dimension_overflow().to_diagnostic());
    EXPECT_EQ(TrajectoryBuildError::dimension_overflow().to_diagnostic().code, core::Code::error(1903));
}

TEST(IoErrorKind, KindsOfSystemErrors) {
    // EIO stands for codes without a kind of their own, which fall back to Other.
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "NotFound"}, {EACCES, "PermissionDenied"}, {EISDIR, "IsADirectory"}, {ENOSPC, "StorageFull"},
        {EIO, "Other"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(io_kind_name(io_kind_from_errno(code)), name) << code;
    EXPECT_EQ(io_kind_of(core::IoError::unexpected_eof()), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(io_kind_of(core::IoError::from_errno(ENOENT)), IoErrorKind::NotFound);
    // An I/O error made from text has no system code, and it is classed as bad data.
    EXPECT_EQ(io_kind_of(core::IoError::with_text("bad header")), IoErrorKind::InvalidData);
}

// A reader that can only go forward, and keeps the default index sharing.
class ForwardOnly final : public TrajectoryReader {
public:
    std::string_view format() const noexcept override { return "xtc"; }
    std::uint64_t n_atoms() const noexcept override { return 1; }
    // An empty optional means the length is unknown before reading, which differs from a count of
    // zero.
    std::optional<std::uint64_t> n_frames() const noexcept override { return std::nullopt; }
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override { return RandomAccess::Sequential; }
    // Returns true when a frame was read and false at the end of the data; the error side is left
    // for real failures.
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override {
        // The reader holds two frames, with steps 0 and 1. At the end it returns before touching
        // the caller's frame.
        if (next_ == 2) return false;
        // The caller may reuse one frame object, so it is reset first; otherwise optional fields
        // from an earlier frame would remain.
        frame = Timestep{};
        frame.positions = {{1.0f, 2.0f, 3.0f}};
        frame.step = next_++;
        return true;
    }
    // The byte limit is ignored, as the single-atom frame is all this reader produces.
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t) override {
        return read_next(frame);
    }
    // Reports success without moving. The refusal in the test below therefore has to come from the
    // base rewind looking at random_access, not from a failing seek.
    std::expected<void, TrajectoryError> seek(std::uint64_t) override { return {}; }

private:
    std::int64_t next_ = 0;
};

TEST(TrajectoryReader, SequentialReaderRefusesRewindAndSharesNoIndex) {
    BoxedReader reader = std::make_unique<ForwardOnly>();
    Timestep frame;
    // value() throws if the read failed, so an error cannot be mistaken for the end of the data.
    ASSERT_TRUE(reader->read_next(frame).value());
    const auto rewound = reader->rewind();
    ASSERT_FALSE(rewound);
    EXPECT_EQ(rewound.error().message(), "trajectory source does not support random access");
    EXPECT_EQ(rewound.error().code(), 6103);
    // The refusal left the reader where it was.
    ASSERT_TRUE(reader->read_next(frame).value());
    // Step 1 is the second frame. Had the position been reset, step 0 would have come back.
    EXPECT_EQ(frame.step, 1);
    EXPECT_FALSE(reader->read_next(frame).value());

    EXPECT_FALSE(reader->share_index());
    // The index itself is valid, so the refusal by adopt_index comes from the reader's default
    // behaviour and not from bad input.
    const auto index = FrameIndex::create(kXtcTag, 1, 100, 0, {0, 40});
    ASSERT_TRUE(index);
    EXPECT_FALSE(reader->adopt_index(*index));
    EXPECT_EQ(reader->units().length, "angstrom");
    EXPECT_EQ(reader->units().force, "kilojoule_per_mole_angstrom");
}

}  // namespace
}  // namespace korvalin::traj
