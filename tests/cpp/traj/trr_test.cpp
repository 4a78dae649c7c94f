/*
 * Builds TRR files from frame specs and reads them two ways: parse_trr takes the whole buffer, and
 * TrrReader streams from a file on disk. For files of one atom count both have to give the same
 * frames and time steps. A damaged frame is an error that names the frame and its byte offset,
 * while a file that merely ends early yields its whole frames and one finding. A reader opens in
 * Scan mode with an unknown frame count; a seek or an adopted index supplies the count. Memory
 * limits are tested at the exact value where refusal turns into success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "traj/trr/trr.hpp"
#include "traj/trr/trr_reader.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::stream_all;
using testing::TempDir;
using testing::TrrFrameSpec;

// Far above what these small files need, so the limit plays a part only in tests that pass their
// own.
constexpr std::uint64_t kTrrRoomy = 100'000'000;

std::vector<double> ramp(std::size_t atoms, double base) {
    std::vector<double> out;
    for (std::size_t k = 0; k < 3 * atoms; ++k) out.push_back(base + 0.01 * static_cast<double>(k));
    return out;
}

// Each block starts from a value that depends on the time, so frames taken out of order compare
// unequal. The box is a cube of 5 nm, which the tests expect as 50 in the cell.
TrrFrameSpec frame_spec(std::size_t atoms, double time, std::int32_t step = 0, bool velocities = false,
                        bool forces = false, bool dbl = false) {
    TrrFrameSpec s;
    s.double_precision = dbl;
    s.time = time;
    s.step = step;
    s.x = ramp(atoms, time);
    if (velocities) s.v = ramp(atoms, -time);
    if (forces) s.f = ramp(atoms, 100.0 + time);
    s.box = std::array<double, 9>{5, 0, 0, 0, 5, 0, 0, 0, 5};
    return s;
}

// The ASSERT macros need a void function, so a failed open throws instead, and gtest reports the
// exception as a test failure.
TrrReader open_trr(const std::string& path, std::uint64_t limit = kTrrRoomy) {
    auto reader = TrrReader::open_with_memory_limit(path, limit);
    if (!reader) throw std::runtime_error(reader.error().message());
    return std::move(*reader);
}

TEST(TrrParse, UnitsCellsAndSteps) {
    // Positions come out times 10 and forces times 0.1, so a coordinate of 1.0 reads as 10 and a
    // force of 10 reads as 1.
    TrrFrameSpec one = frame_spec(2, 0.0, -5, true, true);
    one.x = {0.1, 0.2, 0.3, 1.0, 1.0, 1.0};
    one.f = {10, 10, 10, -20, 0, 0.5};
    TrrFrameSpec two = frame_spec(2, 2.0, 40, false, false, true);
    two.box.reset();
    auto parsed = parse_trr(testing::trr_file({one, two}));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    ASSERT_EQ(parsed->frames.size(), 2u);
    const Timestep& a = parsed->frames[0];
    EXPECT_EQ(a.positions[1], (Vec3f{10.0f, 10.0f, 10.0f}));
    EXPECT_EQ(a.positions[0][0], 0.1f * 10.0f);
    ASSERT_TRUE(a.forces.has_value());
    EXPECT_EQ((*a.forces)[0], (Vec3f{1.0f, 1.0f, 1.0f}));
    ASSERT_TRUE(a.velocities.has_value());
    ASSERT_TRUE(a.cell.has_value());
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR((*a.cell)[k], (Cell{50, 50, 50, 90, 90, 90})[k], 1e-12);
    // Frames are numbered from 0 in the order read; the file's own step numbers, here -5 and 40,
    // go to parsed->steps.
    EXPECT_EQ(a.step, 0);
    EXPECT_EQ(a.time, 0.0);
    EXPECT_EQ(a.dt, 2.0);  // frame 0 takes frame 1's dt
    const Timestep& b = parsed->frames[1];
    EXPECT_EQ(b.step, 1);
    EXPECT_EQ(b.dt, 2.0);
    EXPECT_FALSE(b.cell || b.velocities || b.forces);
    EXPECT_EQ(parsed->steps, (std::vector<std::int32_t>{-5, 40}));
    EXPECT_EQ(parsed->precisions, (std::vector<TrrPrecision>{TrrPrecision::Single, TrrPrecision::Double}));

    auto single = parse_trr(testing::trr_file({one}));
    ASSERT_TRUE(single.has_value());
    // With one frame there is no neighbour to take a time difference from.
    EXPECT_EQ(single->frames[0].dt, std::nullopt);
    auto empty = parse_trr({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->frames.empty());
    // parse_trr accepts frames of different atom counts.
    auto mixed = parse_trr(testing::trr_file({frame_spec(2, 0.0), frame_spec(3, 1.0)}));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->frames[1].positions.size(), 3u);
}

TEST(TrrParse, Faults) {
    // The fault goes into the second frame, behind an intact one, so each error has to carry frame
    // 1 and an offset that is not 0.
    const auto with = [](auto change) {
        TrrFrameSpec s = frame_spec(3, 1.0);
        change(s);
        return testing::trr_file({frame_spec(3, 0.0), s});
    };
    const std::vector<std::uint8_t> good = testing::trr_file({frame_spec(3, 0.0), frame_spec(3, 1.0)});
    // A file of the first frame alone is as long as the offset at which the second begins.
    const std::uint64_t second = testing::trr_file({frame_spec(3, 0.0)}).size();
    std::vector<std::uint8_t> stray = good;
    stray.push_back(0);
    stray.push_back(7);
    std::vector<std::uint8_t> cut = good;
    cut.resize(cut.size() - 5);
    std::vector<std::uint8_t> header_cut = good;
    header_cut.resize(second + 30);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // The changed frame has 3 atoms, so its positions take 3 * 3 * 4 = 36 bytes in single
    // precision; the negative size is that figure with its sign turned. In the velocity case
    // ramp(2, 0) supplies 6 values where 9 belong.
    const std::vector<Case> cases = {
        {"magic 1994", with([](TrrFrameSpec& s) { s.magic = 1994; }), "invalid TRR header"},
        {"second word 12", with([](TrrFrameSpec& s) { s.version_word = 12; }), "invalid TRR header"},
        {"version string", with([](TrrFrameSpec& s) { s.version = "GMX_trn_fil"; }), "invalid TRR header"},
        {"natoms 0", with([](TrrFrameSpec& s) { s.natoms = 0; }), "inconsistent TRR block sizes"},
        {"negative size", with([](TrrFrameSpec& s) { s.x_size = -36; }), "inconsistent TRR block sizes"},
        {"velocities of the wrong size", with([](TrrFrameSpec& s) { s.v = ramp(2, 0); }),
         "inconsistent TRR block sizes"},
        {"NaN time", with([](TrrFrameSpec& s) { s.time = nan; }), "invalid numeric value in TRR frame"},
        {"infinite lambda", with([](TrrFrameSpec& s) { s.lambda = INFINITY; }), "invalid numeric value in TRR frame"},
        {"a double beyond the float range", with([](TrrFrameSpec& s) {
             // 1e300 needs a double-precision frame to reach the file as a finite number. It is
             // refused because positions are returned as floats.
             s.double_precision = true;
             s.x[4] = 1e300;
         }),
         "invalid numeric value in TRR frame"},
        {"a box too long for its angles", with([](TrrFrameSpec& s) {
             // 1e307 itself fits a double, but its square does not, so the squared length of this
             // vector overflows.
             s.double_precision = true;
             s.box = std::array<double, 9>{1e307, 1e307, 0, 0, 5, 0, 0, 0, 5};
         }),
         "invalid numeric value in TRR frame"},
        {"a box with a zero vector",
         with([](TrrFrameSpec& s) { s.box = std::array<double, 9>{5, 0, 0, 0, 0, 0, 0, 0, 5}; }),
         "invalid numeric value in TRR frame"},
        {"a frame of no vector blocks", with([](TrrFrameSpec& s) {
             // With positions, velocities and forces all absent the frame is refused. Velocities
             // or forces alone are enough, as FramesWithoutPositions shows.
             s.natoms = 3;
             s.x_size = 0;
             s.x.clear();
         }),
         "inconsistent TRR block sizes"},
    };
    // Each fault is in the second frame, which the error names.
    for (const Case& c : cases) {
        auto parsed = parse_trr(c.bytes);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error().message(), c.message + " in frame 1 at byte " + std::to_string(second)) << c.name;
    }

    // A file that ends inside its last frame, or after stray bytes, is no
    // error: the whole frames and a finding with their count and where the
    // rest begins.
    struct Early {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t rest_at;
        std::size_t frames;
    };
    // The expected offset is where the last whole frame ends: after both frames for the stray
    // bytes, after the first when the second is cut.
    const std::vector<Early> early = {
        {"two stray trailing bytes", stray, good.size(), 2},
        {"last frame cut short", cut, second, 1},
        {"header cut short", header_cut, second, 1},
    };
    for (const Early& c : early) {
        auto parsed = parse_trr(c.bytes);
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
        EXPECT_EQ(parsed->frames.size(), c.frames) << c.name;
        ASSERT_EQ(parsed->findings.size(), 1u) << c.name;
        EXPECT_EQ(parsed->findings[0].context_value("offset"), std::to_string(c.rest_at)) << c.name;
        EXPECT_EQ(parsed->findings[0].context_value("frames"), std::to_string(c.frames)) << c.name;
    }
}

// Frames of velocities or forces alone (a run whose nstvout or nstfout is not
// its nstxout): the frames with positions are read, numbered among
// themselves, with their own steps and times, whole and streamed.
TEST(TrrParse, FramesWithoutPositions) {
    const auto only = [](double time, int step, bool velocities) {
        TrrFrameSpec s = frame_spec(3, time, step);
        s.natoms = 3;
        s.x_size = 0;
        s.x.clear();
        (velocities ? s.v : s.f) = ramp(3, 7);
        return s;
    };
    // The frames with positions are the second and the fourth, at times 1 and 3; the other three
    // carry velocities or forces alone.
    const std::vector<TrrFrameSpec> specs = {only(0.0, 0, true), frame_spec(3, 1.0, 10, true), only(2.0, 20, false),
                                             frame_spec(3, 3.0, 30), only(4.0, 40, true)};
    const std::vector<std::uint8_t> bytes = testing::trr_file(specs);
    auto whole = parse_trr(bytes);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    ASSERT_EQ(whole->frames.size(), 2u);
    EXPECT_EQ(whole->steps, (std::vector<std::int32_t>{10, 30}));
    EXPECT_EQ(whole->frames[0].time, 1.0);
    EXPECT_EQ(whole->frames[1].step, 1);
    // The difference is 3.0 - 1.0: the force frame at time 2.0 between them does not count.
    EXPECT_EQ(whole->frames[0].dt, 2.0);
    ASSERT_EQ(whole->findings.size(), 1u);
    // Here "frames" is the number passed over, 3 of 5, and not the number read.
    EXPECT_EQ(whole->findings[0].context_value("frames"), "3");

    TempDir dir;
    const std::string path = dir.write("mixed.trr", bytes);
    TrrReader streamed = open_trr(path);
    Timestep frame;
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(streamed.read_next(frame), true);
        EXPECT_EQ(frame.positions, whole->frames[k].positions);
        EXPECT_EQ(frame.time, whole->frames[k].time);
        EXPECT_EQ(frame.dt, whole->frames[k].dt);
        EXPECT_EQ(frame.step, static_cast<std::int64_t>(k));
    }
    EXPECT_EQ(streamed.read_next(frame), false);
    EXPECT_EQ(streamed.findings().size(), 1u);

    // The index holds the frames with positions only; seeking lands on them.
    TrrReader indexed = open_trr(path);
    ASSERT_TRUE(indexed.seek(1).has_value());
    EXPECT_EQ(indexed.n_frames(), 2u);
    ASSERT_EQ(indexed.read_next(frame), true);
    EXPECT_EQ(frame.time, 3.0);
    // Frame 1 is the fourth frame of the file. Its dt is 3.0 - 1.0 even though this reader has
    // never returned frame 0.
    EXPECT_EQ(frame.dt, 2.0);
    EXPECT_EQ(indexed.read_next(frame), false);
    ASSERT_EQ(indexed.findings().size(), 1u);
    EXPECT_EQ(indexed.findings()[0].context_value("frames"), "3");
}

TEST(TrrReader, FilesThatEndEarlyAndDamagedFrames) {
    TempDir dir;
    std::vector<TrrFrameSpec> specs;
    for (int k = 0; k < 4; ++k) specs.push_back(frame_spec(5, 1.0 * k));
    std::vector<std::uint8_t> bytes = testing::trr_file(specs);
    // The four frames have the same blocks and atom count, hence the same size, so frame k starts
    // at k * frame_bytes.
    const std::uint64_t frame_bytes = bytes.size() / 4;
    bytes.resize(bytes.size() - 7);
    // The last frame cut short; or, after three whole frames, a frame of
    // velocities alone for another atom count, cut short (passed over by the
    // read in order whatever its atom count, so by the index too).
    std::vector<std::uint8_t> other_atoms = testing::trr_file(std::vector(specs.begin(), specs.begin() + 3));
    TrrFrameSpec velocities_only = frame_spec(9, 3.0, 3, true);
    velocities_only.x.clear();
    velocities_only.natoms = 9;
    testing::Bytes tail;
    testing::append_trr_frame(tail, velocities_only);
    other_atoms.insert(other_atoms.end(), tail.data().begin(), tail.data().end() - 7);
    for (const std::string& cut : {dir.write("cut.trr", bytes), dir.write("cut_other_atoms.trr", other_atoms)}) {
        // Each file is read once in order and once after seek(0), which brings in the index but
        // starts at the same frame. Both ways have to give 3 frames and report the same offset.
        for (bool indexed : {false, true}) {
            TrrReader reader = open_trr(cut);
            if (indexed) {
                ASSERT_TRUE(reader.seek(0).has_value()) << cut;
                EXPECT_EQ(reader.n_frames(), 3u);
            }
            Timestep frame;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(reader.read_next(frame), true) << cut << indexed;
            EXPECT_EQ(reader.read_next(frame), false) << cut << indexed;
            ASSERT_EQ(reader.findings().size(), 1u) << cut << indexed;
            EXPECT_EQ(reader.findings()[0].context_value("offset"), std::to_string(3 * frame_bytes)) << cut << indexed;
        }
    }

    // The streamed frames are the parsed ones, time steps included: a first
    // frame whose second is cut short has no time step.
    for (std::size_t whole_frames : {1u, 3u}) {
        std::vector<std::uint8_t> shorter =
            testing::trr_file(std::vector(specs.begin(), specs.begin() + whole_frames + 1));
        // The file holds whole_frames + 1 frames up to here; taking 7 bytes away leaves the last
        // one incomplete.
        shorter.resize(shorter.size() - 7);
        auto parsed = parse_trr(shorter);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_EQ(parsed->frames.size(), whole_frames);
        TrrReader reader = open_trr(dir.write("shorter.trr", shorter));
        EXPECT_EQ(stream_all(reader), parsed->frames) << whole_frames;
    }

    // A damaged header in the middle does not cost the frames before it.
    std::vector<std::uint8_t> damaged = testing::trr_file(specs);
    // The file keeps its full length, so this is damage and not an early end: an error is due, not
    // a finding.
    damaged[2 * frame_bytes + 3] = 7;  // the third frame's magic
    const std::string path = dir.write("damaged.trr", damaged);
    const std::string named =
        "invalid trr trajectory record in frame 2 at byte " + std::to_string(2 * frame_bytes) + ": invalid TRR header";
    testing::expect_frames_before_the_damage([&] { return open_trr(path); }, named);
}

TEST(TrrReader, StreamsWhatTheParseReads) {
    TempDir dir;
    std::vector<TrrFrameSpec> specs;
    // Velocities come in even frames, forces in every third and double precision from frame 7 on.
    // Frame sizes therefore vary, and an offset cannot be worked out as k times one size.
    for (int k = 0; k < 10; ++k) specs.push_back(frame_spec(300, 0.5 * k, 100 * k, k % 2 == 0, k % 3 == 0, k > 6));
    const std::vector<std::uint8_t> bytes = testing::trr_file(specs);
    auto whole = parse_trr(bytes);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    const std::string path = dir.write("stream.trr", bytes);
    TrrReader reader = open_trr(path);
    EXPECT_EQ(reader.random_access(), RandomAccess::Scan);
    EXPECT_EQ(reader.n_frames(), std::nullopt);
    EXPECT_EQ(stream_all(reader), whole->frames);

    // This seek comes after the stream has reached its end; it moves the reader to Indexed mode
    // and so brings the frame count.
    ASSERT_TRUE(reader.seek(4).has_value());
    EXPECT_EQ(reader.random_access(), RandomAccess::Indexed);
    EXPECT_EQ(reader.n_frames(), 10u);
    Timestep frame;
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame, whole->frames[4]);
    EXPECT_EQ(frame.dt, 0.5);
    // A seek to the frame count itself is allowed and means the end; the next read returns false
    // and no error.
    ASSERT_TRUE(reader.seek(10).has_value());
    EXPECT_EQ(reader.read_next(frame), false);
    ASSERT_TRUE(reader.rewind().has_value());
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame, whole->frames[0]);
    // Frame 0 has no predecessor, so its dt comes from frame 1, also when it is read again after a
    // rewind.
    EXPECT_EQ(frame.dt, 0.5);
}

TEST(TrrReader, OpenAndReadFaults) {
    TempDir dir;
    const std::string path = dir.write("x.trr", testing::trr_file({frame_spec(3, 0.0), frame_spec(4, 1.0)}));
    // 8'472 is the smallest limit that opens this file; the error carries the amount needed and
    // then the limit given.
    auto low = TrrReader::open_with_memory_limit(path, 8'471);
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error(), TrajectoryError::storage_limit(8'472, 8'471));
    EXPECT_EQ(TrrReader::open_with_memory_limit(dir.path("none.trr"), 8'472).error(),
              TrajectoryError::io("trr", IoErrorKind::NotFound));
    // An empty file, or one that ends inside its first header: no atoms, no
    // frames (and, for the second, a finding).
    for (const auto& [name, content, findings] :
         {std::tuple{"empty.trr", std::string(), 0u}, std::tuple{"short.trr", std::string(40, 'x'), 1u}}) {
        // Forty bytes of 'x' are no valid header, but the file is too short to hold one, so it
        // opens with a finding and no header error.
        TrrReader empty = open_trr(dir.write(name, content));
        Timestep frame;
        EXPECT_EQ(empty.n_atoms(), 0u) << name;
        EXPECT_EQ(empty.read_next(frame), false) << name;
        EXPECT_EQ(empty.findings().size(), findings) << name;
    }

    // A later frame with another atom count.
    TrrReader reader = open_trr(path);
    Timestep frame;
    ASSERT_EQ(reader.read_next(frame), true);
    // The first frame fixes the atom count for the reader, whereas parse_trr takes a file of mixed
    // counts.
    EXPECT_EQ(reader.read_next(frame).error().message(),
              "invalid trr trajectory record in frame 1 at byte " +
                  std::to_string(testing::trr_file({frame_spec(3, 0.0)}).size()) +
                  ": the frame has 4 atoms; the first frame has 3");
}

TEST(TrrReader, FrameMemoryLimit) {
    TempDir dir;
    const std::string path = dir.write("big.trr", testing::trr_file({frame_spec(1000, 0.0, 0, true)}));
    TrrReader reader = open_trr(path);
    Timestep fresh;
    auto refused = reader.read_next_bounded(fresh, 32'663);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), TrajectoryError::storage_limit(32'664, 32'663));
    // The refused read keeps the header pending and does not move past the frame, so the same
    // frame can be read with a higher bound. The bound belongs to that call alone: the reader's
    // own limit stays as it was.
    EXPECT_TRUE(reader.header_pending());
    EXPECT_EQ(reader.memory_limit(), kTrrRoomy);
    ASSERT_EQ(reader.read_next_bounded(fresh, 32'664), true);
    EXPECT_EQ(fresh.positions.size(), 1000u);
    EXPECT_EQ(fresh.velocities->size(), 1000u);
}

TEST(TrrReader, IndexSharing) {
    TempDir dir;
    std::vector<TrrFrameSpec> specs;
    for (int k = 0; k < 40; ++k) specs.push_back(frame_spec(4, 1.0 * k));
    const std::string path = dir.write("a.trr", testing::trr_file(specs));
    TrrReader first = open_trr(path);
    auto index = first.share_index();
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->format(), kTrrTag);
    EXPECT_EQ(index->n_frames(), 40u);

    TrrReader second = open_trr(path);
    ASSERT_TRUE(second.adopt_index(*index));
    EXPECT_EQ(second.n_frames(), 40u);
    ASSERT_TRUE(second.seek(3).has_value());
    Timestep frame;
    ASSERT_EQ(second.read_next(frame), true);
    EXPECT_EQ(frame.time, 3.0);

    // Same offsets, atom count and stamp as the good index; only the format tag differs.
    auto xtc_tagged = FrameIndex::create(kXtcTag, 4, index->stamp().len, index->stamp().modified_nanos,
                                         std::vector<std::uint64_t>(index->offsets().begin(), index->offsets().end()));
    ASSERT_TRUE(xtc_tagged.has_value());
    TrrReader third = open_trr(path);
    EXPECT_FALSE(third.adopt_index(*xtc_tagged));
    TrrReader tight = open_trr(path, 8'472);
    EXPECT_FALSE(tight.adopt_index(*index));  // 40 offsets and the scan buffer do not fit
    // A refused adoption leaves the reader in Scan mode, as it was opened.
    EXPECT_EQ(tight.random_access(), RandomAccess::Scan);

    const std::string copy = dir.write("b.trr", testing::trr_file(specs));
    // The copy has the same bytes and length, so only its modification time can tell it apart. A
    // gap of three seconds still shows on file systems that keep coarse times.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
    TrrReader rewritten = open_trr(copy);
    EXPECT_FALSE(rewritten.adopt_index(*index));
}

}  // namespace
}  // namespace korvalin::traj
