// The whole-file binary and text readers: TRZ, NAMD binary coordinates and
// GROMOS11 trajectories.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "traj/formats/namd/namd.hpp"
#include "traj/formats/trc/trc.hpp"
#include "traj/formats/trz/trz.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::Bytes;

// ---- TRZ ----

struct TrzFrameSpec {
    // Counted from 1; a frame number of 0 is refused.
    std::int32_t number = 1;
    std::int32_t md_step = 0;
    std::int32_t atoms = 2;
    double time = 0.0;
    std::array<double, 9> box{3, 0, 0, 0, 3, 0, 0, 0, 3};
    std::array<double, 7> pressure{1, 2, 3, 4, 5, 6, 7};  // pressure, then the tensor
    // Record 4 opens with this word, and a 5 in its place makes the frame invalid.
    std::int32_t six = 6;
    std::array<double, 6> energies{10, 11, 12, 300, 0, 0};  // total, potential, kinetic, temperature, two checked
    // The usual record 4 is 4 + 6 * 8 = 52 bytes; the long one carries one more real and has 60.
    bool long_record4 = false;
    // Left empty, the writer fills in 0.1 * (axis + atom). Otherwise it needs 3 * atoms values,
    // because the writer indexes it by axis and atom.
    std::vector<float> xyz;  // x of every atom, then y, then z (nm)
};

// Each record stands between two copies of its byte length, so the header takes 4 + 80 + 4 and 4 +
// 4 + 4, together 100 bytes, and the first frame starts at 100. Flag 20 announces forces, flag 10
// none. The title is padded with spaces, or cut, to 80.
Bytes trz_header(std::int32_t flag, std::string title = "a TRZ title") {
    Bytes b(false);
    title.resize(80, ' ');
    b.i32(80).raw(title).i32(80).i32(4).i32(flag).i32(4);
    return b;
}

// The lengths are the sums of what lies between them: 3 * 4 + 8 = 20, 9 * 8 = 72 and 7 * 8 = 56.
// They are written as literals, so a change to a record's fields needs new lengths at both ends.
void append_trz_frame(Bytes& b, const TrzFrameSpec& f, bool forces) {
    b.i32(20).i32(f.number).i32(f.md_step).i32(f.atoms).f64(f.time).i32(20);
    b.i32(72);
    for (double v : f.box) b.f64(v);
    b.i32(72);
    b.i32(56);
    for (double v : f.pressure) b.f64(v);
    b.i32(56);
    const std::int32_t len4 = f.long_record4 ? 60 : 52;
    b.i32(len4).i32(f.six);
    for (double v : f.energies) b.f64(v);
    if (f.long_record4) b.f64(99.0);
    b.i32(len4);
    const std::size_t n = static_cast<std::size_t>(f.atoms);
    // Three axes each for positions, velocities and, if asked for, forces, with one record per
    // axis.
    const std::size_t axes = forces ? 9 : 6;
    for (std::size_t axis = 0; axis < axes; ++axis) {
        b.i32(static_cast<std::int32_t>(4 * n));
        // Given coordinates repeat for velocities and forces through axis % 3; the generated ones
        // go on rising with the axis.
        for (std::size_t a = 0; a < n; ++a)
            b.f32(f.xyz.empty() ? 0.1f * static_cast<float>(axis + a) : f.xyz[(axis % 3) * n + a]);
        b.i32(static_cast<std::int32_t>(4 * n));
    }
}

std::vector<std::uint8_t> trz_file(const std::vector<TrzFrameSpec>& frames, std::int32_t flag = 10) {
    Bytes b = trz_header(flag);
    for (const TrzFrameSpec& f : frames) append_trz_frame(b, f, flag == 20);
    return b.data();
}

TEST(Trz, FramesAndNamedValues) {
    TrzFrameSpec one;
    one.md_step = -7;
    one.time = 2.0;
    // Two x values, then two y, then two z, so atom 0 is (0.1, 0.3, 0.5) before the scaling by 10.
    one.xyz = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    TrzFrameSpec two = one;
    two.number = 2;
    two.time = 2.5;
    two.atoms = 3;
    two.xyz = {};
    // A box of nine zeros means no cell, whereas one zero vector beside two good ones is refused,
    // as Faults shows.
    two.box = {};
    two.long_record4 = true;
    auto parsed = parse_trz(trz_file({one, two}, 20));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->title, "a TRZ title");
    EXPECT_TRUE(parsed->has_forces);
    ASSERT_EQ(parsed->frames.size(), 2u);
    const Timestep& a = parsed->frames[0];
    EXPECT_EQ(a.positions[0], (Vec3f{0.1f * 10.0f, 0.3f * 10.0f, 0.5f * 10.0f}));
    EXPECT_EQ(a.positions.size(), 2u);
    ASSERT_TRUE(a.velocities && a.forces);
    // The forces repeat the position values, so the first is 0.1; it is scaled by 0.1 where
    // positions are scaled by 10.
    EXPECT_EQ((*a.forces)[0][0], 0.1f * 0.1f);
    EXPECT_EQ(a.cell, (Cell{30, 30, 30, 90, 90, 90}));
    EXPECT_EQ(a.dt, 0.5);
    EXPECT_EQ(a.step, 0);
    EXPECT_EQ(a.scalars.at("trajectory_step"), FrameValue(std::int64_t{-7}));
    EXPECT_EQ(a.scalars.at("pressure"), FrameValue(1.0));
    EXPECT_EQ(a.scalars.at("pressure_tensor"), FrameValue(std::vector<double>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(a.scalars.at("total_energy"), FrameValue(10.0));
    EXPECT_EQ(a.scalars.at("potential_energy"), FrameValue(11.0));
    EXPECT_EQ(a.scalars.at("kinetic_energy"), FrameValue(12.0));
    EXPECT_EQ(a.scalars.at("temperature"), FrameValue(300.0));
    // The last two reals of record 4 are not among the seven: they are checked for NaN but not
    // reported.
    EXPECT_EQ(a.scalars.size(), 7u);
    const Timestep& b = parsed->frames[1];
    EXPECT_EQ(b.positions.size(), 3u);  // frames may differ in atom count
    EXPECT_EQ(b.cell, std::nullopt);
    EXPECT_EQ(b.dt, 0.5);
    EXPECT_EQ(b.step, 1);

    auto no_forces = parse_trz(trz_file({one}));
    ASSERT_TRUE(no_forces.has_value());
    EXPECT_FALSE(no_forces->frames[0].forces.has_value());
    EXPECT_EQ(no_forces->frames[0].dt, std::nullopt);
    auto header_only = parse_trz(trz_header(10).data());
    ASSERT_TRUE(header_only.has_value());
    EXPECT_TRUE(header_only->frames.empty());
}

TEST(Trz, Faults) {
    const std::size_t s = 100;  // the first frame's offset
    const auto with = [](auto change) {
        TrzFrameSpec f;
        change(f);
        return trz_file({f});
    };
    std::vector<std::uint8_t> ninety = trz_header(10).data();
    ninety.resize(90);
    std::vector<std::uint8_t> bad_close = trz_file({TrzFrameSpec{}});
    // Record 1 opens at 100 with 4 length bytes and 20 bytes of content, so its closing length is
    // at 124, the offset the error names.
    bad_close[s + 24] = 21;  // record 1's closing length
    std::vector<std::uint8_t> trailing = trz_file({TrzFrameSpec{}});
    trailing.push_back(1);
    // The four records before the coordinates take 28, 80, 64 and 60 bytes with their lengths, and
    // the x record of two atoms takes 4 + 8 + 4, which makes 348.
    const std::size_t first_axis_end = s + 28 + 80 + 64 + 60 + 4 + 8 + 4;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // A bad value in records 1 to 4 is reported at the frame's start, 100, and a bad closing
    // length at its own position. A coordinate out of range is reported at the end of its axis
    // record: 3e38 is the y of atom 1, in the record from 348 to 364, so 364 is named.
    const std::vector<Case> cases = {
        {"force flag 15", trz_header(15).data(), "invalid TRZ header"},
        {"90 bytes", ninety, "invalid TRZ frame at byte 88"},
        {"first length 81", Bytes(false).i32(81).zeros(120).data(), "invalid TRZ frame at byte 0"},
        {"frame number 0", with([](TrzFrameSpec& f) { f.number = 0; }), "invalid TRZ frame at byte 100"},
        {"0 atoms", with([](TrzFrameSpec& f) { f.atoms = 0; }), "invalid TRZ frame at byte 100"},
        {"NaN time", with([=](TrzFrameSpec& f) { f.time = nan; }), "invalid TRZ frame at byte 100"},
        {"NaN in the pressure tensor", with([=](TrzFrameSpec& f) { f.pressure[4] = nan; }),
         "invalid TRZ frame at byte 100"},
        {"NaN among the two checked reals", with([=](TrzFrameSpec& f) { f.energies[5] = nan; }),
         "invalid TRZ frame at byte 100"},
        {"record 4 without its 6", with([](TrzFrameSpec& f) { f.six = 5; }), "invalid TRZ frame at byte 100"},
        {"a zero box vector", with([](TrzFrameSpec& f) { f.box = {3, 0, 0, 0, 0, 0, 0, 0, 3}; }),
         "invalid TRZ frame at byte 100"},
        {"a closing length that differs", bad_close, "invalid TRZ frame at byte 124"},
        {"a coordinate past the float range at x10", with([](TrzFrameSpec& f) { f.xyz = {0, 0, 0, 3e38f, 0, 0}; }),
         "invalid TRZ frame at byte " + std::to_string(first_axis_end + 16)},
        {"a trailing byte", trailing, "invalid TRZ frame at byte " + std::to_string(trailing.size() - 1)},
    };
    for (const Case& c : cases) {
        auto parsed = parse_trz(c.bytes);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error().message(), c.message) << c.name;
    }
    // A NaN coordinate is read as the file writes it.
    const auto read_nan =
        parse_trz(with([](TrzFrameSpec& f) { f.xyz = {0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0}; }));
    ASSERT_TRUE(read_nan.has_value()) << read_nan.error().message();
    EXPECT_TRUE(std::isnan(read_nan->frames[0].positions[1][0]));
    // The 60-byte record 4 reads like the 52-byte one, also when it declares
    // 60 around the 52 bytes (as MDAnalysis and LAMMPS write it).
    TrzFrameSpec short4;
    TrzFrameSpec long4;
    long4.long_record4 = true;
    // The extra real of the long record, 99.0, has to leave no trace in the frames.
    const std::vector<Timestep> expected = parse_trz(trz_file({short4}))->frames;
    EXPECT_EQ(parse_trz(trz_file({long4}))->frames, expected);
    std::vector<std::uint8_t> declared60 = trz_file({short4});
    // This is 272, the opening length of record 4; its closing length follows the 52 bytes of
    // content, at 272 + 4 + 52 = 328.
    const std::size_t record4 = 100 + 28 + 80 + 64;
    declared60[record4] = 60;
    declared60[record4 + 56] = 60;
    auto around = parse_trz(declared60);
    ASSERT_TRUE(around.has_value()) << around.error().message();
    EXPECT_EQ(around->frames, expected);
    // The word after 52 bytes is no longer 60, so the record counts as truly 60 bytes long. Its
    // closing length is then due 4 + 60 = 64 bytes in, and that is the offset named.
    declared60[record4 + 56] = 61;
    EXPECT_EQ(parse_trz(declared60).error().message(), "invalid TRZ frame at byte " + std::to_string(record4 + 64));
}

// ---- NAMD ----

TEST(Namd, ByteOrdersAndFaults) {
    // The file is an atom count followed by three doubles per atom, 4 + 24 = 28 bytes for one
    // atom.
    Bytes host(false);
    host.i32(1).f64(1.5).f64(-2.0).f64(3.25);
    Bytes swapped(true);
    swapped.i32(1).f64(1.5).f64(-2.0).f64(3.25);
    auto a = parse_namd_binary(host.data());
    auto b = parse_namd_binary(swapped.data());
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->swapped);
    EXPECT_TRUE(b->swapped);
    EXPECT_EQ(a->frame, b->frame);
    // The three values are exact in float, so equality holds, and unlike TRZ positions they are
    // not scaled.
    EXPECT_EQ(a->frame.positions, (std::vector<Vec3f>{{1.5f, -2.0f, 3.25f}}));
    EXPECT_EQ(a->frame.step, 0);
    EXPECT_FALSE(a->frame.time || a->frame.cell || a->frame.dt);

    std::vector<std::uint8_t> longer = host.data();
    longer.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"29 bytes", longer},
        {"3 bytes", {1, 0, 0}},
        {"a count of 0", Bytes(false).i32(0).data()},
        {"a negative count", Bytes(false).i32(-1).f64(0).f64(0).f64(0).data()},
        {"1e300", Bytes(false).i32(1).f64(1e300).f64(0).f64(0).data()},
    };
    for (const Case& c : cases) EXPECT_FALSE(parse_namd_binary(c.bytes).has_value()) << c.name;
    // NaN and the infinities are read as the file writes them.
    const auto written = parse_namd_binary(
        Bytes(false).i32(1).f64(0).f64(std::numeric_limits<double>::quiet_NaN()).f64(-INFINITY).data());
    ASSERT_TRUE(written.has_value());
    // NaN and infinity survive the narrowing to float, while the finite 1e300 above is refused: as
    // a float it would not stay finite.
    EXPECT_TRUE(std::isnan(written->frame.positions[0][1]) && std::isinf(written->frame.positions[0][2]));
}

// ---- GROMOS11 ----

std::string trc(std::string_view body) { return "TITLE\n  a title\n# kept\nEND\n" + std::string(body); }

// Two atoms. The comment and the blank line between them do not count as coordinates.
constexpr std::string_view kPositions = "POSITIONRED\n 0.1 0.2 0.3\n# comment\n\n 1 1 1\nEND\n";

TEST(Gromos11, FramesBoxesAndValues) {
    const std::string text =
        trc(std::string("TIMESTEP\n 100 0.0\nEND\n") + std::string(kPositions) +
            "GENBOX\n 1\n 3 3 3\n 90 90 90\n 0.5 0 0\n 0 0 10\nEND\nREMARKS\n  free text\n\nEND\n" +
            "TIMESTEP\n 200\n 0.5\nEND\n" + std::string(kPositions) +
            "TIMESTEP\n 300 1.0\nEND\r\nPOSITIONRED\r\n 0 0 0\r\n 2 2 2\r\nEND\r\n"
            "GENBOX\n 0\nEND\nTIMESTEP\n 400 9.0\nEND\n");
    auto parsed = parse_gromos11_trc(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // The leading blanks go, but a # line inside TITLE is text and stays, unlike one in
    // POSITIONRED.
    EXPECT_EQ(parsed->title, "a title\n# kept");
    ASSERT_EQ(parsed->frames.size(), 3u);  // the trailing TIMESTEP is dropped
    const Timestep& a = parsed->frames[0];
    EXPECT_EQ(a.positions[0], (Vec3f{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(a.positions[1], (Vec3f{10.0f, 10.0f, 10.0f}));
    EXPECT_EQ(a.cell, (Cell{30, 30, 30, 90, 90, 90}));
    EXPECT_EQ(a.time, 0.0);
    EXPECT_EQ(a.dt, 0.5);
    EXPECT_EQ(a.scalars.at("trajectory_step"), FrameValue(std::int64_t{100}));
    EXPECT_EQ(a.scalars.at("gromos11.origin_nm"), FrameValue(std::vector<double>{0.5, 0, 0}));
    EXPECT_EQ(a.scalars.at("gromos11.euler_degrees"), FrameValue(std::vector<double>{0, 0, 10}));
    // The REMARKS block is kept as text under "gromos11." and its name, with its leading spaces
    // and its blank line.
    EXPECT_EQ(a.scalars.at("gromos11.REMARKS"), FrameValue(std::string("  free text\n")));
    const Timestep& b = parsed->frames[1];
    EXPECT_EQ(b.cell, std::nullopt);
    EXPECT_EQ(b.time, 0.5);
    EXPECT_EQ(b.scalars.at("trajectory_step"), FrameValue(std::int64_t{200}));
    EXPECT_EQ(b.scalars.count("gromos11.origin_nm"), 0u);
    const Timestep& c = parsed->frames[2];
    EXPECT_EQ(c.cell, std::nullopt);
    // The GENBOX of the third frame holds only its type, 0, so there is no cell, yet the origin is
    // still reported, as zeros.
    EXPECT_EQ(c.scalars.at("gromos11.origin_nm"), FrameValue(std::vector<double>{0, 0, 0}));
    EXPECT_EQ(c.step, 2);
    // One entry per frame: GENBOX type 1, no GENBOX block, and type 0.
    EXPECT_EQ(parsed->boundaries, (std::vector<std::optional<GromosBoundary>>{GromosBoundary::Rectangular, std::nullopt,
                                                                              GromosBoundary::Vacuum}));

    // Without TIMESTEP each POSITIONRED block starts a frame of its own, with no time.
    auto bare = parse_gromos11_trc(trc(std::string(kPositions) + std::string(kPositions)));
    ASSERT_TRUE(bare.has_value());
    ASSERT_EQ(bare->frames.size(), 2u);
    EXPECT_FALSE(bare->frames[0].time || bare->frames[0].dt);
}

TEST(Gromos11, Faults) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // A full GENBOX of type 1 has five lines: type, lengths, angles, origin and Euler angles. The
    // 1e38 fits a float as written, but not after the scaling by 10. Atom counts may not change
    // between frames, unlike in TRZ: kPositions has 2 atoms and the block after it has 1.
    const std::vector<Case> cases = {
        {"title only", trc(""), "GROMOS11 trajectory is missing POSITIONRED"},
        {"no title", std::string(kPositions), "GROMOS11 trajectory is missing TITLE"},
        {"unterminated, name trimmed", trc("POSITIONRED   \n 0 0 0\n"), "unterminated GROMOS11 block: POSITIONRED"},
        {"END with more text does not close", trc("POSITIONRED\n 0 0 0\nEND here\n"),
         "unterminated GROMOS11 block: POSITIONRED"},
        {"four numbers", trc("POSITIONRED\n 0 0 0 0\nEND\n"), "invalid GROMOS11 POSITIONRED block"},
        {"two numbers", trc("POSITIONRED\n 0 0\nEND\n"), "invalid GROMOS11 POSITIONRED block"},
        {"beyond the float range", trc("POSITIONRED\n 1e38 0 0\nEND\n"), "invalid GROMOS11 POSITIONRED block"},
        {"no coordinates", trc("POSITIONRED\n# none\nEND\n"), "invalid GROMOS11 POSITIONRED block"},
        {"step 1.5", trc("TIMESTEP\n 1.5 0.2\nEND\n" + std::string(kPositions)), "invalid GROMOS11 TIMESTEP block"},
        {"three tokens", trc("TIMESTEP\n 1 0.2 3\nEND\n" + std::string(kPositions)), "invalid GROMOS11 TIMESTEP block"},
        {"NTB 3", trc(std::string(kPositions) + "GENBOX\n 3\n 3 3 3\n 90 90 90\n 0 0 0\n 0 0 0\nEND\n"),
         "invalid GROMOS11 GENBOX block"},
        {"a zero length", trc(std::string(kPositions) + "GENBOX\n 1\n 3 0 3\n 90 90 90\n 0 0 0\n 0 0 0\nEND\n"),
         "invalid GROMOS11 GENBOX block"},
        {"a missing fifth line", trc(std::string(kPositions) + "GENBOX\n 1\n 3 3 3\n 90 90 90\n 0 0 0\nEND\n"),
         "invalid GROMOS11 GENBOX block"},
        {"atom count changed", trc(std::string(kPositions) + "POSITIONRED\n 0 0 0\nEND\n"),
         "GROMOS11 atom count changed from 2 to 1"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_gromos11_trc(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error().message(), c.message) << c.name;
    }
}

}  // namespace
}  // namespace korvalin::traj
