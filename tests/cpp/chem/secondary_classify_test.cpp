#include "chem/secondary/classify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backbone_fixture.hpp"
#include "chem/secondary/bridges.hpp"
#include "chem/secondary/hydrogen_bonds.hpp"
#include "chem/secondary/links.hpp"
#include "core/parallel/shared_pool.hpp"

namespace korvalin::chem::secondary {
namespace {

using testing::Backbones;
using testing::letters;
using Bonds = std::vector<std::pair<std::size_t, std::size_t>>;  // (acceptor, donor)

core::SharedPool& classify_pool() { return *core::SharedPool::global(); }

// Every pair i < j, as candidates for the bridge test.
std::vector<CandidatePair> all_pairs(std::size_t n) {
    std::vector<CandidatePair> pairs;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) pairs.push_back({i, j});
    }
    return pairs;
}

// The labels of the records with a hand-made bond set.
std::string label(const Backbones& backbones, const Bonds& bonds, const DsspOptions& options = {}) {
    BondSet set;
    for (const auto& [a, d] : bonds) EXPECT_TRUE(set.insert(a, d));
    return letters(label_backbones(backbones, options, all_pairs(backbones.size()), set, classify_pool(), 1));
}

// The expected letters of n records: coil, then `marks` written over it.
std::string expect(std::size_t n, const std::vector<std::pair<std::size_t, std::string>>& marks) {
    std::string out(n, '-');
    for (const auto& [at, text] : marks) out.replace(at, text.size(), text);
    return out;
}

// Antiparallel bridge (i, j): Hbond(i, j) and Hbond(j, i).
Bonds antiparallel(std::initializer_list<std::pair<std::size_t, std::size_t>> bridges) {
    Bonds out;
    for (const auto& [i, j] : bridges) out.insert(out.end(), {{i, j}, {j, i}});
    return out;
}

Bonds joined(Bonds a, const Bonds& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LabelCase {
    std::string name;
    std::size_t records;
    Bonds bonds;
    std::string expected;
};

class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, FollowTheBondsOfAStraightChain) {
    const LabelCase& c = GetParam();
    EXPECT_EQ(label(testing::straight_chain(c.records), c.bonds), c.expected);
}

// Ladder a: antiparallel bridges (5, 30) and (6, 29); ladder b starts i_gap
// after a ends on the i strand and j_gap before it on the j strand.
Bonds two_ladders(std::size_t i_gap, std::size_t j_gap) {
    return antiparallel({{5, 30}, {6, 29}, {6 + i_gap, 29 - j_gap}, {7 + i_gap, 28 - j_gap}});
}

const Bonds kAlpha{{9, 13}, {10, 14}};  // α turns at 9 and 10: residues 10 to 13

INSTANTIATE_TEST_SUITE_P(
    Classification, Labels,
    ::testing::Values(
        LabelCase{"no_bonds", 12, {}, expect(12, {})},
        LabelCase{"single_antiparallel_bridge", 20, antiparallel({{5, 14}}), expect(20, {{5, "B"}, {14, "B"}})},
        LabelCase{"single_parallel_bridge", 20, {{4, 15}, {15, 6}}, expect(20, {{5, "B"}, {15, "B"}})},
        // Partners must lie three apart: two apart, the bonds are a turn's.
        LabelCase{"antiparallel_partners_two_apart", 20, antiparallel({{5, 7}}), expect(20, {})},
        LabelCase{"parallel_partners_two_apart", 20, {{4, 7}, {7, 6}}, expect(20, {{5, "TT"}})},
        LabelCase{"antiparallel_partners_three_apart", 20, antiparallel({{5, 8}}), expect(20, {{5, "BTTB"}})},
        LabelCase{"two_bridges_make_a_strand", 20, antiparallel({{5, 14}, {6, 13}}),
                  expect(20, {{5, "EE"}, {13, "EE"}})},
        LabelCase{"bulge_gaps_2_and_5_join", 34, two_ladders(2, 5), expect(34, {{5, "EEEEE"}, {23, "EEEEEEEE"}})},
        LabelCase{"gaps_3_and_3_stay_apart", 34, two_ladders(3, 3),
                  expect(34, {{5, "EE"}, {9, "EE"}, {25, "EE"}, {29, "EE"}})},
        LabelCase{"gaps_2_and_6_stay_apart", 34, two_ladders(2, 6),
                  expect(34, {{5, "EE"}, {8, "EE"}, {22, "EE"}, {29, "EE"}})},
        LabelCase{"alpha_helix", 20, kAlpha, expect(20, {{10, "HHHH"}})},
        LabelCase{"alpha_over_strand", 30, joined(kAlpha, antiparallel({{11, 25}, {12, 24}})),
                  expect(30, {{10, "HHHH"}, {24, "EE"}})},
        LabelCase{"three_ten_in_coil", 20, {{10, 13}, {11, 14}}, expect(20, {{11, "GGG"}})},
        LabelCase{"three_ten_not_over_alpha", 20, joined(kAlpha, {{10, 13}, {11, 14}}), expect(20, {{10, "HHHH"}})},
        LabelCase{"pi_over_alpha", 20, joined(kAlpha, {{9, 14}, {10, 15}}), expect(20, {{10, "IIIII"}})},
        LabelCase{"turns_of_every_stride",
                  24,
                  {{2, 5}, {9, 13}, {16, 21}},
                  expect(24, {{3, "TT"}, {10, "TTT"}, {17, "TTTT"}})},
        LabelCase{"stride_two_is_no_turn", 12, {{4, 6}}, expect(12, {})},
        LabelCase{"first_and_last_stay_coil",
                  12,
                  {{0, 4}, {1, 5}, {6, 10}, {7, 11}, {0, 11}, {11, 0}},
                  expect(12, {{1, "HHHH"}, {7, "HHHH"}})}),
    [](const auto& info) { return info.param.name; });

TEST(Classification, IncompleteRecordsAreUnknownEvenInsideAHelix) {
    Backbones b = testing::straight_chain(20);
    b[11].o.reset();
    EXPECT_EQ(label(b, kAlpha), expect(20, {{10, "H?HH"}}));
    b[0].n.reset();
    EXPECT_EQ(label(b, {}), expect(20, {{0, "?"}, {11, "?"}}));
}

TEST(Classification, ChainBreaksStopHelicesAndBridges) {
    Backbones b = testing::straight_chain(20);
    b[12].chain = 1;  // records 11 and 12 are not linked
    EXPECT_EQ(label(b, kAlpha), expect(20, {}));
    Backbones far = testing::straight_chain(20);
    for (std::size_t k = 12; k < 20; ++k) {
        for (auto* p : {&far[k].n, &far[k].ca, &far[k].c, &far[k].o}) (**p)[0] += 1.3f;  // C(11)-N(12) 2.6 Å
    }
    EXPECT_EQ(label(far, kAlpha), expect(20, {}));
    EXPECT_EQ(label(far, antiparallel({{3, 12}})), expect(20, {}));
}

// Bends: the CA angle at k between CA(k - 2) -> CA(k) and CA(k) -> CA(k + 2).
TEST(Classification, BendsAreStrictlyWiderThanTheBendAngle) {
    const auto bends = [](double degrees, float bend_angle) {
        DsspOptions options;
        options.bend_angle = bend_angle;
        return label(testing::trace_chain(testing::kinked_trace(12, 6, degrees)), {}, options);
    };
    EXPECT_EQ(bends(90.0, 70.0f), expect(12, {{6, "S"}}));  // 45° at 5 and 7
    EXPECT_EQ(bends(70.01, 70.0f), expect(12, {{6, "S"}}));
    EXPECT_EQ(bends(69.99, 70.0f), expect(12, {}));
    // Exactly the bend angle is no bend: a straight trace of powers of two
    // meets a bend angle of 0 exactly.
    EXPECT_EQ(bends(0.0, 0.0f), expect(12, {}));
    EXPECT_EQ(bends(90.0, 180.0f), expect(12, {}));
    // Bends need two linked records on each side.
    Backbones broken = testing::trace_chain(testing::kinked_trace(12, 6, 90.0));
    broken[5].chain = 1;
    EXPECT_EQ(label(broken, {}), expect(12, {}));
}

TEST(Classification, TurnsWinOverBends) {
    const Backbones b = testing::trace_chain(testing::kinked_trace(12, 6, 90.0));
    EXPECT_EQ(label(b, {{5, 8}}), expect(12, {{6, "TT"}}));
}

// Residue angles: polyproline (-75, 145), β (-140, 140) elsewhere.
std::vector<std::pair<double, double>> with_angles(std::size_t n,
                                                   std::vector<std::pair<std::size_t, std::pair<double, double>>> set) {
    std::vector<std::pair<double, double>> angles(n, {-140.0, 140.0});
    for (const auto& [k, a] : set) angles[k] = a;
    return angles;
}

TEST(Classification, PolyprolineNeedsThreeConsecutiveResiduesInTheRegion) {
    DsspOptions no_bends;
    no_bends.bend_angle = 180.0f;
    const std::pair<double, double> pp{-75.0, 145.0};
    const auto run = [&](std::vector<std::pair<std::size_t, std::pair<double, double>>> set, const Bonds& bonds = {}) {
        return label(testing::peptide(with_angles(12, std::move(set))), bonds, no_bends);
    };
    EXPECT_EQ(run({{4, pp}, {5, pp}, {6, pp}}), expect(12, {{4, "PPP"}}));
    EXPECT_EQ(run({{4, pp}, {5, pp}}), expect(12, {}));
    EXPECT_EQ(run({{3, pp}, {4, pp}, {5, pp}, {6, pp}, {7, pp}}, {{4, 7}}), expect(12, {{3, "PPTTP"}}));
    // The region's bounds, just inside and just outside.
    const std::vector<std::pair<std::pair<double, double>, bool>> edges{
        {{-103.95, 145.0}, true}, {{-104.05, 145.0}, false}, {{-46.05, 145.0}, true}, {{-45.95, 145.0}, false},
        {{-75.0, 116.05}, true},  {{-75.0, 115.95}, false},  {{-75.0, 173.95}, true}, {{-75.0, 174.05}, false}};
    for (const auto& [angles, inside] : edges) {
        EXPECT_EQ(run({{4, pp}, {5, angles}, {6, pp}}), inside ? expect(12, {{4, "PPP"}}) : expect(12, {}))
            << angles.first << ", " << angles.second;
    }
    // The first and the last residue are never flagged.
    EXPECT_EQ(run({{0, pp}, {1, pp}, {2, pp}, {3, pp}, {8, pp}, {9, pp}, {10, pp}, {11, pp}}),
              expect(12, {{1, "PPP"}, {8, "PPP"}}));
}

TEST(Classification, PolyprolineOverEveryPatternOfFlaggedResidues) {
    // Residues 1 to 10 of 12 in the region or not, in every combination, with
    // a turn over 5 and 6: runs of three or more flagged residues become P
    // where they hold Coil, whatever runs and turns lie around them.
    DsspOptions no_bends;
    no_bends.bend_angle = 180.0f;
    const std::pair<double, double> pp{-75.0, 145.0};
    for (unsigned pattern = 0; pattern < 1024; ++pattern) {
        std::vector<std::pair<std::size_t, std::pair<double, double>>> set;
        std::vector<bool> flagged(12, false);
        for (std::size_t k = 1; k <= 10; ++k) {
            if (((pattern >> (k - 1)) & 1u) == 0) continue;
            set.push_back({k, pp});
            flagged[k] = true;
        }
        std::string expected = expect(12, {{5, "TT"}});
        for (std::size_t k = 1; k + 3 < 12; ++k) {
            if (!flagged[k] || !flagged[k + 1] || !flagged[k + 2]) continue;
            for (std::size_t r = k; r < k + 3; ++r) {
                if (expected[r] == '-') expected[r] = 'P';
            }
        }
        ASSERT_EQ(label(testing::peptide(with_angles(12, set)), {{4, 7}}, no_bends), expected) << pattern;
    }
}

// Helical angles make bends when no bond makes them a helix; polyproline
// angles then follow. Neither needs a hydrogen bond.
TEST(Classification, WithoutHydrogenBondsOnlyBendsAndPolyprolineAppear) {
    const auto run = [](std::size_t helical_end, std::size_t polyproline_first, float bend_angle) {
        std::vector<std::pair<std::size_t, std::pair<double, double>>> set;
        for (std::size_t k = 0; k < helical_end; ++k) set.push_back({k, {-57.0, -47.0}});
        for (std::size_t k = polyproline_first; k < 20; ++k) set.push_back({k, {-75.0, 145.0}});
        DsspOptions options;
        options.bend_angle = bend_angle;
        return label(testing::peptide(with_angles(24, set)), {}, options);
    };
    EXPECT_EQ(run(10, 12, 70.0f), "--SSSSSSSS--PPPPPPPP----");
    // Residue 8 is in the polyproline region but keeps its bend.
    EXPECT_EQ(run(8, 8, 70.0f), "--SSSSSSSPPPPPPPPPPP----");
    EXPECT_EQ(run(8, 8, 180.0f), "--------PPPPPPPPPPPP----");
}

TEST(Classification, IdealHelixFromItsOwnHydrogenBonds) {
    const Backbones helix = testing::uniform_peptide(20, -57.0, -47.0);
    const std::string expected = expect(20, {{1, std::string(18, 'H')}});
    EXPECT_EQ(letters(classify_backbones(helix, DsspOptions{}, classify_pool(), 1)), expected);
    EXPECT_EQ(letters(classify_backbones(helix, DsspOptions{}, classify_pool(), 8)), expected);
    EXPECT_EQ(letters(*dssp_from_backbones(helix, DsspOptions{})), expected);
}

TEST(Classification, ShortSlicesGiveCoilOrUnknownOnly) {
    EXPECT_TRUE(classify_backbones({}, DsspOptions{}, classify_pool(), 1).empty());
    const Backbones helix = testing::uniform_peptide(3, -57.0, -47.0);
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(letters(classify_backbones(std::span(helix).first(n), DsspOptions{}, classify_pool(), 1)),
                  std::string(n, '-'));
    }
    Backbones partial = helix;
    partial[1].ca.reset();
    EXPECT_EQ(letters(classify_backbones(partial, DsspOptions{}, classify_pool(), 1)), "-?-");
}

TEST(Classification, WithoutACompleteRecordEveryRecordIsUnknown) {
    // Each record lacks a different atom, so no record is complete; the one
    // record made whole again is the only one labelled.
    Backbones helix = testing::uniform_peptide(12, -57.0, -47.0);
    for (std::size_t k = 0; k < helix.size(); ++k) {
        switch (k % 4) {
            case 0: helix[k].ca.reset(); break;
            case 1: helix[k].c.reset(); break;
            case 2: helix[k].o.reset(); break;
            default: helix[k].n.reset(); break;
        }
    }
    for (const std::size_t workers : {1, 8}) {
        EXPECT_EQ(letters(classify_backbones(helix, DsspOptions{}, classify_pool(), workers)), std::string(12, '?'));
    }
    helix[6].o = testing::uniform_peptide(12, -57.0, -47.0)[6].o;
    EXPECT_EQ(letters(classify_backbones(helix, DsspOptions{}, classify_pool(), 1)),
              std::string(6, '?') + '-' + std::string(5, '?'));
}

TEST(Classification, SettingsAreCheckedBeforeAnyWork) {
    const Backbones helix = testing::uniform_peptide(8, -57.0, -47.0);
    const auto runs = [&](auto change) {
        DsspOptions options;
        change(options);
        return dssp_from_backbones(helix, options).has_value();
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(runs([](DsspOptions&) {}));
    EXPECT_TRUE(runs([](DsspOptions& o) { o.bend_angle = 180.0f; }));
    EXPECT_TRUE(runs([](DsspOptions& o) { o.bend_angle = -0.0f; }));
    EXPECT_TRUE(runs([](DsspOptions& o) { o.min_separation = 2, o.turn_strides = {3, 3}; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.min_separation = 0; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.turn_strides = {1, 5}; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.turn_strides = {4, 3}; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.min_separation = 3; }));  // not below the 3₁₀ stride
    EXPECT_FALSE(runs([](DsspOptions& o) { o.bend_angle = 180.5f; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.bend_angle = -1.0f; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.bend_angle = nan; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.coupling_constant = inf; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.coupling_constant = 0.0; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.energy_cutoff = -inf; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.nh_length = 0.0f; }));
    EXPECT_FALSE(runs([](DsspOptions& o) { o.nh_length = nan; }));
}

// Unchecked settings only withhold codes: strides beyond the slice and a
// turn range reaching the largest index neither fail nor loop.
TEST(Classification, ExtremeStridesAreHarmless) {
    DsspOptions options;
    options.alpha_stride = std::numeric_limits<std::size_t>::max();
    options.pi_stride = 0;
    options.turn_strides = {3, std::numeric_limits<std::size_t>::max()};
    EXPECT_EQ(label(testing::straight_chain(12), {{2, 9}}, options), expect(12, {{3, "TTTTTT"}}));
}

// Two helix kinds may share a stride: the turns of that stride count for
// both, in the order alpha, 3-10, pi, and a later kind writes only where it
// may.
TEST(Classification, HelixKindsSharingAStrideEachSeeItsTurns) {
    DsspOptions alpha_as_three_ten;
    alpha_as_three_ten.alpha_stride = 3;
    EXPECT_EQ(label(testing::straight_chain(20), {{10, 13}, {11, 14}}, alpha_as_three_ten), expect(20, {{11, "HHH"}}));
    DsspOptions three_ten_as_pi;
    three_ten_as_pi.three_ten_stride = 5;
    EXPECT_EQ(label(testing::straight_chain(20), {{9, 14}, {10, 15}}, three_ten_as_pi), expect(20, {{10, "GGGGG"}}));
    EXPECT_EQ(label(testing::straight_chain(20), joined(kAlpha, {{9, 14}, {10, 15}}), three_ten_as_pi),
              expect(20, {{10, "IIIII"}}));
}

// The strand turned half a turn about the normal of the plane it lies in
// (through its middle CA), so that it runs the other way beside itself.
Backbones turned_over(Backbones strand) {
    const core::Vec3f first = *strand.front().ca, last = *strand.back().ca, middle = *strand[strand.size() / 2].ca;
    const std::array<double, 3> along{last[0] - first[0], last[1] - first[1], last[2] - first[2]};
    const std::array<double, 3> side{2.58, 4.05, 0.0};
    std::array<double, 3> normal{along[1] * side[2] - along[2] * side[1], along[2] * side[0] - along[0] * side[2],
                                 along[0] * side[1] - along[1] * side[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (double& v : normal) v /= length;
    const auto turn = [&](std::optional<core::Vec3f>& p) {
        if (!p) return;
        double r[3], dot = 0;
        for (int a = 0; a < 3; ++a) {
            r[a] = (*p)[a] - middle[a];
            dot += r[a] * normal[a];
        }
        for (int a = 0; a < 3; ++a) (*p)[a] = static_cast<float>(middle[a] + 2 * dot * normal[a] - r[a]);
    };
    for (secondary::DsspBackbone& record : strand) {
        turn(record.n);
        turn(record.ca);
        turn(record.c);
        turn(record.o);
    }
    return strand;
}

TEST(Classification, BridgesFoundFromTheBondsAreThoseOfEveryCandidatePair) {
    // A helix, a sheet of four extended chains (three parallel, the last
    // turned over beside them) and a loop: the labels, and the bridges before
    // them, are those of the pair scan.
    Backbones b = testing::uniform_peptide(30, -57.0, -47.0, 0);
    const std::array<double, 3> step{2.58, 4.05, 0.0};  // from one extended strand to the next of a sheet
    for (std::uint32_t layer = 0; layer < 4; ++layer) {
        const std::array<double, 3> at{30.0 + step[0] * layer, step[1] * layer, 0.0};
        Backbones strand = testing::uniform_peptide(20, -180.0, 180.0, layer + 1, at);
        if (layer == 3) strand = turned_over(strand);
        b.insert(b.end(), strand.begin(), strand.end());
    }
    const Backbones loop =
        testing::peptide({{-60, 140}, {-90, 0}, {-70, 150}, {-75, 145}, {-65, 150}, {60, 40}, {-120, 130}, {-80, 160}},
                         6, {5.0, 32.0, 3.0});
    b.insert(b.end(), loop.begin(), loop.end());

    const HydrogenBonds found = hydrogen_bonds(b, DsspOptions{}, classify_pool(), 1);
    const BondedRecords records = bonded_records(b, DsspOptions{}, classify_pool(), 1);
    ASSERT_TRUE(records.pairs_by_distance);
    std::vector<std::pair<std::size_t, std::size_t>> from_pairs, from_records;
    found.bonds.for_each([&](std::size_t a, std::size_t d) { from_pairs.emplace_back(a, d); });
    records.bonds.for_each([&](std::size_t a, std::size_t d) { from_records.emplace_back(a, d); });
    EXPECT_EQ(from_records, from_pairs);

    const BackboneLinks links(b);
    const std::vector<Bridge> scanned = bridge_candidates(found.pairs, b.size(), links, found.bonds);
    EXPECT_GT(scanned.size(), 40u);
    const auto parallel = [](const Bridge& x) { return x.orientation == Orientation::Parallel; };
    EXPECT_TRUE(std::any_of(scanned.begin(), scanned.end(), parallel));
    EXPECT_FALSE(std::all_of(scanned.begin(), scanned.end(), parallel));
    EXPECT_EQ(bridges_of_bonds(b, records, links), scanned);
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = i + 1; j < b.size(); ++j) {
            const bool listed = std::binary_search(found.pairs.begin(), found.pairs.end(), CandidatePair{i, j});
            ASSERT_EQ(records.candidate_pair(b, i, j), listed) << i << " " << j;
        }
    }
    const std::string labels = letters(classify_backbones(b, DsspOptions{}, classify_pool(), 1));
    EXPECT_EQ(labels, letters(label_backbones(b, DsspOptions{}, found.pairs, found.bonds, classify_pool(), 1)));
    EXPECT_NE(labels.find('E'), std::string::npos);
    EXPECT_NE(labels.find('H'), std::string::npos);
}

TEST(Classification, BridgesFoundFromTheBondsMatchThePairScanForAnyBondSet) {
    // A compact CA helix whose residues pair with their neighbours up to six
    // or so away, under many dense bond sets (two acceptors per donor, within
    // seven residues): every pattern, and pairs that hold several at once, come
    // up; a break after record 19 stops some of them.
    std::vector<core::Vec3f> cas;
    for (std::size_t k = 0; k < 40; ++k) {
        const double t = 1.745 * static_cast<double>(k);
        cas.push_back({static_cast<float>(2.3 * std::cos(t)), static_cast<float>(2.3 * std::sin(t)),
                       static_cast<float>(1.5 * static_cast<double>(k))});
    }
    Backbones b = testing::trace_chain(cas);
    for (std::size_t k = 20; k < b.size(); ++k) b[k].chain = 1;
    BondedRecords records = bonded_records(b, DsspOptions{}, classify_pool(), 1);
    ASSERT_TRUE(records.pairs_by_distance);
    std::vector<CandidatePair> pairs;
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = i + 1; j < b.size(); ++j) {
            if (records.candidate_pair(b, i, j)) pairs.push_back({i, j});
        }
    }
    const BackboneLinks links(b);
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>(state >> 33);
    };
    std::size_t bridges = 0;
    for (int round = 0; round < 200; ++round) {
        BondSet set(b.size());
        for (std::size_t d = 0; d < b.size(); ++d) {
            for (int k = 0; k < 2; ++k) {
                const std::size_t a = d + next() % 15;
                if (a >= 7 && a - 7 < b.size() && a - 7 != d) set.insert(a - 7, d);
            }
        }
        records.bonds = set;
        const std::vector<Bridge> scanned = bridge_candidates(pairs, b.size(), links, set);
        ASSERT_EQ(bridges_of_bonds(b, records, links), scanned) << "round " << round;
        bridges += scanned.size();
    }
    EXPECT_GT(bridges, 400u);
}

TEST(Classification, LaddersExtendThroughTheirLastBridge) {
    const std::vector<Bridge> bridges{{2, 20, Orientation::Antiparallel},
                                      {3, 19, Orientation::Antiparallel},
                                      {3, 30, Orientation::Parallel},
                                      {4, 18, Orientation::Antiparallel},
                                      {4, 31, Orientation::Parallel},
                                      {5, 40, Orientation::Antiparallel},
                                      // a row passed over: (7, 38) cannot extend (5, 40)
                                      {7, 38, Orientation::Antiparallel},
                                      {8, 37, Orientation::Antiparallel}};
    const std::vector<Ladder> ladders = build_ladders(bridges);
    const std::vector<Ladder> expected{{2, 4, 18, 20, 3, Orientation::Antiparallel},
                                       {3, 4, 30, 31, 2, Orientation::Parallel},
                                       {5, 5, 40, 40, 1, Orientation::Antiparallel},
                                       {7, 8, 37, 38, 2, Orientation::Antiparallel}};
    EXPECT_EQ(ladders, expected);
}

}  // namespace
}  // namespace korvalin::chem::secondary
