/*
 * Writes XTC files with the fixture, reads them back and compares frames, errors and findings with
 * what was written. The codec tests cover packed coordinates and payloads that must be refused;
 * the reader tests cover opening, reading in order, seeking and the memory limit. A reader starts
 * in Scan mode and becomes Indexed when a seek builds an index or another reader's index is
 * adopted, or Sequential when the index does not fit its limit. Input coordinates are in
 * nanometres and frames hold ten times those values, so expected numbers carry that factor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/formats/xtc/xtc_reader.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::XtcFrameSpec;

// Large enough that the limit plays no part in the tests that are not about memory.
constexpr std::uint64_t kXtcRoomy = 100'000'000;

// The coordinates are a flat x, y, z list, so their number must be a multiple of three. Box,
// precision and magic keep the fixture's defaults unless a test sets them afterwards.
XtcFrameSpec xtc_frame_of(std::vector<float> coords, float time = 0.0f, std::int32_t step = 0) {
    XtcFrameSpec spec;
    spec.coords = std::move(coords);
    spec.time = time;
    spec.step = step;
    return spec;
}

// Throws when opening fails, so use it only where the file must open; tests of refused files call
// open_with_memory_limit themselves and inspect the error.
XtcReader open_xtc(const std::string& path, std::uint64_t limit = kXtcRoomy) {
    auto reader = XtcReader::open_with_memory_limit(path, limit);
    if (!reader) throw std::runtime_error(reader.error().message());
    return std::move(*reader);
}

// Every decoded coordinate lies within half a quantum (plus rounding) of
// what was written.
void expect_near_coords(const Timestep& frame, const std::vector<float>& nm, float precision) {
    // A failed ASSERT leaves only this helper, not the calling test. It has to come first, since
    // the loop indexes nm by the frame's atom count.
    ASSERT_EQ(frame.positions.size() * 3, nm.size());
    for (std::size_t a = 0; a < frame.positions.size(); ++a) {
        for (std::size_t c = 0; c < 3; ++c) {
            const float expected = 10.0f * nm[3 * a + c];
            // At precision 1000 half a quantum is 0.0005 nm, or 0.005 after scaling. The last term
            // grows with the value because float spacing does: at 200,000 it allows about 0.19.
            const float tolerance = 10.0f * (0.5f / precision) + 1e-4f + std::abs(expected) * 0x1p-20f;
            ASSERT_NEAR(frame.positions[a][c], expected, tolerance) << "atom " << a << " axis " << c;
        }
    }
}

TEST(XtcCodec, CompressedFramesRoundTrip) {
    // Each case drives the encoder into another branch of the format; the name is printed on
    // failure, since all cases share one loop.
    struct Case {
        const char* name;
        std::size_t atoms;
        float precision;
        // 1995 is the usual magic; 2023 marks frames whose compressed byte count is stored in 64
        // bits.
        std::int32_t magic;
        bool wiggle;
        float spread;  // extra offset of the last atom on every axis (nm), for wide sizes
    };
    // The spread times the precision sets the integer range per axis. 500 nm gives about 500,000,
    // or 19 bits, so 57 for three axes; 1000 nm gives 20 bits each and 16000 nm gives 24. 20000 nm
    // gives 20,000,000, past 2^24.
    const std::vector<Case> cases = {
        {"water-like clusters use small runs", 1000, 1000.0f, 1995, false, 0.0f},
        {"the small index moves up and down", 301, 1000.0f, 1995, true, 0.0f},
        {"64-bit byte counts", 40, 100.0f, 2023, false, 0.0f},
        {"sizes past 24 bits read each coordinate on its own bits", 30, 1000.0f, 1995, false, 20000.0f},
        // Packed numbers split by the reciprocal estimate (up to 57 bits), by
        // 64-bit division (58 to 64) and by 128-bit division (65 to 72).
        {"packed numbers of 57 bits", 30, 1000.0f, 1995, false, 500.0f},
        {"packed numbers of 60 bits", 30, 1000.0f, 1995, false, 1000.0f},
        {"packed numbers of 72 bits", 30, 1000.0f, 1995, false, 16000.0f},
        {"ten atoms, the smallest compressed frame", 10, 1000.0f, 1995, false, 0.0f},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<XtcFrameSpec> frames;
        for (int k = 0; k < 3; ++k) {
            XtcFrameSpec f =
                xtc_frame_of(testing::cluster_coords(c.atoms, 0.01f * static_cast<float>(k)), 1.5f * k, 10 * k);
            f.precision = c.precision;
            f.magic = c.magic;
            f.wiggle = c.wiggle;
            f.smallidx = 15;
            // Moves just the last atom, whose three values end the list. That widens the range the
            // packed numbers must cover while the other atoms stay clustered.
            for (std::size_t axis = 1; axis <= 3; ++axis) f.coords[f.coords.size() - axis] += c.spread;
            frames.push_back(std::move(f));
        }
        const std::string path = dir.write("roundtrip.xtc", testing::xtc_file(frames));
        XtcReader reader = open_xtc(path);
        // One frame object serves every read of the case, so each read must fully replace what the
        // last one left.
        Timestep frame;
        for (const XtcFrameSpec& written : frames) {
            auto read = reader.read_next_frame(frame);
            ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message();
            // A read has three outcomes: an error, true for a frame, or false for the end. Both
            // layers are checked before the frame is used.
            ASSERT_TRUE(*read) << c.name;
            expect_near_coords(frame, written.coords, c.precision);
            EXPECT_EQ(reader.last_step(), written.step) << c.name;
            EXPECT_EQ(reader.last_precision(), c.precision) << c.name;
        }
        auto end = reader.read_next_frame(frame);
        ASSERT_TRUE(end.has_value()) << c.name;
        EXPECT_FALSE(*end) << c.name;
        // No index was built here; the count is known because reading in order has reached the
        // end.
        EXPECT_EQ(reader.n_frames(), 3u) << c.name;
    }
}

TEST(XtcCodec, BadPayloadsAreInvalidData) {
    XtcParameters p;
    // An ordinary range of 1001 values per axis, so the bounds themselves give no cause for
    // refusal.
    p.minint = {0, 0, 0};
    p.maxint = {1000, 1000, 1000};
    // Room for ten atoms of three values, matching the atom count passed to the decoder.
    std::vector<float> out(30);
    const std::vector<std::uint8_t> bytes(64, 0xA5);
    struct Case {
        const char* name;
        std::int32_t smallidx;
        std::size_t payload;
    };
    for (const Case& c : std::vector<Case>{{"small index 0", 0, 64},
                                           {"small index 73", 73, 64},
                                           {"payload too short for ten atoms", 15, 3},
                                           {"empty payload", 15, 0}}) {
        p.smallidx = c.smallidx;
        // The span cuts the shared 64 bytes to the payload length of the case, down to none at
        // all.
        auto decoded = decode_xtc_coordinates(std::span(bytes.data(), c.payload), 10, p, out);
        EXPECT_FALSE(decoded.has_value()) << c.name;
    }
    // A small run at an index whose table entry is zero would divide by zero.
    p.smallidx = 3;
    // With all bits set, a run flag read from this payload is one.
    std::vector<std::uint8_t> run(64, 0xFF);
    EXPECT_FALSE(decode_xtc_coordinates(run, 10, p, out).has_value());
}

TEST(XtcReader, OpenChecksLimitAndFirstFrame) {
    TempDir dir;
    const std::string big =
        dir.write("big.xtc", testing::xtc_file({xtc_frame_of(testing::cluster_coords(1000, 0.0f))}));
    // The requirement is 192 + 24 x 1000 atoms + 280 + 65,536 = 90,008 bytes. The limit is
    // inclusive: exactly that much opens, one byte less is refused.
    EXPECT_TRUE(XtcReader::open_with_memory_limit(big, 90'008).has_value());
    auto refused = XtcReader::open_with_memory_limit(big, 90'007);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "XTC frame storage requires 90008 bytes, over the 90007 byte limit");

    auto zero = XtcReader::open_with_memory_limit(big, 0);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message(), "invalid XTC memory limit 0; it must be at least one byte");
    // A limit of 0 has its own message in the XTC error; converted, it becomes a storage limit
    // error needing 1 byte with 0 allowed.
    EXPECT_EQ(zero.error().to_trajectory_error(), TrajectoryError::storage_limit(1, 0));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // These headers are laid out by hand: magic, atom count, step, time, 36 bytes for the nine box
    // floats, then the atom count again. Bytes for the coordinates follow where there are atoms,
    // so the files are not refused for being short.
    Bytes zero_atoms;
    zero_atoms.i32(1995).i32(0).i32(0).f32(0.0f).zeros(36).i32(0);
    Bytes bad_magic;
    bad_magic.i32(1996).i32(1).i32(0).f32(0.0f).zeros(36).i32(1).zeros(12);
    Bytes counts_differ;
    counts_differ.i32(1995).i32(2).i32(0).f32(0.0f).zeros(36).i32(3).zeros(24);
    const std::vector<Case> cases = {
        {"first frame of 0 atoms", zero_atoms.data(), "invalid XTC frame in frame 0 at byte 0"},
        {"magic 1996", bad_magic.data(), "inconsistent XTC record in frame 0 at byte 0"},
        {"two different atom counts", counts_differ.data(), "inconsistent XTC record in frame 0 at byte 0"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("bad.xtc", c.bytes);
        auto reader = XtcReader::open_with_memory_limit(path, kXtcRoomy);
        ASSERT_FALSE(reader.has_value()) << c.name;
        // The byte named is the start of the frame, not the field at fault, so it is 0 even for
        // the second atom count.
        EXPECT_EQ(reader.error().message(), c.message) << c.name;
    }
    // An empty file, or one that ends inside its first header: no atoms and no
    // frames (the second with a finding).
    for (const auto& [name, bytes, findings] : {std::tuple{"empty file", std::vector<std::uint8_t>(), 0u},
                                                std::tuple{"header cut short", std::vector<std::uint8_t>(20, 0), 1u}}) {
        // The 20 zero bytes would also be a wrong magic, but a header that is not complete counts
        // as a cut-off end, so opening succeeds.
        XtcReader empty = open_xtc(dir.write("short.xtc", bytes));
        Timestep frame;
        EXPECT_EQ(empty.n_atoms(), 0u) << name;
        EXPECT_EQ(empty.n_frames(), 0u) << name;
        // Comparing the whole result with false also fails on an error, so this checks for a clean
        // end of file.
        EXPECT_EQ(empty.read_next(frame), false) << name;
        EXPECT_EQ(empty.findings().size(), findings) << name;
    }
    EXPECT_EQ(XtcError::invalid_frame().to_trajectory_error().message(), "invalid xtc trajectory record");

    auto missing = XtcReader::open_with_memory_limit(dir.path("missing.xtc"), kXtcRoomy);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_trajectory_error(), TrajectoryError::io("xtc", IoErrorKind::NotFound));
}

TEST(XtcReader, SmallFramesTimesAndCells) {
    TempDir dir;
    std::vector<XtcFrameSpec> frames;
    for (int k = 0; k < 5; ++k) {
        // Frames of nine atoms or fewer are stored as plain floats, so the positions below can be
        // compared exactly. The first x is 1.5 + k nm, which makes each frame recognisable.
        XtcFrameSpec f =
            xtc_frame_of({1.5f, 0.0f, -0.25f, 0.1f, 0.2f, 0.3f, 0, 0, 0, 1, 1, 1, 2, 2, 2}, 2.0f * (k + 1), 100 + k);
        f.coords[0] += static_cast<float>(k);
        f.box = {5, 0, 0, 0, 5, 0, 0, 0, 5};
        frames.push_back(f);
    }
    frames[1].box = {};
    XtcReader reader = open_xtc(dir.write("small.xtc", testing::xtc_file(frames)));
    EXPECT_EQ(reader.n_atoms(), 5u);
    EXPECT_EQ(reader.random_access(), RandomAccess::Scan);
    // Opening reads no further than needed, so the number of frames is unknown until an index is
    // built or the end is reached.
    EXPECT_EQ(reader.n_frames(), std::nullopt);
    EXPECT_EQ(reader.format(), "xtc");
    EXPECT_EQ(reader.units(), kStreamedUnits);

    Timestep frame;
    // Leftovers from another use of the frame: the read must clear velocities and scalars that XTC
    // does not supply.
    frame.velocities.emplace(5);
    frame.scalars["stale"] = 1.0;
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.positions[0], (Vec3f{15.0f, 0.0f, -2.5f}));
    EXPECT_EQ(frame.time, 2.0);
    EXPECT_EQ(frame.dt, std::nullopt);
    // The frame's step is its position, 0; the step written in the file, 100, is available from
    // last_step().
    EXPECT_EQ(frame.step, 0);
    EXPECT_EQ(reader.last_step(), 100);
    EXPECT_EQ(reader.last_precision(), 1000.0f);
    ASSERT_TRUE(frame.cell.has_value());
    EXPECT_EQ(*frame.cell, (Cell{50, 50, 50, 90, 90, 90}));
    EXPECT_FALSE(frame.velocities || frame.forces);
    EXPECT_TRUE(frame.scalars.empty());

    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.time, 4.0);
    EXPECT_EQ(frame.dt, 2.0);
    EXPECT_EQ(frame.cell, std::nullopt);  // an all-zero box

    // The first seek scans the file and builds the index, which also settles the frame count.
    ASSERT_TRUE(reader.seek(3).has_value());
    EXPECT_EQ(reader.random_access(), RandomAccess::Indexed);
    EXPECT_EQ(reader.n_frames(), 5u);
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.step, 3);
    EXPECT_EQ(frame.time, 8.0);
    EXPECT_EQ(frame.dt, 2.0);  // from frame 2's time
    // Frame 3 starts at 1.5 + 3 = 4.5 nm, hence 45.
    EXPECT_EQ(frame.positions[0][0], 45.0f);

    ASSERT_TRUE(reader.seek(0).has_value());
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.step, 0);
    // The first frame has no predecessor, so dt must be unset again and not carry over the 2.0 of
    // the frame read before.
    EXPECT_EQ(frame.dt, std::nullopt);

    // Seeking beyond the last frame is no error; the next read reports the end, and the reader can
    // still be rewound.
    ASSERT_TRUE(reader.seek(7).has_value());  // past the end
    EXPECT_EQ(reader.read_next(frame), false);
    ASSERT_TRUE(reader.rewind().has_value());
    EXPECT_EQ(reader.read_next(frame), true);
}

TEST(XtcReader, BadFramesAndBoxes) {
    TempDir dir;
    const auto with_box = [](std::array<float, 9> box) {
        XtcFrameSpec f = xtc_frame_of({0, 0, 0});
        f.box = box;
        return f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> truncated = testing::xtc_file({xtc_frame_of({0, 0, 0}), xtc_frame_of({1, 1, 1})});
    // Removes the last float of the second frame, leaving its header and the first frame whole.
    truncated.resize(truncated.size() - 4);
    std::vector<std::uint8_t> compressed_cut = testing::xtc_file({xtc_frame_of(testing::cluster_coords(50, 0.0f))});
    compressed_cut.resize(compressed_cut.size() - 8);
    const std::vector<Case> cases = {
        {"a NaN in the box", testing::xtc_file({with_box({1, 0, 0, 0, nan, 0, 0, 0, 1})})},
        {"a zero-length box row", testing::xtc_file({with_box({1, 0, 0, 0, 0, 0, 0, 0, 1})})},
        {"a box past the float range at x10", testing::xtc_file({with_box({3e38f, 0, 0, 0, 1, 0, 0, 0, 1})})},
        {"second frame of another atom count",
         testing::xtc_file({xtc_frame_of({0, 0, 0}), xtc_frame_of({0, 0, 0, 1, 1, 1})})},
        {"an infinite time", testing::xtc_file({xtc_frame_of({0, 0, 0}, std::numeric_limits<float>::infinity())})},
        {"a coordinate that overflows at x10", testing::xtc_file({xtc_frame_of({3e38f, 0, 0})})},
    };
    for (const Case& c : cases) {
        // All these files open; the damage must come out as an error from the read that reaches
        // it.
        XtcReader reader = open_xtc(dir.write("bad.xtc", c.bytes));
        Timestep frame;
        // Starts as true so that the loop runs at least once; it ends at the first error or at the
        // end of the file. The frames counted in good give the number the message must name: 1 for
        // the differing atom count, 0 for the others.
        std::expected<bool, TrajectoryError> read = true;
        std::uint64_t good = 0;
        while (read && *read) {
            read = reader.read_next(frame);
            if (read && *read) ++good;
        }
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_TRUE(read.error().message().starts_with("invalid xtc trajectory record in frame " +
                                                       std::to_string(good) + " at byte "))
            << c.name << ": " << read.error().message();
        EXPECT_EQ(read.error().code(), 1401) << c.name;
    }

    // A last frame the file cuts short: the frames before it, then the end,
    // with a finding, whether read in order or through the index.
    for (const auto& [name, bytes, whole] : {std::tuple{"a last frame cut short", truncated, 1u},
                                             std::tuple{"a compressed frame cut short", compressed_cut, 0u}}) {
        for (bool indexed : {false, true}) {
            XtcReader reader = open_xtc(dir.write("cut.xtc", bytes));
            if (indexed) {
                // Seeking to 0 builds the index without skipping anything, and the index counts
                // only the whole frames.
                ASSERT_TRUE(reader.seek(0).has_value()) << name;
                EXPECT_EQ(reader.n_frames(), whole) << name;
            }
            Timestep frame;
            for (std::uint64_t k = 0; k < whole; ++k) ASSERT_EQ(reader.read_next(frame), true) << name;
            EXPECT_EQ(reader.read_next(frame), false) << name;
            EXPECT_EQ(reader.n_frames(), whole) << name;
            // Still one finding on the indexed path, where both the scan and the later read meet
            // the cut.
            ASSERT_EQ(reader.findings().size(), 1u) << name;
            EXPECT_EQ(reader.findings()[0].context_value("frames"), std::to_string(whole)) << name;
        }
    }
}

// A damaged header in the middle does not cost the frames before it.
TEST(XtcReader, DamagedHeaderKeepsTheFramesBeforeIt) {
    TempDir dir;
    std::vector<XtcFrameSpec> frames;
    for (int k = 0; k < 4; ++k) frames.push_back(xtc_frame_of(testing::cluster_coords(30, 0.02f * k), 1.0f * k));
    std::vector<std::uint8_t> bytes = testing::xtc_file(frames);
    // A file of the first two frames is as long as the offset at which the third begins.
    const std::uint64_t third = testing::xtc_file({frames[0], frames[1]}).size();
    // XDR is big-endian, so byte 3 is the low byte of the magic: 1995 is 0x07CB and becomes
    // 0x0734, or 1844.
    bytes[third + 3] ^= 0xff;  // the third frame's magic
    const std::string path = dir.write("damaged.xtc", bytes);
    const std::string named =
        "invalid xtc trajectory record in frame 2 at byte " + std::to_string(third) + ": inconsistent XTC record";
    // Passes a way to open the file rather than a reader, so the helper can start from a fresh
    // one.
    testing::expect_frames_before_the_damage([&] { return open_xtc(path); }, named);
}

TEST(XtcReader, MemoryLimits) {
    TempDir dir;
    std::vector<XtcFrameSpec> frames;
    for (int k = 0; k < 40; ++k) frames.push_back(xtc_frame_of(testing::cluster_coords(200, 0.01f * k), 1.0f * k));
    const std::string path = dir.write("mem.xtc", testing::xtc_file(frames));

    // A read refused for memory leaves the reader at that frame.
    XtcReader reader = open_xtc(path);
    testing::expect_bounded_refusal_then_first_frame(reader);
    EXPECT_EQ(reader.memory_limit(), kXtcRoomy);
    Timestep frame;

    // An index that does not fit makes the reader Sequential for good.
    const std::uint64_t open_floor = 192 + 24 * 200 + 280 + 65'536;
    const std::uint64_t frame_bytes = std::filesystem::file_size(path) / 40;
    // Allows for opening with 200 atoms, one average frame and 80 bytes more, which is too little
    // for an index of 40 frames.
    XtcReader tight = open_xtc(path, open_floor + frame_bytes + 8 * 10);
    ASSERT_EQ(tight.read_next(frame), true);
    auto seek = tight.seek(5);
    ASSERT_FALSE(seek.has_value());
    EXPECT_EQ(seek.error().kind, TrajectoryError::Kind::StorageLimit);
    EXPECT_EQ(tight.random_access(), RandomAccess::Sequential);
    EXPECT_EQ(tight.seek(0).error().message(), "trajectory source does not support random access");
    EXPECT_EQ(tight.rewind().error().message(), "trajectory source does not support random access");
    EXPECT_FALSE(tight.share_index().has_value());
    // The failed seek has not moved the reader: frame 0 was read before it, so this is frame 1.
    ASSERT_EQ(tight.read_next(frame), true);  // still reads on in order
    EXPECT_EQ(frame.step, 1);
}

TEST(XtcReader, IndexSharing) {
    TempDir dir;
    std::vector<XtcFrameSpec> frames;
    for (int k = 0; k < 6; ++k) frames.push_back(xtc_frame_of(testing::cluster_coords(30, 0.02f * k), 0.5f * k));
    const std::string path = dir.write("shared.xtc", testing::xtc_file(frames));
    XtcReader first = open_xtc(path);
    // Sharing builds the index if there is none yet, so no seek is needed first.
    auto index = first.share_index();
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->n_frames(), 6u);
    EXPECT_EQ(index->format(), kXtcTag);

    XtcReader second = open_xtc(path);
    ASSERT_TRUE(second.adopt_index(*index));
    // Adopting replaces the scan: the second reader can seek and knows the frame count without
    // having read through the file.
    EXPECT_EQ(second.random_access(), RandomAccess::Indexed);
    EXPECT_EQ(second.n_frames(), 6u);
    ASSERT_TRUE(second.seek(4).has_value());
    Timestep a;
    Timestep b;
    ASSERT_EQ(second.read_next(a), true);
    ASSERT_TRUE(first.seek(4).has_value());
    ASSERT_EQ(first.read_next(b), true);
    // Equality covers dt as well, which at frame 4 comes from frame 3: 2.0 - 1.5 = 0.5.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.dt, 0.5);

    // The file rewritten: the stamp differs, the index is refused.
    const std::string copy = dir.write("other.xtc", testing::xtc_file(frames));
    // The copy has the same bytes and size, so the modification time is what sets it apart. It is
    // moved by hand because two files written in quick succession could share a time.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    XtcReader third = open_xtc(copy);
    EXPECT_FALSE(third.adopt_index(*index));
    // A refused index leaves the reader as it was, still able to build its own. adopt_index only
    // says no; adopt_frame_index gives the reason.
    EXPECT_EQ(third.random_access(), RandomAccess::Scan);
    EXPECT_EQ(third.adopt_frame_index(*index).error().message(),
              "XTC frame index rejected: frame index does not describe this trajectory");
}

}  // namespace
}  // namespace korvalin::traj
