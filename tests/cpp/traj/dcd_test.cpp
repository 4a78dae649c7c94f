/*
 * Builds DCD files in memory from a DcdSpec, changes or cuts their bytes where a fault is wanted,
 * and decodes them by two routes: parse_dcd on the whole byte vector and DcdReader on a file in a
 * temporary directory. The header, cell and fixed-atom rules are checked mainly through the
 * whole-file parse, whose result then serves as the reference for the streaming reader. Reader
 * tests add what only a stream has: seeking, the end of the file, caller-owned storage and a
 * memory limit. The interleaving of the three coordinate axes is also tested by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "traj/cell/cell.hpp"
#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/formats/dcd/dcd_reader.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::Bytes;
using testing::DcdSpec;
using testing::stream_all;
using testing::TempDir;

// Default memory limit for open(), large enough that the small files here never reach it. Tests of
// the limit pass their own value.
constexpr std::uint64_t kRoomy = 100'000'000;

// A file of `frames` frames of `atoms` atoms, with cells when asked.
DcdSpec plain_spec(std::int32_t atoms, std::size_t frames, bool cells = false) {
    DcdSpec s;
    s.natoms = atoms;
    s.unit_cell = cells;
    for (std::size_t k = 0; k < frames; ++k) {
        s.frames.push_back(testing::dcd_axes(atoms, k));
        // Slots 0, 2 and 5 hold the box lengths and the zeros between them are cosines, meaning
        // right angles. The first length grows with the frame, so a cell attached to the wrong
        // frame shows up: frame 2 must give 12.
        s.cells.push_back({10.0 + static_cast<double>(k), 0.0, 20.0, 0.0, 0.0, 30.0});
    }
    return s;
}

// Atoms 2 and 4 (1-based) move; the others are fixed.
DcdSpec fixed_spec(std::size_t frames) {
    DcdSpec s;
    s.natoms = 5;
    s.namnf = 3;
    // Listed out of ascending order on purpose of the check: the first value in a later record
    // belongs to atom 4, so a decoder that assumed sorted atoms would swap the two.
    s.free_atoms = {4, 2};
    for (std::size_t k = 0; k < frames; ++k) {
        // Frame 0 stores all five atoms, since the fixed ones appear nowhere else; later frames
        // store the two free atoms only.
        s.frames.push_back(k == 0 ? testing::dcd_axes(5, 0) : testing::dcd_axes(5, k, &s.free_atoms));
    }
    return s;
}

// Throws on a refused file, so an unexpected error fails the calling test with its message instead
// of dereferencing a result that holds no trajectory.
DcdTrajectory parse(const std::vector<std::uint8_t>& bytes) {
    auto parsed = parse_dcd(bytes);
    if (!parsed) throw std::runtime_error(parsed.error().message());
    return std::move(*parsed);
}

// Same contract as parse(), with the reader moved out to the caller.
DcdReader open(const std::string& path, std::uint64_t limit = kRoomy) {
    auto reader = DcdReader::open_with_memory_limit(path, limit);
    if (!reader) throw std::runtime_error(reader.error().message());
    return std::move(*reader);
}

TEST(DcdParse, ByteOrdersGiveTheSameFrames) {
    DcdSpec little = plain_spec(4, 3, true);
    little.istart = 100;
    little.nsavc = 10;
    little.delta = 2.0;
    // The explicit length 12 keeps the NUL inside the string, where a plain literal would stop at
    // "second". The three spaces must be trimmed on reading while the inner NUL survives.
    little.titles = {"first title", std::string("second\0title", 12) + "   "};
    DcdSpec big = little;
    big.big_endian = true;
    const DcdTrajectory a = parse(testing::dcd_file(little));
    const DcdTrajectory b = parse(testing::dcd_file(big));
    EXPECT_FALSE(a.header.swapped);
    EXPECT_TRUE(b.header.swapped);
    EXPECT_EQ(a.frames, b.frames);
    // Header equality includes the swapped flag, the one field that must differ, so it is cleared
    // in a copy before comparing.
    DcdHeader unswapped = b.header;
    unswapped.swapped = false;
    EXPECT_EQ(a.header, unswapped);

    EXPECT_EQ(a.header.titles, (std::vector<std::string>{"first title", std::string("second\0title", 12)}));
    EXPECT_EQ(a.header.frame_count, 3u);
    EXPECT_EQ(a.header.atom_count, 4u);
    EXPECT_TRUE(a.header.charmm && a.header.has_unit_cell && !a.header.has_fourth_dimension);
    ASSERT_EQ(a.frames.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(a.frames[k].step, static_cast<std::int64_t>(k));
        // The step is the frame's index, but the time also counts the starting step and the save
        // interval: frame 2 gives (10 * 2 + 100) * 2.0 * 0.04888821, about 11.733. The interval
        // between frames leaves the start out.
        EXPECT_DOUBLE_EQ(*a.frames[k].time, (10.0 * k + 100.0) * 2.0 * 0.04888821);
        EXPECT_DOUBLE_EQ(*a.frames[k].dt, 10 * 2.0 * 0.04888821);
        EXPECT_EQ(a.frames[k].positions[3], (Vec3f{10.0f * k + 3.0f, -3.0f, 1.5f + k}));
    }
    EXPECT_EQ(a.frames[2].cell, (Cell{12, 20, 30, 90, 90, 90}));
}

TEST(DcdParse, HeaderFaults) {
    // Each case starts from a valid file of three atoms and one frame and changes only what it
    // names, so the expected error can be traced to that change.
    const auto header_with = [](auto change) {
        DcdSpec s = plain_spec(3, 1);
        change(s);
        return testing::dcd_file(s);
    };
    std::vector<std::uint8_t> marker64 = {84, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> good = testing::dcd_file(plain_spec(3, 1));
    // Replaces the 4-byte opening marker with an 8-byte one and keeps the rest. The opening then
    // looks like a 64-bit record, but the header still closes with a 4-byte marker.
    marker64.insert(marker64.end(), good.begin() + 4, good.end());
    std::vector<std::uint8_t> not_cord = good;
    // Byte 4 is the first after the opening marker, the C of "CORD". The marker itself stays
    // correct, so the message shows 54 00 00 00 followed by the altered word.
    not_cord[4] = 'X';
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        DcdError expected;
    };
    const std::vector<Case> cases = {
        {"fewer than 4 bytes", {84, 0, 0}, DcdError::header_marker()},
        {"first length not 84",
         {85, 0, 0, 0},
         DcdError::header_marker("the bytes 55 00 00 00, not a 4- or 8-byte marker of 84 followed by \"CORD\"")},
        {"64-bit opening marker alone", marker64,
         DcdError::header_marker("an 8-byte marker of 84 whose header record is not closed by the same marker")},
        {"no CORD", not_cord,
         DcdError::header_marker(
             "the bytes 54 00 00 00 58 4f 52 44, not a 4- or 8-byte marker of 84 followed by \"CORD\"")},
        {"NSAVC 0", header_with([](DcdSpec& s) { s.nsavc = 0; }), DcdError::header_controls()},
        {"negative NSET", header_with([](DcdSpec& s) { s.nset = -2; }), DcdError::header_controls()},
        {"negative NAMNF", header_with([](DcdSpec& s) { s.namnf = -1; }), DcdError::header_controls()},
        {"DELTA 0", header_with([](DcdSpec& s) { s.delta = 0.0; }), DcdError::header_controls()},
        {"negative DELTA", header_with([](DcdSpec& s) { s.delta = -1.0; }), DcdError::header_controls()},
        {"infinite DELTA (X-PLOR, 64-bit)", header_with([](DcdSpec& s) {
             // Clearing the CHARMM flag makes DELTA a 64-bit value, so this covers the check on
             // that separate path.
             s.charmm = false;
             s.delta = std::numeric_limits<double>::infinity();
         }),
         DcdError::header_controls()},
        {"0 atoms", header_with([](DcdSpec& s) { s.natoms = 0; }), DcdError::header_controls()},
        {"more fixed than atoms", header_with([](DcdSpec& s) {
             // Four fixed atoms out of three would leave a free count of -1.
             s.namnf = 4;
             s.free_atoms = {};
         }),
         DcdError::header_controls()},
        {"free atom 0", header_with([](DcdSpec& s) {
             // One fixed atom of three leaves two free, so the list has the right length and only
             // the index is at fault. Indices are 1-based, from 1 to 3 here.
             s.namnf = 1;
             s.free_atoms = {0, 1};
         }),
         DcdError::free_atom_index()},
        {"free atom above N", header_with([](DcdSpec& s) {
             s.namnf = 1;
             s.free_atoms = {1, 4};
         }),
         DcdError::free_atom_index()},
        {"free atom repeated", header_with([](DcdSpec& s) {
             s.namnf = 1;
             s.free_atoms = {2, 2};
         }),
         DcdError::free_atom_index()},
        {"free list of the wrong length", header_with([](DcdSpec& s) {
             // Two free atoms are expected but one is listed, so the record's length is refused
             // before its contents matter.
             s.namnf = 1;
             s.free_atoms = {1};
         }),
         DcdError::coordinate_length()},
    };
    for (const Case& c : cases) {
        auto parsed = parse_dcd(c.bytes);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error(), c.expected) << c.name << ": " << parsed.error().message();
    }
}

TEST(DcdParse, FrameCountAndFilesThatEndEarly) {
    DcdSpec s = fixed_spec(3);
    // An NSET of 0 must not hide frames: the count comes from the bytes that follow the header,
    // and a count that fills the file exactly leaves no finding.
    s.nset = 0;
    const std::vector<std::uint8_t> exact = testing::dcd_file(s);
    const DcdTrajectory whole = parse(exact);
    EXPECT_EQ(whole.frames.size(), 3u);
    EXPECT_TRUE(whole.findings.empty());

    // Nothing after the header: no frames whatever NSET says; an empty file
    // is an empty trajectory too.
    DcdSpec empty = plain_spec(3, 0);
    empty.nset = 7;
    EXPECT_TRUE(parse(testing::dcd_file(empty)).frames.empty());
    EXPECT_TRUE(parse({}).frames.empty());

    // Bytes after the last whole frame, a file cut inside a record and one cut
    // at a record boundary: the whole frames, whatever NSET says, and one
    // finding with the frame count and the byte where the rest begins.
    DcdSpec two = plain_spec(3, 2);
    two.nset = 5;
    const std::vector<std::uint8_t> full = testing::dcd_file(two);
    // A frame is three records, X, Y and Z, each with three 4-byte floats between two 4-byte
    // markers: 3 * 20 = 60 bytes.
    const std::uint64_t frame_bytes = 3 * (4 * 3 + 8);
    const std::uint64_t second_frame = full.size() - frame_bytes;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t frames;
        std::uint64_t rest_at;
    };
    std::vector<std::uint8_t> stray = exact;
    stray.insert(stray.end(), 10, 0);
    // Taking 6 bytes off cuts into the last Z record and taking 20 removes exactly that record;
    // either way frame 1 is incomplete and the rest begins at its start. Taking 66 off removes
    // frame 1 and damages frame 0, so no frame is left and the rest begins right after the header.
    const std::vector<Case> cases = {
        {"stray bytes", stray, 3, exact.size()},
        {"inside a record", std::vector<std::uint8_t>(full.begin(), full.end() - 6), 1, second_frame},
        {"at a record boundary", std::vector<std::uint8_t>(full.begin(), full.end() - 20), 1, second_frame},
        {"inside the first frame", std::vector<std::uint8_t>(full.begin(), full.end() - frame_bytes - 6), 0,
         second_frame - frame_bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DcdTrajectory parsed = parse(c.bytes);
        EXPECT_EQ(parsed.frames.size(), c.frames);
        // The header reports the frames found, not the 5 that NSET states.
        EXPECT_EQ(parsed.header.frame_count, c.frames);
        ASSERT_EQ(parsed.findings.size(), 1u);
        EXPECT_EQ(parsed.findings[0].code, core::Code::warning(1001));
        EXPECT_EQ(parsed.findings[0].context_value("frames"), std::to_string(c.frames));
        EXPECT_EQ(parsed.findings[0].context_value("offset"), std::to_string(c.rest_at));
    }

    // A frame that is damaged although the file goes on is an error naming it.
    std::vector<std::uint8_t> damaged = full;
    // Skips the opening marker and the 12 bytes of X values.
    const std::uint64_t marker = second_frame - frame_bytes + 4 + 12;  // closing marker of frame 0's X record
    // The closing marker no longer matches the opening one, while the file keeps its length. The
    // frame count is therefore unchanged and the damage must surface as an error, not as a shorter
    // trajectory.
    damaged[marker] ^= 0xFF;
    auto broken = parse_dcd(damaged);
    ASSERT_FALSE(broken.has_value());
    // Both offsets are equal because the broken record is the first of its frame. The position
    // given is where the record starts, not where its closing marker lies.
    EXPECT_EQ(broken.error().message(), "invalid DCD Fortran record at byte " +
                                            std::to_string(second_frame - frame_bytes) + " in frame 0 at byte " +
                                            std::to_string(second_frame - frame_bytes));
}

TEST(DcdParse, Cells) {
    struct Case {
        const char* name;
        std::array<double, 6> slots;
        std::optional<Cell> expected;
        bool float_record = false;
    };
    // The off-axis slots may be cosines or degrees, so 0 and 90 both mean a right angle. Three
    // zero lengths mean that the frame has no cell, whatever the angle slots hold.
    const std::vector<Case> cases = {
        {"cosines", {10, 0, 20, 0, 0, 30}, Cell{10, 20, 30, 90, 90, 90}},
        {"degrees", {10, 90, 20, 90, 90, 30}, Cell{10, 20, 30, 90, 90, 90}},
        {"six zeros: no cell", {0, 0, 0, 0, 0, 0}, std::nullopt},
        {"the empty box with unit cosines: no cell", {0, 1, 0, 1, 1, 0}, std::nullopt},
        {"the empty box with right angles: no cell", {0, 90, 0, 90, 90, 0}, std::nullopt},
        {"24-byte record", {10, 0, 20, 0, 0, 30}, Cell{10, 20, 30, 90, 90, 90}, true},
    };
    for (const Case& c : cases) {
        DcdSpec s = plain_spec(2, 1, true);
        s.cells = {c.slots};
        s.float_cells = c.float_record;
        const DcdTrajectory t = parse(testing::dcd_file(s));
        ASSERT_EQ(t.frames.size(), 1u) << c.name;
        ASSERT_EQ(t.frames[0].cell.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR((*t.frames[0].cell)[k], (*c.expected)[k], 1e-9) << c.name;
        }
    }
    // From CHARMM version 36 on the record holds the symmetric box matrix.
    DcdSpec c36 = plain_spec(2, 1, true);
    // The version alone changes how the six numbers are read. They become the lower triangle of
    // the matrix row by row: xx, xy, yy, xz, yz, zz.
    c36.charmm_version = 36;
    c36.cells = {{30.84, 14.58, 31.78, 9.63, -2.61, 32.67}};
    const DcdTrajectory shaped = parse(testing::dcd_file(c36));
    ASSERT_TRUE(shaped.frames[0].cell.has_value());
    const Cell expected = *cell_from_vectors({30.84, 14.58, 9.63}, {14.58, 31.78, -2.61}, {9.63, -2.61, 32.67});
    EXPECT_EQ(*shaped.frames[0].cell, expected);
    // Numbers worked out apart from cell_from_vectors, since the comparison above uses that
    // function for its expected value. The first length is the square root of 30.84² + 14.58² +
    // 9.63², about 35.446.
    EXPECT_NEAR(expected[0], 35.446, 1e-3);
    EXPECT_NEAR(expected[5], 44.407, 1e-3);
    c36.cells = {{40, 0, 50, 0, 0, 60}};
    EXPECT_EQ(parse(testing::dcd_file(c36)).frames[0].cell, (Cell{40, 50, 60, 90, 90, 90}));

    Bytes forty;
    // Forty bytes match neither the 48 bytes of six doubles nor the 24 bytes of six floats.
    forty.zeros(40);
    EXPECT_EQ(parse_dcd_cell(forty.data(), false).error(), DcdError::invalid_unit_cell());
    Bytes zero_a(false);
    // One zero length beside 20 and 30 is an error; only a box with all three lengths zero counts
    // as absent.
    zero_a.f64(0).f64(0).f64(20).f64(0).f64(0).f64(30);
    EXPECT_EQ(parse_dcd_cell(zero_a.data(), false).error(), DcdError::invalid_unit_cell());
}

TEST(DcdParse, FixedAtomsKeepFrameZeroCoordinates) {
    const DcdTrajectory t = parse(testing::dcd_file(fixed_spec(4)));
    ASSERT_EQ(t.frames.size(), 4u);
    for (std::size_t k = 1; k < 4; ++k) {
        // Indices here are 0-based, so the free atoms 2 and 4 of the file are positions 1 and 3,
        // and the fixed ones are 0, 2 and 4.
        for (std::size_t a : {0u, 2u, 4u}) EXPECT_EQ(t.frames[k].positions[a], t.frames[0].positions[a]) << k;
        EXPECT_EQ(t.frames[k].positions[1], (Vec3f{10.0f * k + 1, -1, 0.5f + k}));
        EXPECT_EQ(t.frames[k].positions[3], (Vec3f{10.0f * k + 3, -3, 1.5f + k}));
    }
}

TEST(DcdParse, EveryAtomFixed) {
    // Later frames hold empty coordinate records; they repeat frame 0.
    DcdSpec s;
    s.natoms = 3;
    s.namnf = 3;
    s.frames = {testing::dcd_axes(3, 0), {}, {}};
    const DcdTrajectory t = parse(testing::dcd_file(s));
    ASSERT_EQ(t.frames.size(), 3u);
    EXPECT_EQ(t.frames[2].positions, t.frames[0].positions);

    TempDir dir;
    DcdReader reader = open(dir.write("fixed.dcd", testing::dcd_file(s)));
    // Goes to frame 2 without reading frame 0 first, so the reader has to obtain the fixed
    // coordinates by itself.
    ASSERT_TRUE(reader.seek(2).has_value());
    Timestep frame;
    // Comparing with true fails both on an error and on a false that signals the end.
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.positions, t.frames[0].positions);
}

// Takes parse_dcd as the reference and reads the same bytes in three ways: in sequence, into the
// caller's storage, and by seeking. The specs vary the frame size and decoding, so a wrong frame
// offset or a missed byte swap makes the frames differ.
TEST(DcdReader, MatchesTheWholeFileParse) {
    TempDir dir;
    struct Case {
        const char* name;
        DcdSpec spec;
    };
    DcdSpec four_d = plain_spec(3, 4);
    four_d.fourth = true;
    DcdSpec float_cells = plain_spec(3, 6, true);
    float_cells.float_cells = true;
    float_cells.nset = 0;  // the count comes from the frame sizes
    DcdSpec swapped = fixed_spec(7);
    // Joins byte swapping with fixed atoms, whose coordinates come from frame 0 while the free
    // ones come from the current record.
    swapped.big_endian = true;
    DcdSpec c36 = plain_spec(3, 3, true);
    c36.charmm_version = 36;
    for (auto& cell : c36.cells) cell = {30.84, 14.58, 31.78, 9.63, -2.61, 32.67};
    const std::vector<Case> cases = {
        {"plain", plain_spec(6, 5)},
        {"cells", plain_spec(3, 5, true)},
        {"24-byte cells count 32 bytes per frame", float_cells},
        {"fourth dimension", four_d},
        {"fixed atoms, big-endian", swapped},
        {"CHARMM 36 box matrices", c36},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = testing::dcd_file(c.spec);
        const DcdTrajectory whole = parse(bytes);
        const std::string path = dir.write("stream.dcd", bytes);
        DcdReader reader = open(path);
        EXPECT_EQ(reader.header(), whole.header) << c.name;
        EXPECT_EQ(reader.n_frames(), whole.frames.size()) << c.name;
        EXPECT_EQ(stream_all(reader), whole.frames) << c.name;
        // Decoded into the caller's storage (the fixed atoms copied in): the same
        // frames, the record's own list untouched.
        DcdReader into = open(path);
        for (const Timestep& expected : whole.frames) {
            Timestep frame;
            // The caller sizes the storage to the full atom count, including fixed atoms that
            // later records omit.
            std::vector<Vec3f> storage(expected.positions.size());
            ASSERT_EQ(into.read_next_into(frame, storage), true) << c.name;
            EXPECT_EQ(storage, expected.positions) << c.name;
            EXPECT_EQ(frame.cell, expected.cell) << c.name;
            EXPECT_EQ(frame.time, expected.time) << c.name;
            // Positions go to the storage alone, which is why the fields are compared one by one
            // here and not as a whole Timestep.
            EXPECT_TRUE(frame.positions.empty()) << c.name;
        }
        // Straight to each frame of a freshly opened reader, then back.
        for (std::size_t k = whole.frames.size(); k-- > 0;) {
            // A new reader for each target means that the seek cannot lean on anything left by
            // earlier reads. Going back to frame 0 afterwards shows that the jump left nothing
            // behind either.
            DcdReader fresh = open(path);
            ASSERT_TRUE(fresh.seek(k).has_value()) << c.name;
            Timestep frame;
            ASSERT_EQ(fresh.read_next(frame), true) << c.name << " frame " << k;
            EXPECT_EQ(frame, whole.frames[k]) << c.name << " frame " << k;
            ASSERT_TRUE(fresh.rewind().has_value());
            ASSERT_EQ(fresh.read_next(frame), true);
            EXPECT_EQ(frame, whole.frames[0]) << c.name;
        }
    }
}

TEST(DcdReader, EndsAndSeeks) {
    TempDir dir;
    const DcdSpec s = fixed_spec(6);
    DcdReader reader = open(dir.write("ends.dcd", testing::dcd_file(s)));
    EXPECT_EQ(reader.random_access(), RandomAccess::Indexed);
    EXPECT_FALSE(reader.share_index().has_value());
    EXPECT_EQ(reader.format(), "dcd");
    // Seeking to the frame count is valid and means the end: reads there return false, repeatedly,
    // and are not errors. One frame further is refused.
    ASSERT_TRUE(reader.seek(6).has_value());
    Timestep frame;
    EXPECT_EQ(reader.read_next(frame), false);
    EXPECT_EQ(reader.read_next(frame), false);
    auto past = reader.seek(7);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(), "invalid dcd frame out of range trajectory record");

    // A record length past the end of the file fails the read without
    // growing the reader past its limit: it reads on after a seek.
    DcdSpec two = plain_spec(2, 2);
    two.nset = 3;
    std::vector<std::uint8_t> long_record = testing::dcd_file(two);
    Bytes bogus(false);
    // A marker claiming 1,000,000 bytes with only 8 behind it. These 12 bytes are fewer than the
    // 48 of one frame, so they count as a remainder.
    bogus.i32(1'000'000).zeros(8);
    long_record.insert(long_record.end(), bogus.data().begin(), bogus.data().end());
    DcdReader overlong = open(dir.write("overlong.dcd", long_record), 2'000'000);
    ASSERT_EQ(overlong.read_next(frame), true);
    ASSERT_EQ(overlong.read_next(frame), true);
    // The bogus bytes hold no whole frame: two frames and a finding.
    ASSERT_EQ(overlong.read_next(frame), false);
    ASSERT_EQ(overlong.findings().size(), 1u);
    // Reaching the end with a finding does not use up the reader; a seek makes it readable again.
    ASSERT_TRUE(overlong.seek(1).has_value());
    EXPECT_EQ(overlong.read_next(frame), true);

    // Surplus bytes: every frame, then the end, and a finding from the open on.
    std::vector<std::uint8_t> surplus = testing::dcd_file(plain_spec(2, 2));
    Bytes extra(false);
    // A well-formed record of 12 bytes, still too short for a 48-byte frame, so valid markers do
    // not turn the surplus into a frame.
    extra.record(Bytes(false).f32(1.0f));
    surplus.insert(surplus.end(), extra.data().begin(), extra.data().end());
    DcdReader trailing = open(dir.write("surplus.dcd", surplus));
    EXPECT_EQ(trailing.findings().size(), 1u);
    ASSERT_EQ(trailing.read_next(frame), true);
    ASSERT_EQ(trailing.read_next(frame), true);
    EXPECT_EQ(trailing.read_next(frame), false);

    // A damaged frame in the middle names itself.
    std::vector<std::uint8_t> damaged = testing::dcd_file(plain_spec(2, 3));
    const std::size_t frame_bytes = 3 * (4 * 2 + 8);
    // The file ends with frames 1 and 2, so two frame lengths back from the end is the start of
    // frame 1.
    const std::size_t second = damaged.size() - 2 * frame_bytes;
    damaged[second + 4 + 8] ^= 0xFF;  // closing marker of frame 1's X record
    DcdReader middle = open(dir.write("damaged.dcd", damaged));
    ASSERT_EQ(middle.read_next(frame), true);
    auto bad = middle.read_next(frame);
    ASSERT_FALSE(bad.has_value());
    // The reader wraps the decoder's message and adds the frame number. Both offsets are the start
    // of frame 1 because its first record is the broken one.
    EXPECT_EQ(bad.error().message(), "invalid dcd trajectory record in frame 1 at byte " + std::to_string(second) +
                                         ": invalid DCD Fortran record at byte " + std::to_string(second));
    EXPECT_EQ(bad.error().code(), 1401);
    // The same read into the caller's storage, where a whole frame is read at
    // once and then checked: the same error.
    DcdReader middle_into = open(dir.write("damaged_into.dcd", damaged));
    std::vector<Vec3f> storage(2);
    ASSERT_EQ(middle_into.read_next_into(frame, storage), true);
    auto bad_into = middle_into.read_next_into(frame, storage);
    ASSERT_FALSE(bad_into.has_value());
    EXPECT_EQ(bad_into.error().message(), bad.error().message());
}

TEST(DcdParse, InterleavingWritesEveryAtomAndNothingAfter) {
    // Every start of the output modulo 32 bytes and lengths around the runs
    // of four and eight atoms written at once.
    for (std::size_t n = 0; n <= 27; ++n) {
        std::vector<std::uint8_t> axis_bytes[3];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            Bytes b(false);
            // The whole part encodes axis and atom: 203.5 is atom 3 on axis 2. Fewer than 100
            // atoms keeps the axes apart, and halves are exact in a float, so plain equality
            // works.
            for (std::size_t a = 0; a < n; ++a) b.f32(static_cast<float>(100 * axis + a) + 0.5f);
            axis_bytes[axis] = b.data();
        }
        const std::array<std::span<const std::uint8_t>, 3> axes{axis_bytes[0], axis_bytes[1], axis_bytes[2]};
        for (std::size_t shift = 0; shift < 8; ++shift) {
            // Four spare atoms are 12 floats. The largest shift takes 7, so at least 5 remain
            // after the output to reveal an overrun, and -1 cannot be confused with a written
            // value because those are all positive.
            std::vector<Vec3f> storage(n + 4, Vec3f{-1.0f, -1.0f, -1.0f});
            // Shifts by single floats of 4 bytes, so eight shifts step through 32 bytes. The
            // output may therefore begin in the middle of a stored Vec3f.
            const std::span<Vec3f> out(reinterpret_cast<Vec3f*>(reinterpret_cast<float*>(storage.data()) + shift), n);
            interleave_dcd_axes(axes, false, out);
            for (std::size_t a = 0; a < n; ++a) {
                const float f = static_cast<float>(a);
                EXPECT_EQ(out[a], (Vec3f{f + 0.5f, f + 100.5f, f + 200.5f}))
                    << n << " atoms, shift " << shift << ", atom " << a;
            }
            const float* after = reinterpret_cast<const float*>(out.data() + n);
            const float* end = reinterpret_cast<const float*>(storage.data() + storage.size());
            for (; after < end; ++after) EXPECT_EQ(*after, -1.0f) << n << " atoms, shift " << shift;
        }
    }
}

TEST(DcdReader, OpenFaultsAndLimits) {
    TempDir dir;
    const std::string path = dir.write("limits.dcd", testing::dcd_file(plain_spec(100, 2)));
    auto at_header = DcdReader::open_with_memory_limit(path, 65'731);
    ASSERT_FALSE(at_header.has_value());
    // 65,731 - 83 leaves 65,648 bytes already charged before the header is read. The header record
    // needs 84, one more than remains, so this pins the limit to the exact byte.
    EXPECT_EQ(at_header.error(), DcdError::storage_limit(84, 83));
    EXPECT_EQ(DcdReader::open_with_memory_limit(path, 0).error(), DcdError::invalid_memory_limit(0));
    // A file that ends inside its first marker is an I/O error for the reader, whereas parse_dcd
    // reports a short buffer as a bad header marker.
    auto tiny = DcdReader::open_with_memory_limit(dir.write("tiny.dcd", std::vector<std::uint8_t>{84, 0}), kRoomy);
    ASSERT_FALSE(tiny.has_value());
    EXPECT_EQ(tiny.error().message(), "DCD I/O failed: UnexpectedEof");
    EXPECT_EQ(DcdReader::open_with_memory_limit(dir.path("none.dcd"), kRoomy).error(),
              DcdError::io(IoErrorKind::NotFound));
    // Too small for one coordinate record.
    DcdSpec wide = plain_spec(20'000, 1);
    const std::string wide_path = dir.write("wide.dcd", testing::dcd_file(wide));
    // Leaves 70,000 bytes beyond the 65,648 charged at the start, while one axis of 20,000 atoms
    // takes 80,000. The refusal comes at opening, before any frame is requested.
    auto narrow = DcdReader::open_with_memory_limit(wide_path, 65'648 + 70'000);
    ASSERT_FALSE(narrow.has_value());
    EXPECT_EQ(narrow.error().kind, DcdError::Kind::StorageLimit);

    // A bounded read below the footprint fails and leaves the limit alone.
    DcdReader reader = open(path);
    testing::expect_bounded_refusal_then_first_frame(reader);
    // The bound given for a single read must not replace the limit set when the reader was opened.
    EXPECT_EQ(reader.memory_limit(), kRoomy);
}

}  // namespace
}  // namespace korvalin::traj
