// The whole-file text trajectory parsers: LAMMPS dumps, DL_POLY CONFIG and
// HISTORY, GAMESS logs, AMBER ASCII and restart files, CHARMM cards, GRO,
// XYZ, Tinker XYZ/ARC and FHI-aims geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/vocabulary.hpp"
#include "traj/cell/cell.hpp"
#include "traj/formats/aims/aims.hpp"
#include "traj/formats/amber/amber.hpp"
#include "traj/formats/charmm/charmm.hpp"
#include "traj/formats/dlpoly/dlpoly.hpp"
#include "traj/formats/gamess/gamess.hpp"
#include "traj/formats/gro/gro.hpp"
#include "traj/formats/lammps/lammps.hpp"
#include "traj/formats/text/text.hpp"
#include "traj/formats/txyz/txyz.hpp"
#include "traj/formats/xyz/xyz.hpp"

namespace korvalin::traj {
namespace {

// Gives the error message of a parse result as an owning string, so it stays valid after the
// temporary result it came from is gone. The cases below pass parser calls straight in and compare
// the returned text.
template <class T, class E>
std::string error_of(const std::expected<T, E>& result) {
    // The error may be read only when no value is held, so success is answered first. A case that
    // parses when it should fail then shows "(no error)" against the expected message.
    if (result) return "(no error)";
    return std::string(result.error().message());
}

void expect_vec(const Vec3f& got, float x, float y, float z) {
    EXPECT_FLOAT_EQ(got[0], x);
    EXPECT_FLOAT_EQ(got[1], y);
    EXPECT_FLOAT_EQ(got[2], z);
}

// ---- Numbers ----

// Short plain decimals take a fast path; it must round exactly as the full
// conversion does, bit for bit, in both widths.
TEST(TextNumbers, FastDecimalsRoundAsTheFullConversion) {
    // A fixed seed makes each run draw the same numbers, so a failing text can be reproduced.
    std::uint64_t state = 12345;
    const auto next = [&state] {
        // A linear congruential step. Unsigned overflow wraps modulo 2^64 by definition, so the
        // multiplication needs no guard. The low bits of such a generator repeat quickly, which is
        // why the result keeps just the top 31.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    char buffer[64];
    for (int k = 0; k < 200'000; ++k) {
        // The two draws stand in separate statements, so their order is fixed and the sequence
        // does not depend on the compiler.
        const int places = static_cast<int>(next() % 9);
        // Values run from -10000.000 to 9999.999 in steps of 0.001, and are printed with 0 to 8
        // decimals. A draw of 10001500 gives 1.5, which prints as "1.50" with two places and as
        // "2" with none, so both rounded and zero-padded texts come up. The longest has 15
        // characters, well inside the buffer.
        const double value = (static_cast<double>(next() % 20'000'000) - 10'000'000.0) / 1000.0;
        std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
        const std::string_view text(buffer);
        const auto f = text::parse_f32(text);
        const auto full_f = core::contract::read_float_payload(text);
        ASSERT_TRUE(f && full_f) << text;
        // Comparing bit patterns makes a difference of one unit in the last place fail, and tells
        // -0.0 from 0.0, which == would not.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(*full_f)) << text;
        const auto d = text::parse_f64(text);
        const auto full_d = core::contract::read_double_payload(text);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(*full_d)) << text;
    }
    // A sign or a point without a digit is no number, and neither is an exponent mark with nothing
    // after it. Text left over after a valid start also fails: "1.2.3" is not read as 1.2, nor
    // "1,5" as 1.
    for (const char* bad : {"", "-", "+", ".", "1.2.3", "1e", "--1", "1,5"}) {
        EXPECT_FALSE(text::parse_f32(bad).has_value()) << bad;
        EXPECT_FALSE(text::parse_f64(bad).has_value()) << bad;
    }
    // -0.0f == 0.0f holds, so the sign that must survive is visible only in the bits.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*text::parse_f32("-0.000")), std::bit_cast<std::uint32_t>(-0.0f));
    EXPECT_EQ(*text::parse_f32(".5"), 0.5f);
    EXPECT_EQ(*text::parse_f32("5."), 5.0f);
}

// ---- LAMMPS ----

std::string lammps_frame(std::string_view columns, const std::vector<std::string>& rows,
                         std::string_view box_heading = "ITEM: BOX BOUNDS pp pp pp",
                         std::string_view box = "0 10\n0 10\n0 10\n", std::string_view timestep = "5") {
    // The atom count is taken from the rows, so a frame built here agrees with itself; tests that
    // need a contradiction cut or join the finished text. The box is pasted directly before the
    // ITEM: ATOMS line and must bring its own final newline, while the timestep must not.
    std::string out = "ITEM: TIMESTEP\n" + std::string(timestep) + "\nITEM: NUMBER OF ATOMS\n" +
                      std::to_string(rows.size()) + "\n" + std::string(box_heading) + "\n" + std::string(box) +
                      "ITEM: ATOMS " + std::string(columns) + "\n";
    for (const std::string& row : rows) out += row + "\n";
    return out;
}

TEST(Lammps, TriclinicBoxAndScaledCoordinates) {
    // With tilts the bounds describe the box around the tilted cell, so the tilts must come off
    // before the edges are known. Here xy=1, xz=2 and yz=3: the x edge is 10 - max(0, 1, 2, 1+2) =
    // 7 and the y edge is 10 - max(0, 3) = 7. Taking the bounds as edges would give 10 for both.
    const auto frames = parse_lammps_dump(lammps_frame(
        "id type xs ys zs", {"1 1 0.5 0.5 0.5"}, "ITEM: BOX BOUNDS xy xz yz pp pp pp", "0 10 1\n0 10 2\n0 10 3\n"));
    ASSERT_TRUE(frames) << error_of(frames);
    ASSERT_EQ(frames->size(), 1u);
    const Timestep& f = frames->front();
    EXPECT_EQ(f.cell, cell_from_vectors({7, 0, 0}, {1, 7, 0}, {2, 3, 10}));
    // x = ((0.5 * 7 + 0) + 0.5 * 1) + 0.5 * 2, y = (0.5 * 7 + 0) + 0.5 * 3, z = 5.
    expect_vec(f.positions[0], 5.0f, 5.0f, 5.0f);
    // The step number in the file goes into a named scalar as a 64-bit integer; Timestep::step
    // holds the frame's place in the file instead.
    EXPECT_EQ(f.scalars.at("lammps.step"), FrameValue(std::int64_t{5}));
    EXPECT_EQ(f.scalars.at("lammps.origin"), FrameValue(std::vector<double>{0, 0, 0}));

    // The same scaled row in an untilted box is 0.5 * 10 on each axis. It lands on the same point
    // as above, but the cell keeps its full edges of 10.
    const auto orthogonal = parse_lammps_dump(lammps_frame("id type xs ys zs", {"1 1 0.5 0.5 0.5"}));
    ASSERT_TRUE(orthogonal);
    expect_vec(orthogonal->front().positions[0], 5.0f, 5.0f, 5.0f);
    EXPECT_EQ(orthogonal->front().cell, cell_from_vectors({10, 0, 0}, {0, 10, 0}, {0, 0, 10}));
}

TEST(Lammps, RowsSortedByIdWithColumnsChosenPerFrame) {
    // The first frame offers wrapped coordinates, set to 0, beside unwrapped ones equal to the
    // atom id, so the values read show which set was taken. The second frame has other columns, so
    // a column choice carried over from the first would read the wrong fields or invent
    // velocities. The blank lines between the frames must be skipped.
    const std::string text = lammps_frame("id type x y z xu yu zu vx vy vz",
                                          {"3 1 0 0 0 3 3 3 1 1 1", "1 1 0 0 0 1 1 1 1 1 1", "2 1 0 0 0 2 2 2 1 1 1"}) +
                             "\n\n" + lammps_frame("id x y z", {"1 1 1 1", "2 2 2 2", "3 3 3 3"});
    const auto frames = parse_lammps_dump(text);
    ASSERT_TRUE(frames) << error_of(frames);
    ASSERT_EQ(frames->size(), 2u);
    for (int a = 0; a < 3; ++a) {
        const float v = static_cast<float>(a + 1);
        expect_vec((*frames)[0].positions[a], v, v, v);  // the unwrapped set, sorted by id
    }
    EXPECT_TRUE((*frames)[0].velocities.has_value());
    EXPECT_FALSE((*frames)[1].velocities.has_value());
    // Both frames state timestep 5, so a 1 here can come only from the position in the file.
    EXPECT_EQ((*frames)[1].step, 1);

    // A frame of no atoms has empty but present velocities and forces.
    const auto empty = parse_lammps_dump(lammps_frame("id x y z", {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->front().velocities && empty->front().velocities->empty());
    EXPECT_TRUE(empty->front().forces && empty->front().forces->empty());
    // Blank lines alone make a trajectory of no frames, not an error.
    EXPECT_TRUE(parse_lammps_dump(" \n\n")->empty());
}

TEST(Lammps, Errors) {
    // These texts are also cut to pieces in the table. "ITEM: ATOMS" does not occur within "ITEM:
    // NUMBER OF ATOMS", so the search finds the column line, and the reverse search for "2 0 0 0"
    // finds the last row.
    const std::string two_atoms = lammps_frame("id x y z", {"1 0 0 0", "2 0 0 0"});
    const std::string three = lammps_frame("id x y z", {"1 0 0 0", "2 0 0 0", "3 0 0 0"});
    // Some cases pin down more than a refusal. Ids 2, 1, 2, 1 report 1, the smallest repeated id,
    // though 2 repeats first in file order. 1e39 is above the float maximum of about 3.4e38. 1e308
    // fits a double, but scaling it by the box edge of 10 does not. Box bounds are numbered from
    // 0, so a bad second line is "box bound 1".
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {lammps_frame("id x y z", {"2 0 0 0", "1 0 0 0", "2 0 0 0", "1 0 0 0"}), "duplicate LAMMPS atom id 1"},
        {lammps_frame("id x y", {"1 0 0"}), "LAMMPS atom columns do not contain x/y/z, xu/yu/zu or xs/ys/zs"},
        {lammps_frame("", {}), "LAMMPS atom columns do not contain x/y/z, xu/yu/zu or xs/ys/zs"},
        {lammps_frame("id x y z", {"1 0 0"}), "LAMMPS atom row is shorter than the declared column list"},
        {lammps_frame("id x y z", {"1 1e39 0 0"}), "invalid LAMMPS numeric field coordinates"},
        {lammps_frame("id x y z vx vy vz", {"1 0 0 0 1e39 0 0"}), "invalid LAMMPS numeric field velocity"},
        {lammps_frame("id xs ys zs", {"1 1e308 0 0"}), "invalid LAMMPS numeric field scaled coordinates"},
        {lammps_frame("id x y z", {"1 0 0 0"}, "ITEM: BOX BOUNDS pp pp pp", "0\n0 10\n0 10\n"),
         "invalid LAMMPS numeric field box bound 0"},
        {lammps_frame("id x y z", {"1 0 0 0"}, "ITEM: BOX BOUNDS pp pp pp", "0 10\n0 10 q\n0 10\n"),
         "invalid LAMMPS numeric field box bound 1"},
        {lammps_frame("id x y z", {"1 0 0 0"}, "ITEM: BOX BOUNDS pp pp pp", "0 10\n0 10\n0 10\n", "5 6"),
         "invalid LAMMPS numeric field timestep"},
        {" " + two_atoms, "expected LAMMPS record ITEM: TIMESTEP"},
        {two_atoms + three, "LAMMPS frame atom count changed from 2 to 3"},
        {two_atoms.substr(0, two_atoms.find("ITEM: ATOMS")), "expected LAMMPS record ITEM: ATOMS"},
        {two_atoms.substr(0, two_atoms.rfind("2 0 0 0")), "expected LAMMPS record atom row"},
    };
    for (const auto& c : cases) {
        // Puts the input text into the output of a failing check, since the cases share one
        // assertion line.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(parse_lammps_dump(c.text)), c.message);
    }
    // NaN and the infinities are read as the dump writes them (a run that
    // blew up), scaled ones too.
    const auto blown = parse_lammps_dump(lammps_frame("id x y z vx vy vz", {"1 nan 0 -inf 0 inf 0"}));
    ASSERT_TRUE(blown);
    EXPECT_TRUE(std::isnan(blown->front().positions[0][0]) && std::isinf(blown->front().positions[0][2]));
    EXPECT_TRUE(std::isinf((*blown->front().velocities)[0][1]));
    ASSERT_TRUE(parse_lammps_dump(lammps_frame("id xs ys zs", {"1 nan 0 0"})));
    // Ids 3, 1, 2 come out in order 1, 2, 3.
    const auto sorted = parse_lammps_dump(lammps_frame("id x y z", {"3 3 0 0", "1 1 0 0", "2 2 0 0"}));
    ASSERT_TRUE(sorted);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(sorted->front().positions[a][0], static_cast<float>(a + 1));
}

// ---- DL_POLY ----

TEST(DlPoly, ConfigRecordsAndCell) {
    // The header "2 0" means data level 2 without a cell, so each atom has a name line followed by
    // position, velocity and force lines. The blank line between the atoms does not count as a
    // record.
    const auto config =
        parse_dlpoly_config("title\n 2 0\nNa+ 7\n1 2 3\n0.1 0.2 0.3\n100 200 300\n\nCl- seven\n4 5 6\n0 0 0\n0 0 0\n");
    ASSERT_TRUE(config) << error_of(config);
    ASSERT_EQ(config->atoms.size(), 2u);
    EXPECT_EQ(config->atoms[0].name, "Na+");
    EXPECT_EQ(config->atoms[0].index, 7u);
    // "seven" is no number, so the atom simply has no index. One missing index is also enough to
    // leave the atoms in file order.
    EXPECT_FALSE(config->atoms[1].index.has_value());
    // Forces change unit on reading: 100 200 300 in the file becomes 1 2 3, a factor of 0.01.
    expect_vec(config->frame.forces->at(0), 1.0f, 2.0f, 3.0f);
    const Timestep frame = config->frame.to_timestep(0);
    EXPECT_EQ(frame.time, 0.0);
    EXPECT_FALSE(frame.cell.has_value());
    EXPECT_EQ(frame.scalars.at("dlpoly.step"), FrameValue(std::int64_t{0}));

    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"t\n0 1 3\n10 0 0\n0 10 0\n0 0 10\nA 1\n0 0 0\nB 2\n0 0 0\nC 3\n", "DL_POLY expected 6 records, found 5"},
        {"t\n0 1\n10 0 0\n0 10 0\n0 0 0\n", "DL_POLY periodic cell is missing or singular"},
        {"t\n0 1\n10 0 0\n0 10\n0 0 10\n", "invalid DL_POLY numeric record on line 4"},
        {"t\n3 0\n", "DL_POLY data level must be 0, 1 or 2"},
        {"t\n-1 0\n", "invalid DL_POLY numeric record on line 2"},
        {"t\n0\n", "invalid DL_POLY numeric record on line 2"},
        {"t\n", "DL_POLY header is absent or incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(parse_dlpoly_config(c.text)), c.message);
    }
    // A cell without atoms is a valid file. In the next text the third header field is not a
    // number, and it is passed over instead of failing the header.
    EXPECT_TRUE(parse_dlpoly_config("t\n0 1\n1 0 0\n0 1 0\n0 0 1\n"));
    EXPECT_TRUE(parse_dlpoly_config("t\n0 0 x3\nA\n0 0 0\n"));

    // A header count the records contradict: the records are read, and the
    // count kept for the caller's finding.
    const auto declared = parse_dlpoly_config("t\n0 0 4\nA\n0 0 0\nB\n0 0 0\nC\n0 0 0\n");
    ASSERT_TRUE(declared) << error_of(declared);
    EXPECT_EQ(declared->atoms.size(), 3u);
    EXPECT_EQ(declared->declared_atoms, 4u);
    // With a matching count the field stays empty, so a value in declared_atoms itself means that
    // the header and the records disagree.
    EXPECT_FALSE(parse_dlpoly_config("t\n0 0 3\nA\n0 0 0\nB\n0 0 0\nC\n0 0 0\n")->declared_atoms.has_value());

    // Atoms that all carry distinct indices are put in index order, with
    // their motion; a repeated or missing index keeps the file order.
    const auto ordered = parse_dlpoly_config("t\n1 0\nC 3\n3 3 3\n-3 0 0\nA 1\n1 1 1\n-1 0 0\nB 2\n2 2 2\n-2 0 0\n");
    ASSERT_TRUE(ordered) << error_of(ordered);
    EXPECT_EQ(ordered->atoms[0].name, "A");
    expect_vec(ordered->frame.positions[2], 3.0f, 3.0f, 3.0f);
    expect_vec(ordered->frame.velocities->at(1), -2.0f, 0.0f, 0.0f);
    // The first text repeats index 3 and the second leaves A without one. Neither gives a full
    // order, so C stays first.
    for (const char* text : {"t\n0 0\nC 3\n3 3 3\nA 3\n1 1 1\n", "t\n0 0\nC 3\n3 3 3\nA\n1 1 1\n"}) {
        EXPECT_EQ(parse_dlpoly_config(text)->atoms[0].name, "C") << text;
    }
}

std::string history_frame(std::int64_t nstep, double tstep, std::string_view mass = "22.99") {
    // The timestep record gives step number, atom count 2, data level 1, cell key 1 and time step.
    // Three cell lines follow, then three lines for each atom: name with index, mass and charge,
    // then position and velocity. std::to_string prints a double with six decimals, so 2.0 appears
    // as 2.000000.
    return "timestep " + std::to_string(nstep) + " 2 1 1 " + std::to_string(tstep) + "\n20 0 0\n0 20 0\n0 0 20\nNa 1 " +
           std::string(mass) + " 1.0\n1 2 3\n0 0 0\nCl 2 35.45 -1.0\n4 5 6\n0 0 0\n";
}

TEST(DlPoly, HistoryFramesTimesAndTopology) {
    const std::string header = "history\n1 1 2\n";
    const auto history = parse_dlpoly_history(header + history_frame(100, 2.0) + history_frame(200, 2.0));
    ASSERT_TRUE(history) << error_of(history);
    ASSERT_EQ(history->frames.size(), 2u);
    ASSERT_EQ(history->atoms.size(), 2u);
    EXPECT_EQ(history->atoms[1].charge, -1.0);
    // The argument of to_timestep becomes Timestep::step, while the number written in the file is
    // used for the time and kept as dlpoly.step. For the second frame that is step 1, time 200 *
    // 2.0 = 400 and dlpoly.step 200.
    const Timestep first = history->frames[0].to_timestep(0);
    const Timestep second = history->frames[1].to_timestep(1);
    // The frame time is its step number times the integration time step.
    EXPECT_EQ(first.time, 200.0);
    EXPECT_EQ(second.time, 400.0);
    EXPECT_EQ(second.step, 1);
    EXPECT_EQ(first.cell, cell_from_vectors({20, 0, 0}, {0, 20, 0}, {0, 0, 20}));
    EXPECT_EQ(second.scalars.at("dlpoly.step"), FrameValue(std::int64_t{200}));

    // The first case swaps Cl for K in the second frame, and the second states 3 atoms against the
    // 2 in the header; both count as a changed topology. The keyword is matched in lower case, and
    // the time step may not be missing. In the cut frame the count is in atoms, not lines as for
    // CONFIG: Na is whole and Cl is gone, so 1 of 2 is found.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {header + history_frame(1, 1.0) + "timestep 2 2 1 1 1.0\nNa 1 1 1\n1 2 3\n0 0 0\nK 2 1 1\n4 5 6\n0 0 0\n",
         "DL_POLY HISTORY topology or controls changed between frames"},
        {header + "timestep 1 3 1 1 1.0\n", "DL_POLY HISTORY topology or controls changed between frames"},
        {header + "TIMESTEP 1 2 1 1 1.0\n", "DL_POLY header is absent or incomplete"},
        {header + "timestep 1 2 1 1\n", "DL_POLY header is absent or incomplete"},
        {header + history_frame(1, 1.0).substr(0, history_frame(1, 1.0).find("Cl")),
         "DL_POLY expected 2 records, found 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(parse_dlpoly_history(c.text)), c.message);
    }
    // A header with no frames after it is a valid, empty history.
    const auto bare = parse_dlpoly_history(header);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->frames.empty() && bare->atoms.empty());

    // Masses and charges may change between frames (a mass of nan too); the
    // names in order may not.
    EXPECT_TRUE(parse_dlpoly_history(header + history_frame(1, 1.0) + history_frame(2, 1.0, "23.0")));
    EXPECT_TRUE(parse_dlpoly_history(header + history_frame(1, 1.0, "nan") + history_frame(2, 1.0, "nan")));

    // The records tell the data level and whether cell vectors follow, whatever
    // the header and the timestep records state: here both claim velocities,
    // forces and a cell the frames do not have.
    const auto minimal = parse_dlpoly_history(
        "h\n2 3 2\ntimestep 5 2 2 3 0.5\nNa 2 1 1\n1 2 3\nCl 1 1 1\n4 5 6\n"
        "timestep 6 2 2 3 0.5\n9 0 0\n0 9 0\n0 0 9\nCl 1 1 1\n7 8 9\nNa 2 1 1\n1 1 1\n");
    ASSERT_TRUE(minimal) << error_of(minimal);
    ASSERT_EQ(minimal->frames.size(), 2u);
    EXPECT_FALSE(minimal->frames[0].velocities.has_value());
    EXPECT_FALSE(minimal->frames[0].cell_vectors.has_value());
    EXPECT_TRUE(minimal->frames[1].cell_vectors.has_value());
    // Both frames in index order: Cl (1) then Na (2).
    expect_vec(minimal->frames[0].positions[0], 4.0f, 5.0f, 6.0f);
    expect_vec(minimal->frames[1].positions[0], 7.0f, 8.0f, 9.0f);
}

// ---- GAMESS ----

std::string gamess_block(std::string_view nserch, std::string_view unit, const std::vector<std::string>& atoms) {
    std::string out = " NSERCH=" + std::string(nserch) + "\n COORDINATES OF ALL ATOMS ARE (" + std::string(unit) +
                      ")\n   ATOM   CHARGE       X              Y              Z\n ------------------------------\n";
    for (const std::string& atom : atoms) out += atom + "\n";
    return out;
}

TEST(Gamess, OptimisationBlocksInBohrAndAngstrom) {
    const std::string head = " RUNTYP=OPTIMIZE\n TOTAL NUMBER OF ATOMS                        =    2\n";
    // The energy lines stand apart from the coordinate blocks and are joined to them by NSERCH
    // number. The NSERCH line inside each block has no energy and must not clear the one already
    // read. Some of the lines begin with a 1 that touches the word, and this must not hide it.
    const std::string text = head + " NSERCH=   0  ENERGY=     -75.5\n" +
                             gamess_block("   0", "BOHR", {" O  8.0  1.0 2.0 3.0", " H  1.0  0.0 0.0 1.0"}) +
                             "1NSERCH=   1  ENERGY=     -75.6\n1NSERCH=   1  ENERGY=     -75.7\n" +
                             gamess_block("   1", "ANGS", {" O  8.0  1.0 2.0 3.0", " H  1.0  0.0 0.0 1.0"});
    const auto parsed = parse_gamess_output(text);
    ASSERT_TRUE(parsed) << error_of(parsed);
    ASSERT_EQ(parsed->frames.size(), 2u);
    EXPECT_FALSE(parsed->surface);
    // Both blocks hold the same digits and differ in the unit named in their heading, so the
    // conversion has to be chosen for each block.
    expect_vec(parsed->frames[0].positions[0], 1.0f * kBohrToAngstrom, 2.0f * kBohrToAngstrom, 3.0f * kBohrToAngstrom);
    expect_vec(parsed->frames[1].positions[0], 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(parsed->frames[0].energy, -75.5);
    EXPECT_EQ(parsed->frames[1].energy, -75.7);  // the later energy of the same NSERCH
    const Timestep frame = parsed->frames[1].to_timestep(1);
    EXPECT_EQ(frame.step, 1);
    EXPECT_EQ(frame.scalars.at("gamess.energy_hartree"), FrameValue(-75.7));
    EXPECT_EQ(frame.scalars.at("gamess.step"), FrameValue(std::int64_t{1}));

    // A log cut inside the last block names the first missing line.
    const std::string cut = head + gamess_block("0", "ANGS", {" O  8.0  1.0 2.0 3.0"});
    const auto lines = static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '\n'));
    EXPECT_EQ(error_of(parse_gamess_output(cut)),
              "invalid GAMESS coordinate block near line " + std::to_string(lines + 1));

    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {gamess_block("0", "ANGS", {" O 8.0 1 2 3"}), "GAMESS output is not an OPTIMIZE or SURFACE run"},
        {" RUNTYP=OPTIMIZE\n TOTAL NUMBER OF ATOMS = 0\n", "GAMESS total atom count is absent or invalid"},
        {head, "GAMESS output contains no complete coordinate frame"},
        {head + gamess_block("0", "ANGS", {" O 8.0 1 2 3", " H 1.0 0 0"}),
         "invalid GAMESS coordinate block near line 8"},
        {head + gamess_block("0", "ANGS", {" O 8.0 1 2 3", " H 1.0 0 0 1e39"}),
         "invalid GAMESS coordinate block near line 8"},
        {head + gamess_block("0", "ANGS", {" O 8.0 1 2 3", " H 1.0 0 0 1"}) +
             gamess_block("1", "ANGS", {" O 8.0 1 2 3", " N 1.0 0 0 1"}),
         "GAMESS atom identity changed between coordinate blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(parse_gamess_output(c.text)), c.message);
    }
}

TEST(Gamess, SurfaceScan) {
    const std::string head = " RUNTYP=SURFACE\n TOTAL NUMBER OF ATOMS = 1\n";
    // A scan point starts with its two scan coordinates, then an energy line, then atom rows that
    // have no charge column, unlike the rows of an optimisation.
    const auto parsed = parse_gamess_output(head + " COORD 1= 0.5 COORD 2= 1.5\n HAS ENERGY VALUE -1.25\n H 1 2 3\n");
    ASSERT_TRUE(parsed) << error_of(parsed);
    EXPECT_TRUE(parsed->surface);
    EXPECT_EQ(parsed->frames[0].surface_coordinates, (std::pair{0.5, 1.5}));
    EXPECT_EQ(parsed->frames[0].energy, -1.25);
    EXPECT_EQ(error_of(parse_gamess_output(head + " COORD 1= 0.5 COORD 2= 1.5\n ENERGY -1\n H 1 2 3\n")),
              "invalid GAMESS coordinate block near line 4");
}

// ---- AMBER ----

TEST(Amber, AsciiTrajectory) {
    std::string thirteen = "title\n";
    // Two atoms without a box use 6 values a frame. Thirteen values fill two frames and leave 1,
    // and the message counts that remainder, not the total. The values share one long line, so the
    // failure comes from the count and not from the line length.
    for (int v = 0; v < 13; ++v) thirteen += "   1.000";
    EXPECT_EQ(error_of(parse_amber_ascii_trajectory(thirteen, 2, false)),
              "AMBER value count mismatch: expected 6, found 1");
    std::string eighteen = "title\n";
    // Two atoms and a three-value box use 9 values a frame, so 18 make two frames. The line break
    // comes after the tenth value, which is already the first of frame 1: frames are cut by
    // counting values, not by lines.
    for (int v = 0; v < 18; ++v) eighteen += v % 10 == 9 ? "   1.000\n" : "   1.000";
    const auto boxed = parse_amber_ascii_trajectory(eighteen, 2, true);
    ASSERT_TRUE(boxed) << error_of(boxed);
    ASSERT_EQ(boxed->size(), 2u);
    // The file gives three box lengths and no angles, so the angles are filled in as 90.
    EXPECT_EQ((*boxed)[1].cell, (Cell{1, 1, 1, 90, 90, 90}));
    EXPECT_EQ((*boxed)[1].step, 1);

    // Abutting fields and a blank field between two numbers.
    const auto abutting = parse_amber_ascii_trajectory("t\n   1.000  -2.000        1.5e+02\n", 1, false);
    ASSERT_TRUE(abutting) << error_of(abutting);
    expect_vec(abutting->front().positions[0], 1.0f, -2.0f, 150.0f);

    EXPECT_EQ(error_of(parse_amber_ascii_trajectory("t\n 1.0 2.0 3.0\n", 0, false)),
              "AMBER atom count is absent or invalid");
    EXPECT_EQ(error_of(parse_amber_ascii_trajectory("", 1, false)), "invalid AMBER numeric field");
    EXPECT_EQ(error_of(parse_amber_ascii_trajectory("t\n   abcde\n", 1, false)), "invalid AMBER numeric field");
    // Three times this count would wrap around in 64 bits to a different, plausible-looking size.
    // It has to be refused as a count before it is used in any arithmetic.
    EXPECT_EQ(error_of(parse_amber_ascii_trajectory("t\n", ~std::uint64_t{0}, false)),
              "AMBER atom count is absent or invalid");
    // A title with nothing after it gives no frames, while the wholly empty text above is an
    // error.
    EXPECT_TRUE(parse_amber_ascii_trajectory("title only\n", 3, false)->empty());
}

std::string restart(std::string_view count_line, int values) {
    // The count line is inserted as given, so it may carry a time or a broken count. Values are 12
    // columns wide and six to a line; a partly filled last line gets no newline.
    std::string out = "  restart title  \n" + std::string(count_line) + "\n";
    for (int v = 0; v < values; ++v) out += v % 6 == 5 ? "   1.0000000\n" : "   1.0000000";
    return out;
}

// Whether frames end with a box line, told by the line after the first
// frame's coordinate lines.
TEST(Amber, AsciiBoxFromTheText) {
    // The title line is 6 bytes long, so substr(6) yields the coordinate line alone for building
    // further frames.
    const std::string two_atoms = "title\n   1.000   2.000   3.000   4.000   5.000   6.000\n";
    const std::string box = "  10.000  10.000  10.000\n";
    EXPECT_FALSE(amber_ascii_has_box("title\n" + two_atoms.substr(6) + two_atoms.substr(6), 2));
    EXPECT_TRUE(amber_ascii_has_box(two_atoms + box + two_atoms.substr(6) + box, 2));
    EXPECT_FALSE(amber_ascii_has_box(two_atoms, 2));  // one frame, nothing after it
    // One atom: its coordinate lines hold three values as a box line does.
    EXPECT_FALSE(amber_ascii_has_box("t\n   1.000   2.000   3.000\n  10.000  10.000  10.000\n", 1));
    // Four atoms: twelve values on two lines (10 and 2), then the box.
    std::string frame;
    // With four atoms the line to judge is the third after the title, not the second. It holds
    // three values when a box follows and ten when the next frame starts.
    for (int k = 0; k < 10; ++k) frame += "   1.000";
    frame += "\n   1.000   1.000\n";
    EXPECT_TRUE(amber_ascii_has_box("t\n" + frame + box + frame + box, 4));
    EXPECT_FALSE(amber_ascii_has_box("t\n" + frame + frame, 4));
}

TEST(Amber, RestartLayouts) {
    // One atom uses 3 of the 6 values. The other 3 could be velocities or box lengths, and with no
    // time on the count line nothing decides between them.
    EXPECT_EQ(error_of(parse_amber_restart_record(restart("1", 6), AmberRestartLayout::Auto)),
              "AMBER restart layout is ambiguous; select it explicitly");
    // The time settles the same six values as velocities. They are multiplied by
    // kAmberVelocityFactor on reading, so a 1 in the file comes out as the factor itself.
    const auto timed = parse_amber_restart_record(restart("1  5.0", 6), AmberRestartLayout::Auto);
    ASSERT_TRUE(timed) << error_of(timed);
    EXPECT_EQ(timed->layout, AmberRestartLayout::PositionsVelocities);
    EXPECT_EQ(timed->timestep.time, 5.0);
    EXPECT_EQ(timed->title, "  restart title  ");
    expect_vec(timed->timestep.velocities->at(0), kAmberVelocityFactor, kAmberVelocityFactor, kAmberVelocityFactor);

    // Three atoms use 9 values, and the rest is too short for 9 velocities. Six left over are
    // lengths and angles as written, so even the angles are 1 here; three left over are lengths
    // with angles of 90.
    const auto six = parse_amber_restart_record(restart("3", 15), AmberRestartLayout::Auto);
    ASSERT_TRUE(six);
    EXPECT_EQ(six->layout, AmberRestartLayout::PositionsBox6);
    EXPECT_EQ(six->timestep.cell, (Cell{1, 1, 1, 1, 1, 1}));
    const auto three = parse_amber_restart_record(restart("3", 12), AmberRestartLayout::Auto);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->layout, AmberRestartLayout::PositionsBox3);
    EXPECT_EQ(three->timestep.cell, (Cell{1, 1, 1, 90, 90, 90}));
    EXPECT_FALSE(three->timestep.velocities.has_value());

    // Here 6 values remain for two atoms, which fits both their velocities and a six-value box.
    EXPECT_EQ(error_of(parse_amber_restart_record(restart("2", 12), AmberRestartLayout::Auto)),
              "AMBER restart layout is ambiguous; select it explicitly");
    // An explicit layout overrides the guess, so a time on the count line does no harm. The value
    // count still has to match: one atom with velocities needs 6, and 3 are refused.
    EXPECT_TRUE(parse_amber_restart_record(restart("3 1.0", 12), AmberRestartLayout::PositionsBox3));
    EXPECT_EQ(error_of(parse_amber_restart_record(restart("1", 3), AmberRestartLayout::PositionsVelocities)),
              "AMBER value count mismatch: expected 6, found 3");
    // A second word that is no number means there is no time; it does not fail the record.
    const auto worded = parse_amber_restart_record(restart("1 word", 3), AmberRestartLayout::Auto);
    ASSERT_TRUE(worded);
    EXPECT_FALSE(worded->timestep.time.has_value());
    for (const char* count : {"0", "-3", "+"}) {
        EXPECT_EQ(error_of(parse_amber_restart_record(restart(count, 3), AmberRestartLayout::Auto)),
                  "AMBER atom count is absent or invalid");
    }
}

// The layout of each count line and value count: a time no longer means
// velocities when the values after the coordinates are too few for them (a
// minimisation's restart: positions and a box); told by the caller's `box`
// where the count alone leaves it open.
TEST(Amber, RestartLayoutFromTheCountAndTheBox) {
    using L = AmberRestartLayout;
    // An empty `box` means that the caller does not know, which is different from false, a
    // statement that there is none.
    struct Case {
        const char* count_line;
        int values;
        std::optional<bool> box;
        std::optional<L> layout;  // none: ambiguous
    };
    // Three atoms use 9 values, so 15, 12, 18 and 24 leave 6, 3, 9 and 15, each with one reading.
    // One timed atom with 9 values reads as positions, velocities and a short box. Without a time,
    // but with a box promised, the same 9 read as positions and a six-value box. For two atoms and
    // 12 values even a time is not enough, and only `box` decides.
    const Case cases[] = {
        {"3 1.0", 15, {}, L::PositionsBox6},
        {"3 1.0", 12, {}, L::PositionsBox3},
        {"3 1.0", 18, {}, L::PositionsVelocities},
        {"3 1.0", 24, {}, L::PositionsVelocitiesBox6},
        {"1 1.0", 9, {}, L::PositionsVelocitiesBox3},
        {"2 1.0", 12, {}, std::nullopt},
        {"2 1.0", 12, true, L::PositionsBox6},
        {"2 1.0", 12, false, L::PositionsVelocities},
        {"2", 12, true, L::PositionsBox6},
        {"1", 9, true, L::PositionsBox6},
        {"3", 24, true, L::PositionsVelocitiesBox6},
        {"3 1.0", 9, false, L::Positions},
    };
    for (const Case& c : cases) {
        const auto read = parse_amber_restart_record(restart(c.count_line, c.values), L::Auto, c.box);
        SCOPED_TRACE(std::string(c.count_line) + " / " + std::to_string(c.values));
        if (!c.layout) {
            EXPECT_EQ(error_of(read), "AMBER restart layout is ambiguous; select it explicitly");
            // An ambiguous record holds no value, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(read) << error_of(read);
        EXPECT_EQ(read->layout, *c.layout);
        // Relies on the order of the enumerators: layouts with velocities come at or after
        // PositionsVelocities. Inserting or moving one in AmberRestartLayout can break this line
        // without any change in parsing.
        EXPECT_EQ(read->timestep.velocities.has_value(), *c.layout >= L::PositionsVelocities);
    }
    const auto minimised = parse_amber_restart_record(restart("3  2.5", 15), L::Auto);
    ASSERT_TRUE(minimised);
    EXPECT_EQ(minimised->timestep.time, 2.5);
    EXPECT_EQ(minimised->timestep.cell, (Cell{1, 1, 1, 1, 1, 1}));
    // A box the values cannot hold is a count mismatch.
    EXPECT_EQ(error_of(parse_amber_restart_record(restart("3", 10), L::Auto, true)),
              "AMBER value count mismatch: expected 15, found 10");
}

// ---- CHARMM ----

// A standard card of 70 bytes.
const std::string kStandardCard = "    1    1 ALA  N     -1.00000   2.00000   3.00000 PROT 12A    0.00000";

TEST(Charmm, LayoutsAndCards) {
    ASSERT_EQ(kStandardCard.size(), 70u);
    // Title lines may be indented and keep that indentation in the result. A blank line may stand
    // between them and the count.
    const auto card = parse_charmm_record("* title\n  * indented\n\n    1\n" + kStandardCard + "\n");
    ASSERT_TRUE(card) << error_of(card);
    ASSERT_EQ(card->title.size(), 2u);
    EXPECT_EQ(card->title[1], "  * indented");
    const CharmmAtom& atom = card->atoms[0];
    EXPECT_EQ(atom.residue_name, "ALA");
    EXPECT_EQ(atom.atom_name, "N");
    EXPECT_EQ(atom.segment_id, "PROT");
    // The residue id stays text, since it can carry a letter as in 12A.
    EXPECT_EQ(atom.residue_id, "12A");
    expect_vec(atom.position, -1.0f, 2.0f, 3.0f);

    // A count of 0 needs no atom cards, so the layout is judged from the count line alone. Words
    // are compared whole and without regard to case: EXTENDED is not EXT and leaves the standard
    // layout, and FREE wins when both words are present.
    const struct {
        std::string count_line;
        CharmmLayout layout;
    } layouts[] = {{"0 ext", CharmmLayout::Extended},
                   {"0 ext Free", CharmmLayout::Free},
                   {"0 EXTENDED", CharmmLayout::Standard},
                   {"+0", CharmmLayout::Standard}};
    for (const auto& l : layouts) {
        const auto parsed = parse_charmm_record("* t\n" + l.count_line + "\n");
        ASSERT_TRUE(parsed) << l.count_line;
        EXPECT_EQ(parsed->layout, l.layout) << l.count_line;
    }
    // The free layout splits on blanks: ten fields are needed, extra ones are ignored and blank
    // lines skipped. Reading ends once 3 atoms are in, so the incomplete fourth line does no harm.
    // Serials may be negative.
    const auto free = parse_charmm_record(
        "3 FREE\n1 1 ALA N 1 2 3 P 1 0 extra more\n\n-2 1 ALA CA 1 2 3 P 1 0\n"
        "3 1 ALA C 1 2 3 P 1 0\n4 unread\n");
    ASSERT_TRUE(free) << error_of(free);
    EXPECT_EQ(free->atoms[1].serial, -2);

    // The standard card needs its full 70 bytes. Padding a 60-byte cut with ten blanks passes the
    // length check but leaves the last number empty, which gives the other message. After the
    // count, a line starting with * is no longer a title; at 73 bytes it is long enough to be read
    // as a card, and its fields fail.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"* only titles\n* more\n", "CHARMM CARD atom count is absent or invalid"},
        {"-1\n", "CHARMM CARD atom count is absent or invalid"},
        {"1\n" + kStandardCard.substr(0, 69) + "\n", "CHARMM atom card is too short"},
        {"1\n" + kStandardCard.substr(0, 60) + "          \n", "invalid CHARMM atom-card field"},
        {"1 FREE\n1 1 ALA N 1 2 3 P 1\n", "CHARMM atom card is too short"},
        {"5\n" + kStandardCard + "\n" + kStandardCard + "\n" + kStandardCard + "\n" + kStandardCard + "\n",
         "CHARMM CARD expected 5 atoms, found 4"},
        {"1\n* not a title" + std::string(60, ' ') + "\n", "invalid CHARMM atom-card field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(parse_charmm_record(c.text)), c.message);
    }
}

// ---- GRO ----

const std::string kGroAtom = "    1SOL     OW    1   1.000   2.000   3.000";  // 44 bytes

TEST(Gro, FramesAtomsAndBoxes) {
    ASSERT_EQ(kGroAtom.size(), 44u);
    const std::string velocity = kGroAtom + "  0.5000  0.0000 -1.0000";  // 68 bytes
    // The second frame starts directly after the first box, so the empty line there is its title
    // and not a separator. The empty lines at the very end start no further frame. Text after the
    // velocities is ignored.
    const auto frames = parse_gro_records("water t= 10.0\n2\n" + kGroAtom + "\n" + velocity +
                                          " trailing\n 2.5 2.5 2.5\n" + "\n0\n 1 2 3 4 5 6 7 8 9\n\n\n");
    ASSERT_TRUE(frames) << error_of(frames);
    ASSERT_EQ(frames->size(), 2u);
    const GroFrame& first = (*frames)[0];
    EXPECT_EQ(first.title, "water t= 10.0");
    EXPECT_EQ(first.time, 10.0);
    // Lengths are converted from nanometres to angstrom, so positions, velocities and box grow by
    // ten: 1.000 becomes 10 and 0.5000 becomes 5.
    expect_vec(first.atoms[0].position, 10.0f, 20.0f, 30.0f);
    EXPECT_FALSE(first.atoms[0].velocity.has_value());
    expect_vec(*first.atoms[1].velocity, 5.0f, 0.0f, -10.0f);
    EXPECT_EQ(first.box, (std::vector<double>{25.0, 25.0, 25.0}));
    EXPECT_EQ((*frames)[1].title, "");
    EXPECT_TRUE((*frames)[1].atoms.empty());
    EXPECT_EQ((*frames)[1].box.size(), 9u);
    EXPECT_TRUE(parse_gro_records("")->empty());
    // Box values too wide for their columns run together: fields of one width.
    const auto packed = parse_gro_records("t\n1\n" + kGroAtom + "\n40000.0000040000.0000040000.00000\n");
    ASSERT_TRUE(packed) << error_of(packed);
    EXPECT_EQ(packed->front().box, (std::vector<double>{400000.0, 400000.0, 400000.0}));

    // Near misses of the accepted text: a last line of spaces instead of an empty one, an atom
    // line with part of a blank velocity field, and a box of 6 values where 3 or 9 are accepted.
    // The others are a count larger than the atoms present, a residue field that starts with a
    // lone minus, and a negative count.
    for (const std::string& text :
         {"t\n1\n" + kGroAtom + "\n1 1 1\n   \n", "t\n1\n" + kGroAtom + "      \n1 1 1\n",
          "t\n1\n" + kGroAtom + "\n1 1 1 1 1 1\n", "t\n2\n" + kGroAtom + "\n1 1 1\n",
          "t\n1\n" + std::string("-") + kGroAtom.substr(1) + "\n1 1 1\n", std::string("t\n-1\n"),
          "t\n1\n" + kGroAtom + "\n40000.000040000.0000040000.00000\n"}) {
        EXPECT_EQ(error_of(parse_gro_records(text)), "malformed GRO record") << text;
    }
}

// A text that ends inside a frame gives the frames before it when the
// caller takes a stop; the same damage before the end is an error placed in
// its frame, and without a stop every failure stands.
TEST(TextStops, EndInsideAFrameOrDamageBeforeIt) {
    // One frame takes four lines, which the expected positions rely on.
    const std::string frame = "t\n1\n" + kGroAtom + "\n1 1 1\n";
    const std::string cut = frame + frame + "t\n1\n" + kGroAtom.substr(0, 30);
    text::TextStop stop;
    const auto read = parse_gro_records(cut, &stop);
    ASSERT_TRUE(read) << error_of(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_EQ(stop.ended, (text::FrameLine{2, 11}));
    EXPECT_FALSE(parse_gro_records(cut));
    // The same line damaged inside frame 1 is no end of the file.
    text::TextStop damaged;
    EXPECT_FALSE(parse_gro_records(frame + "t\n1\n" + kGroAtom.substr(0, 30) + "\n1 1 1\n" + frame, &damaged));
    EXPECT_FALSE(damaged.ended);
    EXPECT_EQ(damaged.failed, (text::FrameLine{1, 7}));
    // Nothing complete before the end: an error in frame 0.
    text::TextStop first;
    EXPECT_FALSE(parse_gro_records("t\n2\n" + kGroAtom + "\n", &first));
    // The second atom is missing altogether, and the position given is the last line present, 3,
    // not the line where the atom should have been.
    EXPECT_EQ(first.failed, (text::FrameLine{0, 3}));
    // AMBER ASCII: one atom a frame; the file ends in the third frame's number.
    text::TextStop amber;
    const auto frames =
        parse_amber_ascii_trajectory("t\n   1.000   2.000   3.000\n   4.000   5.000   6.000\n   -", 1, false, &amber);
    ASSERT_TRUE(frames) << error_of(frames);
    EXPECT_EQ(frames->size(), 2u);
    EXPECT_EQ(amber.ended, (text::FrameLine{2, 4}));
    text::TextStop bad;
    EXPECT_EQ(error_of(parse_amber_ascii_trajectory("t\n   1.000   2.000   3.000\n   x\n   4.000   5.000   6.000\n", 1,
                                                    false, &bad)),
              "invalid AMBER numeric field");
    EXPECT_EQ(bad.failed, (text::FrameLine{1, 3}));
    // A final newline ends the last line and does not start an empty third one.
    EXPECT_EQ(text::line_count("a\nb"), 2u);
    EXPECT_EQ(text::line_count("a\nb\n"), 2u);
}

// Fields as wide as GROMACS wrote them (`-ndec`): the width is the distance
// between the first two decimal points of a frame's first atom line, for
// positions and velocities alike.
TEST(Gro, FieldWidthsResidueSignsAndTitles) {
    // An empty velocity means that the line must yield none, rather than zeros.
    struct Case {
        std::string line;
        std::size_t width;
        Vec3f position;
        std::optional<Vec3f> velocity;
    };
    const Case cases[] = {
        {"    1MET      N    1   3.610   1.853   3.846", 8, {36.1f, 18.53f, 38.46f}, {}},
        {"    1MET      N    1   3.61002   1.85302   3.84599  0.123456 -0.100000  1.000000",
         10,
         {36.1002f, 18.5302f, 38.4599f},
         Vec3f{1.23456f, -1.0f, 10.0f}},
        {"    1MET      N    1   3.610016726   1.853022306   3.845992301",
         14,
         {36.10016726f, 18.53022306f, 38.45992301f},
         {}},
        {"   -3HIS      N    1  -0.500   0.000  12.250", 8, {-5.0f, 0.0f, 122.5f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(gro_field_width(c.line), c.width);
        // The line is used twice and the second atom is checked, so the width found on the first
        // line has to work for the rows after it as well.
        const auto frames = parse_gro_records("title\n2\n" + c.line + "\n" + c.line + "\n 1 2 3\n");
        ASSERT_TRUE(frames) << error_of(frames);
        const GroAtom& atom = (*frames)[0].atoms[1];
        for (std::size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(atom.position[k], c.position[k]) << k;
        ASSERT_EQ(atom.velocity.has_value(), c.velocity.has_value());
        if (c.velocity) {
            for (std::size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ((*atom.velocity)[k], (*c.velocity)[k]) << k;
        }
    }
    EXPECT_EQ(parse_gro_atom(cases[3].line)->residue_number, -3);
    // Narrow fields (two decimals, lines of 41 bytes) in a frame of many atoms.
    std::string narrow = "t\n50\n";
    // Two decimals give fields 7 wide, and 20 + 3 * 7 = 41 bytes. That is shorter than the 44
    // bytes of a line with eight-wide fields, so a fixed minimum length would reject these rows.
    for (int a = 0; a < 50; ++a) narrow += "    1SOL     OW    1   1.25   2.50  -3.75\n";
    const auto many = parse_gro_records(narrow + "1 1 1\n");
    ASSERT_TRUE(many) << error_of(many);
    expect_vec(many->front().atoms[49].position, 12.5f, 25.0f, -37.5f);
    // A line cut inside its last field of the detected width is malformed.
    EXPECT_EQ(error_of(parse_gro_records("t\n1\n" + cases[2].line.substr(0, 60) + "\n1 1 1\n")),
              "malformed GRO record");

    struct Title {
        const char* text;
        std::optional<double> time;
        std::optional<std::int64_t> step;
    };
    // The t= must stand as a word of its own: "at=5" gives no time. Blanks after the equals sign
    // are allowed, a step that is no number is left out, and a loose number such as the 2 in "2
    // waters" is not taken.
    const Title titles[] = {
        {"Protein in water t=   2.00000 step= 1000", 2.0, 1000},
        {"t= 0.0", 0.0, {}},
        {"water at=5 step=x", {}, {}},
        {"MD of 2 waters, t= 10.5", 10.5, {}},
        {"Generated by genbox", {}, {}},
    };
    for (const Title& t : titles) {
        // Declared afresh for each title, so a value found in one cannot appear as the result of
        // the next.
        std::optional<double> time;
        std::optional<std::int64_t> step;
        read_gro_title(t.text, time, step);
        EXPECT_EQ(time, t.time) << t.text;
        EXPECT_EQ(step, t.step) << t.text;
    }
}

// ---- XYZ, Tinker, FHI-aims ----

TEST(Xyz, CountsCommentsAndElements) {
    // Covers a blank first line, a count with a plus sign and blanks around it, and a fifth column
    // that is ignored. Blank lines between frames are skipped, but the one straight after a count
    // is that frame's comment. D is given the atomic number of hydrogen.
    const auto frames = parse_xyz("\n +3 \ncomment\nFe 1 2 3\nFE 0 0 0 -0.5\nfe 1 1 1\n\n\n1\n\nD 0 0 0\n\n");
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 2u);
    for (const XyzAtom& atom : (*frames)[0].atoms) EXPECT_EQ(atom.element, 26);
    EXPECT_EQ((*frames)[1].atoms[0].element, 1);
    EXPECT_EQ((*frames)[1].comment, "");
    expect_vec((*frames)[0].atoms[0].position, 1.0f, 2.0f, 3.0f);
    // An unknown symbol becomes element 0 instead of failing the file.
    EXPECT_EQ(parse_xyz("1\n\nXx 0 0 0\n")->front().atoms[0].element, 0);
    // Words after the count, a missing coordinate, a lone 0 without a comment line, too few atoms,
    // and a blank line in the place of an atom are each refused.
    for (const char* text : {"3 atoms\nc\n", "1\nc\nH 0 0\n", "0", "2\nc\nH 0 0 0\n", "1\nc\n\n"}) {
        EXPECT_FALSE(parse_xyz(text).has_value()) << text;
    }
}

TEST(Txyz, IndicesAndConnections) {
    // Atom numbers need be neither consecutive nor in order: 5, 9, 2 is accepted. The field after
    // the coordinates is the atom type, and connections begin behind it, so atom 5 has type 1 and
    // the neighbours 9 and 2. They stay as written in the file and are not turned into positions
    // in the list. In the second frame atom 2 names atom 1 but not the reverse, which is accepted
    // too.
    const auto frames = parse_txyz_records(
        "3   a title  \n 5 C 0 0 0 1 9 2\n 9 H 1 0 0 5 5\n 2 H 0 1 0 5\n2\n1 O 0 0 0 1\n2 H 0 0 1 2 1\n");
    ASSERT_TRUE(frames) << error_of(frames);
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].title, "a title");
    EXPECT_EQ((*frames)[0].atoms[0].connections, (std::vector<std::uint32_t>{9, 2}));
    EXPECT_EQ((*frames)[1].title, "");
    EXPECT_TRUE((*frames)[1].atoms[0].connections.empty());
    EXPECT_FALSE((*frames)[0].box.has_value());
    // An archive frame's periodic box line, between the header and the atoms.
    const auto boxed = parse_txyz_records(
        "2 t\n 20.0 21.0 22.0 90.0 91.0 92.0\n1 C 0 0 0 1 2\n2 C 1 0 0 1 1\n"
        "2 t\n 20.5 21.0 22.0 90.0 91.0 92.0\n1 C 0 0 0 1 2\n2 C 1 0 0 1 1\n");
    ASSERT_TRUE(boxed) << error_of(boxed);
    ASSERT_EQ(boxed->size(), 2u);
    // The box is read for each frame: the second has 20.5 where the first has 20.0.
    EXPECT_EQ((*boxed)[1].box, (std::array<double, 6>{20.5, 21.0, 22.0, 90.0, 91.0, 92.0}));
    EXPECT_EQ((*boxed)[1].atoms.size(), 2u);
    // In order: number 0, a repeated number, a connection to an atom 4 that does not exist, fewer
    // atoms than stated after a box line, a blank line between atoms, and an atom line one field
    // short.
    for (const char* text :
         {"1\n0 C 0 0 0 1\n", "2\n1 C 0 0 0 1\n1 C 0 0 0 1\n", "1\n1 C 0 0 0 1 4\n",
          "2\n  20.0 20.0 20.0 90.0 90.0 90.0\n1 C 0 0 0 1\n", "2\n1 C 0 0 0 1\n\n2 C 0 0 0 1\n", "1\n1 C 0 0 1\n"}) {
        EXPECT_EQ(error_of(parse_txyz_records(text)), "malformed Tinker XYZ/ARC record") << text;
    }
}

TEST(Aims, DirectivesLatticeAndFractions) {
    // The fractional atom comes before the lattice vectors, so it can be placed only after the
    // whole text is read: 0.5 * 10 = 5 on each axis. Directives match in any case, unknown ones
    // such as initial_moment are skipped, and words after the species are ignored.
    const auto geometry = parse_aims_geometry(
        "# comment\natom_frac 0.5 0.5 0.5 Si  # trailing\nlattice_vector 10 0 0\nlattice_vector 0 10 0\n"
        "lattice_vector 0 0 10\nAtom 1 2 3 H\ninitial_moment 1\natom 1 2 3 O extra\n");
    ASSERT_TRUE(geometry) << error_of(geometry);
    ASSERT_EQ(geometry->atoms.size(), 2u);
    EXPECT_EQ(geometry->atoms[0].species, "Si");
    expect_vec(geometry->atoms[0].position, 5.0f, 5.0f, 5.0f);
    expect_vec(geometry->atoms[1].position, 1.0f, 2.0f, 3.0f);
    EXPECT_TRUE(geometry->lattice.has_value());

    const std::string three = "lattice_vector 10 0 0\nlattice_vector 0 10 0\nlattice_vector 0 0 10\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {three + "lattice_vector x\n", "FHI-aims geometry declares more than three lattice vectors"},
        {"lattice_vector 10 0 0\nlattice_vector 0 10 0\natom 0 0 0 H\n",
         "fractional FHI-aims atom requires exactly three lattice vectors"},
        {"atom_frac 0 0 0 H\n", "fractional FHI-aims atom requires exactly three lattice vectors"},
        {"lattice_vector 1 0 0\nlattice_vector 0 1 0\nlattice_vector 1 1 0\n", "FHI-aims lattice vectors are singular"},
        {"\n# c\natom 1 2\n", "incomplete FHI-aims coordinate directive on line 3"},
        {"atom 1 2 3\n", "incomplete FHI-aims coordinate directive on line 1"},
        {"atom 1 1e39 3 H\n", "invalid FHI-aims coordinate on line 1"},
        {"lattice_vector 1 nan 0\n", "invalid FHI-aims coordinate on line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(parse_aims_geometry(c.text)), c.message);
    }
    // An atom's NaN or infinity is read as the file writes it.
    const auto written = parse_aims_geometry("atom 1 inf 3 H\natom nan 0 0 H\n");
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(std::isinf(written->atoms[0].position[1]) && std::isnan(written->atoms[1].position[0]));
    // An empty text parses to a geometry without a lattice and is no error.
    EXPECT_FALSE(parse_aims_geometry("")->lattice.has_value());
}

}  // namespace
}  // namespace korvalin::traj
