/*
 * Checks the search that lists donor, hydrogen and acceptor triples whose donor and acceptor come
 * within a distance while the atoms move in a straight line from a start to an end set of
 * coordinates. One fixed molecule supplies the bonds, roles and alternate locations, and the
 * positions are passed in separately. Each test starts from atoms spread far apart and moves a few
 * of them together, so that only the pairs it is about can meet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/interaction/hbond_candidates.hpp"
#include "interaction_fixture.hpp"
#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using spatial::Position;
using testing::context_with;
using testing::flags_of;
using testing::set_bonds;
using testing::set_flags;
using Rows = std::vector<HydrogenBondCandidate>;
using testing::kNaN;

// Atoms: 0 N (donor) with hydrogens 1 and 2; 3 O (acceptor); 4 C; 5 N
// (donor) with hydrogen 6; 7 O (acceptor, alternate location B), 8 N
// (donor, alternate location A) with hydrogen 9.
core::Structure molecule() {
    // The structure's own coordinates are all at the origin. Were the search to use them in place
    // of the passed arrays, every pair would be in reach and the expected rows would not hold.
    Molecule m;
    m.residue("UNK");
    for (const char* element : {"N", "H", "H", "O", "C", "N", "H"}) m.atom(element, element, Position{0, 0, 0});
    m.atom("O", "O", Position{0, 0, 0}, "B").atom("N", "N", Position{0, 0, 0}, "A").atom("H", "H", Position{0, 0, 0});
    core::StructureData data = m.finish_data();
    // These bonds decide which hydrogens a donor brings: donor 0 yields two rows per acceptor,
    // donors 5 and 8 one each.
    set_bonds(data, {{0, 1}, {0, 2}, {5, 6}, {8, 9}});
    set_flags(data, "hbond_donor", flags_of(10, {0, 5, 8}));
    set_flags(data, "hbond_acceptor", flags_of(10, {3, 7}));
    return core::Structure(std::move(data));
}

std::vector<Position> far_apart() {
    // Atom k sits at x = 100k, so atom 5 is at 500; tests place partners relative to these spots.
    std::vector<Position> xyz(10);
    for (std::size_t k = 0; k < xyz.size(); ++k) xyz[k] = {100.0f * static_cast<float>(k), 0, 0};
    return xyz;
}

HydrogenBondCandidateOptions candidate_options(float distance = 3.0f, std::uint64_t cap = 100) {
    // The default cap of 100 is far above what this molecule can yield, so it matters only where a
    // test sets it.
    return {distance, cap, spatial::SpatialBackend::Auto};
}

Rows rows_of(const HydrogenBondCandidateTable& table) {
    // Plain rows let a test compare the whole table at once, order included.
    Rows out;
    for (std::size_t k = 0; k < table.size(); ++k) out.push_back(table.row(k));
    return out;
}

TEST(HydrogenBondCandidates, IdenticalFramesAndExactDistance) {
    const auto s = molecule();
    auto xyz = far_apart();
    xyz[3] = {3, 0, 0};    // acceptor exactly 3 from donor 0
    xyz[7] = {500, 3, 0};  // acceptor 7 at 3 from donor 5 (alternate location B)
    const auto donors = core::AtomSelection::from_sorted({0, 5, 8});
    const auto acceptors = core::AtomSelection::from_sorted({3, 7});
    // Nothing moves, so the radius is the bound plus one float step, which keeps a pair at exactly
    // 3 inside the search.
    EXPECT_EQ(candidate_search_radius(xyz, xyz, donors, acceptors, 3.0f), std::nextafter(3.0f, 4.0f));
    auto found = hydrogen_bond_candidates_over_segment(s, xyz, xyz, candidate_options(), context_with(1));
    ASSERT_TRUE(found);
    // Hydrogens 1, 2 and 6 are still at x = 100, 200 and 600, far from the acceptors: only the
    // donor to acceptor distance decides. Donor 5 has a blank alternate location and so can pair
    // with acceptor 7 in B.
    EXPECT_EQ(rows_of(*found), (Rows{{0, 1, 3}, {0, 2, 3}, {5, 6, 7}}));
    // Donor 8 (alternate location A) sits 3 from acceptor 7 (B): never.
    xyz[8] = {500, 6, 0};
    // Donor 5 moves away, leaving donor 8 as the only one near acceptor 7; a row for 7 could then
    // come from 8 alone.
    xyz[5] = {900, 0, 0};
    auto conflicting = hydrogen_bond_candidates_over_segment(s, xyz, xyz, candidate_options(), context_with(1));
    ASSERT_TRUE(conflicting);
    EXPECT_EQ(rows_of(*conflicting), (Rows{{0, 1, 3}, {0, 2, 3}}));
}

TEST(HydrogenBondCandidates, PassingMidSegment) {
    const auto s = molecule();
    auto start = far_apart();
    auto end = far_apart();
    // The acceptor moves from (-10, 1, 0) to (10, 1, 0) past donor 0 at the
    // origin: 10 apart at both ends, 1 apart half way.
    start[3] = {-10, 1, 0};
    end[3] = {10, 1, 0};
    const auto donors = core::AtomSelection::from_sorted({0, 5, 8});
    const auto acceptors = core::AtomSelection::from_sorted({3, 7});
    // The acceptor travels 20, and the radius has to grow with the motion. A search at 3 over
    // either end set would miss this pair, which is about 10.05 apart there.
    EXPECT_GT(*candidate_search_radius(start, end, donors, acceptors, 3.0f), 42.0f);
    auto found = hydrogen_bond_candidates_over_segment(s, start, end, candidate_options(), context_with(4));
    ASSERT_TRUE(found);
    EXPECT_EQ(rows_of(*found), (Rows{{0, 1, 3}, {0, 2, 3}}));
    // Passing at 1.5 with a bound of 1: not listed.
    start[3][1] = end[3][1] = 1.5f;
    // The wide radius only gathers pairs to look at; the closest approach along the path, 1.5, is
    // what is held against the bound of 1.
    auto missed = hydrogen_bond_candidates_over_segment(s, start, end, candidate_options(1.0f), context_with(1));
    ASSERT_TRUE(missed);
    EXPECT_EQ(missed->size(), 0u);
}

TEST(HydrogenBondCandidates, RefuseTheFirstNonFiniteCoordinateOfEitherSet) {
    const auto s = molecule();
    const auto xyz = far_apart();
    auto carbon = xyz;
    carbon[4][2] = kNaN;  // the carbon, neither donor nor acceptor
    auto donor = xyz;
    donor[0][0] = std::numeric_limits<float>::infinity();
    // The cases refer to the vectors above without copying them, so those must stay alive as long
    // as the array.
    struct Case {
        const std::vector<Position>& start;
        const std::vector<Position>& end;
        const char* points;
        std::uint32_t atom;
    };
    // The third case has a bad atom 4 at the start and a bad atom 0 at the end. Atom 4 is
    // reported, so the order of the sets comes before the order of the atoms.
    const Case cases[] = {
        {carbon, xyz, "start", 4},
        {xyz, carbon, "end", 4},
        {carbon, donor, "start", 4},  // the start set is looked at first
        {xyz, donor, "end", 0},
    };
    for (const Case& c : cases) {
        auto result = hydrogen_bond_candidates_over_segment(s, c.start, c.end, candidate_options(), context_with(1));
        ASSERT_FALSE(result);
        // Invalid options share the code 5101, so the kind is what tells the two failures apart.
        ASSERT_EQ(result.error().kind, HydrogenBondError::Kind::Spatial);
        EXPECT_EQ(result.error().message(), "atom " + std::to_string(c.atom) + " has a non-finite coordinate");
        const core::Diagnostic d = result.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(5101));
        // The message names only the atom; the context says which of the two sets held it.
        EXPECT_EQ(d.context_value("points"), std::optional<std::string_view>(c.points));
    }
    // The row counts are checked before the coordinates.
    const auto short_rows = std::vector<Position>(carbon.begin(), carbon.end() - 1);
    // The nine remaining rows still contain the NaN of atom 4, so getting InvalidOptions proves
    // the order of the checks.
    auto shorter = hydrogen_bond_candidates_over_segment(s, short_rows, xyz, candidate_options(), context_with(1));
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().kind, HydrogenBondError::Kind::InvalidOptions);
}

TEST(HydrogenBondCandidates, InvalidOptions) {
    const auto s = molecule();
    const auto xyz = far_apart();
    const auto short_rows = std::vector<Position>(xyz.begin(), xyz.end() - 1);
    std::vector<Position> huge = xyz;
    // Each value is finite as a float, but the two are 6e38 apart, beyond the float maximum of
    // about 3.4e38. The call is refused although every single coordinate would pass.
    huge[3] = {3e38f, 0, 0};
    std::vector<Position> huge_end = xyz;
    huge_end[3] = {-3e38f, 0, 0};
    struct Case {
        std::vector<Position> start, end;
        HydrogenBondCandidateOptions options;
    };
    // In the first case both sets have the same length, 9, but the structure has 10 atoms:
    // agreeing with each other is not enough.
    const Case cases[] = {
        {short_rows, short_rows, candidate_options()},
        {xyz, short_rows, candidate_options()},
        {xyz, xyz, candidate_options(3.0f, 0)},
        {xyz, xyz, candidate_options(3.0f, 4294967296ull)},
        {xyz, xyz, candidate_options(0.0f)},
        {xyz, xyz, candidate_options(std::numeric_limits<float>::infinity())},
        {huge, huge_end, candidate_options()},
    };
    for (const Case& c : cases) {
        auto result = hydrogen_bond_candidates_over_segment(s, c.start, c.end, c.options, context_with(1));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, HydrogenBondError::Kind::InvalidOptions);
        EXPECT_EQ(result.error().message(), "invalid hydrogen-bond geometry options");
        EXPECT_EQ(result.error().to_diagnostic().code, core::Code::error(5101));
    }
    // 4294967295 is the largest cap accepted, one below the value refused above.
    EXPECT_TRUE(
        hydrogen_bond_candidates_over_segment(s, xyz, xyz, candidate_options(3.0f, 4294967295ull), context_with(1)));

    core::StructureData unbonded = s.data();
    // Without connectivity the hydrogens cannot be assigned to donors, and the call fails where an
    // empty table would look like a real answer.
    set_bonds(unbonded, {}, false);
    auto missing = hydrogen_bond_candidates_over_segment(core::Structure(std::move(unbonded)), xyz, xyz,
                                                         candidate_options(), context_with(1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, HydrogenBondError::Kind::MissingChemistry);
}

TEST(HydrogenBondCandidates, CapCountsRawCandidates) {
    const auto s = molecule();
    auto xyz = far_apart();
    xyz[3] = {1, 0, 0};
    xyz[5] = {2, 0, 0};
    // Donor 0 (two hydrogens) and donor 5 (one) near acceptor 3: 3 raw
    // candidates.
    for (const std::size_t workers : {1u, 4u}) {
        // The cap is inclusive: three candidates fit a maximum of 3.
        auto exact =
            hydrogen_bond_candidates_over_segment(s, xyz, xyz, candidate_options(3.0f, 3), context_with(workers));
        ASSERT_TRUE(exact);
        EXPECT_EQ(rows_of(*exact), (Rows{{0, 1, 3}, {0, 2, 3}, {5, 6, 3}}));
        // Going over the cap is an error and not a shortened table. One and four workers must
        // agree, so the cap applies to the total and not to each worker's share.
        auto over =
            hydrogen_bond_candidates_over_segment(s, xyz, xyz, candidate_options(3.0f, 2), context_with(workers));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().message(), "hydrogen-bond candidates exceed the maximum of 2");
        EXPECT_EQ(over.error().to_diagnostic().code, core::Code::error(5101));
    }
}

}  // namespace
}  // namespace korvalin::analysis
