/*
 * Checks the in-memory trajectory, the frame index, the file stamp and the cell conversion against
 * hand-worked values. Trajectory::from_frames joins the frames into one position list, and
 * stored_frame cuts frame k back out of it by offset. A FrameIndex pairs byte offsets with a
 * FileStamp of length and modification time, and it describes a trajectory only when format tag,
 * atom count and stamp agree. Refused input gives an empty value or a typed error, except that a
 * time outside the stamp's range becomes 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "traj/cell/cell.hpp"
#include "traj/frame_index/frame_index.hpp"
#include "traj/trajectory/trajectory.hpp"

namespace korvalin::traj {
namespace {

// Atom i sits at (base + i, base - i, base * i), so the atoms of a frame differ from one another,
// and so do frames with different bases. With base 5, atom 2 is (7, 3, 10).
Frame frame_of(std::size_t atoms, float base) {
    Frame frame;
    for (std::size_t i = 0; i < atoms; ++i) frame.push_back({base + i, base - i, base * i});
    return frame;
}

TEST(TrajectoryFromFrames, KeepsFramesInOrderInOneList) {
    const Frame first = frame_of(3, 1.0f);
    const Frame second = frame_of(3, 5.0f);
    const auto built = Trajectory::from_frames({first, second});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->n_frames, 2u);
    EXPECT_EQ(built->n_atoms, 3u);
    std::vector<Vec3f> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(built->positions, expected);
    // Exactly 2 frames * 3 atoms are allocated, with no spare room left in the list.
    EXPECT_EQ(built->positions.capacity(), 6u);
    const auto frame1 = stored_frame(*built, 1);
    ASSERT_TRUE(frame1);
    EXPECT_EQ(std::vector<Vec3f>(frame1->begin(), frame1->end()), second);
    EXPECT_FALSE(stored_frame(*built, 2));
}

TEST(TrajectoryFromFrames, EmptyAndZeroAtomFrames) {
    const auto none = Trajectory::from_frames({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->n_frames, 0u);
    EXPECT_EQ(none->n_atoms, 0u);
    EXPECT_TRUE(none->positions.empty());

    // With no atoms the position list is empty whatever the frame count, so n_frames has to be
    // stored and cannot be worked out from the list.
    const auto hollow = Trajectory::from_frames({Frame{}, Frame{}, Frame{}});
    ASSERT_TRUE(hollow);
    EXPECT_EQ(hollow->n_frames, 3u);
    EXPECT_EQ(hollow->n_atoms, 0u);
    EXPECT_TRUE(hollow->positions.empty());
    // Every frame of a 0-atom trajectory is stored, with no positions.
    const auto last = stored_frame(*hollow, 2);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->empty());
}

TEST(TrajectoryFromFrames, FirstFrameOfAnotherSizeFails) {
    const auto built =
        Trajectory::from_frames({frame_of(3, 0.0f), frame_of(3, 1.0f), frame_of(2, 2.0f), frame_of(4, 3.0f)});
    ASSERT_FALSE(built);
    // Frame 3, with 4 atoms, differs from the first frame too, but the error names frame 2, the
    // first that does.
    EXPECT_EQ(built.error(), TrajectoryBuildError::frame_atom_count(2, 3, 2));
    const core::Diagnostic d = built.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(5102));
    EXPECT_EQ(d.message(), "trajectory frame 2 has 2 atoms; expected 3");
}

TEST(StoredFrame, PositionsEndingEarlyOrOverflowingOffsets) {
    // Three frames of 2 atoms need 6 positions and the list holds 5. Frame 1 uses 2 and 3 and is
    // whole; frame 2 would end at 6, so it is refused rather than shortened.
    Trajectory short_list;
    short_list.n_frames = 3;
    short_list.n_atoms = 2;
    short_list.positions.resize(5);
    EXPECT_TRUE(stored_frame(short_list, 1));
    EXPECT_FALSE(stored_frame(short_list, 2));

    Trajectory huge;
    huge.n_frames = std::numeric_limits<std::size_t>::max();
    huge.n_atoms = std::size_t{1} << 62;
    EXPECT_FALSE(stored_frame(huge, 4));  // 4 * 2^62 overflows
    // Wrapped to 64 bits this end would be 0, which even an empty list seems to hold, so comparing
    // the end with the size is not enough.
    EXPECT_FALSE(stored_frame(huge, 3));  // 3 * 2^62 + 2^62 overflows
}

TEST(FrameIndex, OffsetRules) {
    using Offsets = std::vector<std::uint64_t>;
    struct Case {
        Offsets offsets;
        std::uint64_t len;
        bool accepted;
    };
    // Offsets have to rise strictly and stay below the file length: 100 after 100 fails, and so
    // does 300 in a 300-byte file, where no frame can start. The first need not be 0, and an empty
    // list fits even an empty file.
    const Case cases[] = {
        {{0, 100, 250}, 300, true},
        {{}, 0, true},
        {{0}, 1, true},
        {{0, 100, 100}, 300, false},
        {{0, 100, 50}, 300, false},
        {{8, 100, 250}, 300, true},
        {{0, 100, 300}, 300, false},
        {{0}, 0, false},
    };
    for (const Case& c : cases) {
        const auto index = FrameIndex::create(kTrrTag, 7, c.len, 42, c.offsets);
        ASSERT_EQ(index.has_value(), c.accepted) << ::testing::PrintToString(c.offsets) << " len " << c.len;
        if (index) {
            EXPECT_EQ(std::vector<std::uint64_t>(index->offsets().begin(), index->offsets().end()), c.offsets);
            EXPECT_EQ(index->n_frames(), c.offsets.size());
            EXPECT_EQ(index->stamp(), (FileStamp{c.len, 42}));
        } else {
            EXPECT_EQ(index.error().message(), "frame index is malformed");
        }
    }
}

TEST(FrameIndex, CopiesShareOffsetsAndAdoptionNeedsTheSameFile) {
    const auto index = FrameIndex::create(kXtcTag, 12, 300, 1'000, {0, 100, 250});
    ASSERT_TRUE(index);
    const FrameIndex copy = *index;
    EXPECT_EQ(copy.shared_offsets().get(), index->shared_offsets().get());
    EXPECT_EQ(copy.offsets().data(), index->offsets().data());
    // The two owners are index and copy. If shared_offsets() returned its pointer by value, the
    // temporary would raise the count to 3.
    EXPECT_EQ(index->shared_offsets().use_count(), 2);

    EXPECT_TRUE(copy.check_describes(kXtcTag, 12, FileStamp{300, 1'000}));
    // Each tuple changes one of tag, atom count, length and modification time, so a comparison
    // left out of check_describes would show.
    for (const auto& [tag, atoms, stamp] :
         {std::tuple{kTrrTag, 12, FileStamp{300, 1'000}}, std::tuple{kXtcTag, 13, FileStamp{300, 1'000}},
          std::tuple{kXtcTag, 12, FileStamp{301, 1'000}}, std::tuple{kXtcTag, 12, FileStamp{300, 1'001}}}) {
        const auto checked = copy.check_describes(tag, static_cast<std::uint64_t>(atoms), stamp);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), "frame index does not describe this trajectory");
    }
    EXPECT_EQ(FrameIndexError::io(IoErrorKind::NotFound).message(), "frame index I/O failed: NotFound");
}

TEST(FileStamp, NanosecondsSinceTheEpoch) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanos;
        std::uint64_t expected;
    };
    // The value is seconds * 10^9 + nanos in unsigned 64 bits, and 0 stands for whatever lies
    // outside that range. The third case is one nanosecond before the epoch.
    const Case cases[] = {
        {1'700'000'000, 123, 1'700'000'000'000'000'123u},
        {0, 0, 0},
        {-1, 999'999'999, 0},                                        // before the epoch
        {18'446'744'073, 709'551'615, 18'446'744'073'709'551'615u},  // the largest that fits
        {18'446'744'073, 709'551'616, 0},                            // one past 64 bits
        {std::numeric_limits<std::int64_t>::max(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileStamp::from_parts(5, c.seconds, c.nanos), (FileStamp{5, c.expected})) << c.seconds;
    }
}

TEST(FileStamp, FileModifiedBefore1970StampsZero) {
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / ("korvalin_stamp_" + std::to_string(::getpid()));
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);

    struct stat status{};
    const timespec recent[2] = {{1'600'000'000, 5}, {1'600'000'000, 5}};
    ASSERT_EQ(::futimens(fd, recent), 0);
    ASSERT_EQ(::fstat(fd, &status), 0);
    const FileStamp stamped = FileStamp::from_metadata(status);
    EXPECT_EQ(stamped.len, 10u);
    // Some file systems keep coarser times; the seconds always survive.
    EXPECT_EQ(stamped.modified_nanos / 1'000'000'000u, 1'600'000'000u);

    const timespec old[2] = {{-86'400, 0}, {-86'400, 0}};
    ASSERT_EQ(::futimens(fd, old), 0);
    ASSERT_EQ(::fstat(fd, &status), 0);
    // Unless the file system really kept a negative time, the 0 expected below would prove
    // nothing. Only the time drops to 0; the length stays 10.
    ASSERT_LT(status.st_mtim.tv_sec, 0);
    EXPECT_EQ(FileStamp::from_metadata(status), (FileStamp{10, 0}));
    ::close(fd);
    std::filesystem::remove(path);
}

TEST(CellFromVectors, LengthsAndAngles) {
    const auto orthogonal = cell_from_vectors({10, 0, 0}, {0, 20, 0}, {0, 0, 30});
    ASSERT_TRUE(orthogonal);
    // Lengths a, b, c come first, then the angles b-c, a-c and a-b.
    EXPECT_EQ(*orthogonal, (Cell{10, 20, 30, 90, 90, 90}));

    // A hexagonal cell: a and b at 120 degrees.
    const double half = 0.5 * 4.0;
    // b is (-2, 3.46, 0), of length 4, and a.b is -8, so the cosine is -8 / 16 = -0.5 and the a-b
    // angle is 120 degrees.
    const auto hexagonal = cell_from_vectors({4, 0, 0}, {-half, half * std::sqrt(3.0), 0}, {0, 0, 7});
    ASSERT_TRUE(hexagonal);
    EXPECT_NEAR((*hexagonal)[1], 4.0, 1e-12);
    EXPECT_NEAR((*hexagonal)[3], 90.0, 1e-12);
    EXPECT_NEAR((*hexagonal)[4], 90.0, 1e-12);
    EXPECT_NEAR((*hexagonal)[5], 120.0, 1e-12);

    // Parallel vectors whose cosine rounds above 1: clamped, the angle is 0, not NaN.
    const auto flat = cell_from_vectors({0.7, 0.7, 0.7}, {2.1, 2.1, 2.1}, {0, 0, 1});
    ASSERT_TRUE(flat);
    EXPECT_EQ((*flat)[5], 0.0);
}

TEST(CellFromVectors, DegenerateVectorsGiveNone) {
    const BoxVector good{10, 0, 0};
    const BoxVector zero{0, 0, 0};
    const BoxVector tiny{1e-17, 0, 0};
    const BoxVector edge{0x1p-52, 0, 0};
    // The next double above 2^-52. A vector of length 2^-52 is refused and this one is accepted,
    // so the limit itself still counts as degenerate.
    const BoxVector past_edge{0x1.0000000000001p-52, 0, 0};
    EXPECT_FALSE(cell_from_vectors(zero, good, good));
    EXPECT_FALSE(cell_from_vectors(good, zero, good));
    EXPECT_FALSE(cell_from_vectors(good, good, tiny));
    EXPECT_FALSE(cell_from_vectors(good, edge, good));
    EXPECT_TRUE(cell_from_vectors(past_edge, {0, 1, 0}, {0, 0, 1}));
    // Values past 64-bit arithmetic give no cell rather than infinite lengths
    // or angles that are not numbers.
    EXPECT_FALSE(cell_from_vectors({3e200, 0, 0}, {0, 1e200, 0}, {0, 0, 1}));
    EXPECT_FALSE(cell_from_vectors({INFINITY, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_FALSE(cell_from_vectors({NAN, 1, 0}, {0, 1, 0}, {0, 0, 1}));
}

}  // namespace
}  // namespace korvalin::traj
