#include "chem/secondary/hydrogen_bonds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "backbone_fixture.hpp"
#include "chem/secondary/geometry.hpp"
#include "core/parallel/shared_pool.hpp"

namespace korvalin::chem::secondary {
namespace {

using testing::Backbones;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

core::SharedPool& pool() { return *core::SharedPool::global(); }

// A complete record whose CA is at `ca`; the other atoms sit 1-2 Å away.
DsspBackbone residue_at(core::Vec3f ca, std::uint32_t model = 0, std::uint32_t chain = 0) {
    DsspBackbone b;
    b.ca = ca;
    b.n = core::Vec3f{ca[0] - 1.0f, ca[1], ca[2]};
    b.c = core::Vec3f{ca[0] + 1.0f, ca[1], ca[2]};
    b.o = core::Vec3f{ca[0] + 1.0f, ca[1] + 1.2f, ca[2]};
    b.model = model;
    b.chain = chain;
    return b;
}

std::vector<CandidatePair> pairs_of(const Backbones& backbones) {
    return hydrogen_bonds(backbones, DsspOptions{}, pool(), 1).pairs;
}

struct CandidateCase {
    std::string name;
    Backbones backbones;
    std::vector<CandidatePair> expected;
};

class Candidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(Candidates, PairCaAtomsWithinNineAngstromOfOneModel) {
    EXPECT_EQ(pairs_of(GetParam().backbones), GetParam().expected);
}

Backbones with_missing_o() {
    Backbones b{residue_at({0, 0, 0}), residue_at({5, 0, 0}), residue_at({0, 5, 0})};
    b[1].o.reset();
    return b;
}

// A record left out of the search before two that pair: the positions of
// those two are their own, not those of the records before them.
Backbones after_missing_n() {
    Backbones b{residue_at({40, 0, 0}), residue_at({0, 0, 0}), residue_at({5, 0, 0})};
    b[0].n.reset();
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    HydrogenBonds, Candidates,
    ::testing::Values(
        CandidateCase{"empty", {}, {}}, CandidateCase{"one_record", {residue_at({0, 0, 0})}, {}},
        CandidateCase{"exactly_nine", {residue_at({0, 0, 0}), residue_at({9, 0, 0})}, {{0, 1}}},
        CandidateCase{"beyond_nine", {residue_at({0, 0, 0}), residue_at({9.01f, 0, 0})}, {}},
        CandidateCase{"other_model", {residue_at({0, 0, 0}), residue_at({4, 0, 0}, 1)}, {}},
        CandidateCase{"other_chain", {residue_at({0, 0, 0}), residue_at({4, 0, 0}, 0, 1)}, {{0, 1}}},
        CandidateCase{"incomplete_record", with_missing_o(), {{0, 2}}},
        CandidateCase{"after_incomplete_record", after_missing_n(), {{1, 2}}},
        CandidateCase{"nan_ca", {residue_at({0, 0, 0}), residue_at({kNaN, 0, 0}), residue_at({0, 3, 0})}, {{0, 2}}},
        CandidateCase{"infinite_ca",
                      {residue_at({0, 0, 0}), residue_at({std::numeric_limits<float>::infinity(), 0, 0}),
                       residue_at({0, 3, 0}), residue_at({0, 0, -std::numeric_limits<float>::infinity()})},
                      {{0, 2}}},
        // A CA whose cell key (coordinate / 9, floored) is beyond 32 bits on
        // either side is left out; one just inside is kept.
        CandidateCase{"unrepresentable_key",
                      {residue_at({0, 0, 0}), residue_at({0, 3e10f, 0}), residue_at({0, 0, -3e10f}),
                       residue_at({0, 3, 0}), residue_at({1.9e10f, 0, 0}), residue_at({1.9e10f + 8, 0, 0})},
                      {{0, 3}, {4, 5}}},
        // Negative coordinates floor away from zero, so that CA atoms less
        // than 9 Å apart either side of a cell border still pair.
        CandidateCase{"negative_borders",
                      {residue_at({-0.5f, -9.0f, -17.9f}), residue_at({0.5f, -8.5f, -18.1f}),
                       residue_at({-9.01f, 0, 0}), residue_at({-18.0f, 0, 0})},
                      {{0, 1}, {2, 3}}},
        // Keys far apart (sparse layout), pairs across cell borders, ascending.
        CandidateCase{"sparse_and_ordered",
                      {residue_at({1e6f, 0, 0}), residue_at({8.9f, 0, 0}), residue_at({0.1f, 0, 0}),
                       residue_at({1e6f + 4, 0, 0}), residue_at({-0.05f, 0, 0})},
                      {{0, 3}, {1, 2}, {1, 4}, {2, 4}}}),
    [](const auto& info) { return info.param.name; });

// A dense cloud, with CA atoms stacked exactly 9 Å apart along z across cell
// borders, equal z values and two models: the search finds exactly the pairs
// of the all-pairs test, and the bond set taken while searching is the one
// from the listed pairs.
TEST(HydrogenBonds, DenseSearchFindsEveryPairOfTheAllPairsTest) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-20.0f, 20.0f), shake(-0.6f, 0.6f);
    Backbones b;
    for (int k = 0; k < 600; ++k) {
        core::Vec3f ca{place(random), place(random), place(random)};
        if (k % 7 == 0 && !b.empty()) ca = {(*b.back().ca)[0], (*b.back().ca)[1], (*b.back().ca)[2] + 9.0f};
        if (k % 11 == 0 && !b.empty()) ca[2] = (*b.back().ca)[2];
        DsspBackbone r = residue_at(ca, k % 5 == 0 ? 1 : 0, static_cast<std::uint32_t>(k / 50));
        for (auto* atom : {&r.n, &r.c, &r.o}) {
            for (float& x : **atom) x += shake(random);
        }
        b.push_back(r);
    }
    // Pairs straddling a cell border along x, almost 9 Å apart along z either
    // way, so that the partner lies at the edge of a neighbour column's window.
    for (const float dz : {8.9999f, -8.9999f}) {
        for (int m = -1; m <= 1; ++m) {
            const float x = 9.0f * static_cast<float>(m);
            b.push_back(residue_at({x - 1e-3f, 3.0f, 2.0f}, 0, 20));
            b.push_back(residue_at({x + 1e-3f, 3.0f, 2.0f + dz}, 0, 21));
        }
    }
    std::vector<CandidatePair> expected;
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = i + 1; j < b.size(); ++j) {
            const float dx = (*b[i].ca)[0] - (*b[j].ca)[0], dy = (*b[i].ca)[1] - (*b[j].ca)[1],
                        dz = (*b[i].ca)[2] - (*b[j].ca)[2];
            if (b[i].model == b[j].model && dx * dx + dy * dy + dz * dz <= 81.0f) expected.push_back({i, j});
        }
    }
    const HydrogenBonds listed = hydrogen_bonds(b, DsspOptions{}, pool(), 1);
    EXPECT_EQ(listed.pairs, expected);
    const auto bonds_of = [](const BondSet& set) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        set.for_each([&](std::size_t a, std::size_t d) { out.emplace_back(a, d); });
        return out;
    };
    const BondedRecords searched = bonded_records(b, DsspOptions{}, pool(), 1);
    EXPECT_FALSE(bonds_of(listed.bonds).empty());
    EXPECT_EQ(bonds_of(searched.bonds), bonds_of(listed.bonds));
}

// A crowd of records all within 9 Å of one another, two models mixed: each
// record has far more partners than the search notes before handing them
// over, and every pair and bond is still found once, as the all-pairs test
// and the energies of every listed pair give them.
TEST(HydrogenBonds, CrowdedSearchFindsEveryPartnerOnce) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-2.5f, 2.5f);
    Backbones b;
    for (int k = 0; k < 700; ++k) {
        b.push_back(residue_at({place(random), place(random), place(random)}, k % 9 == 0 ? 1 : 0,
                               static_cast<std::uint32_t>(k / 100)));
    }
    std::vector<CandidatePair> expected;
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = i + 1; j < b.size(); ++j) {
            if (b[i].model == b[j].model) expected.push_back({i, j});
        }
    }
    ASSERT_GT(expected.size() / b.size(), 256u);
    EXPECT_EQ(hydrogen_bonds(b, DsspOptions{}, pool(), 1).pairs, expected);
    const BondSet oracle = best_acceptors(expected, pair_energies(b, expected, DsspOptions{}, pool(), 1), b.size(),
                                          DsspOptions{}.energy_cutoff);
    const auto bonds_of = [](const BondSet& set) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        set.for_each([&](std::size_t a, std::size_t d) { out.emplace_back(a, d); });
        return out;
    };
    EXPECT_FALSE(oracle.empty());
    EXPECT_EQ(bonds_of(bonded_records(b, DsspOptions{}, pool(), 1).bonds), bonds_of(oracle));
}

// Records in pairs (a predecessor, then a donor whose hydrogen follows the
// predecessor's C=O) at random positions and orientations, some C=O bonds
// stretched past any real one, a copy of the cloud 2 x 10^4 Å away, and
// lines of acceptor, hydrogen and donor (the strongest arrangement of the
// two dipoles) at distances swept over the range where the energy crosses
// the cutoff: under every setting the bonds taken while searching are those
// of the exact energies of every pair.
TEST(HydrogenBonds, SearchKeepsEveryBondOfTheExactEnergiesUnderAnySettings) {
    std::mt19937 random(23);
    std::uniform_real_distribution<float> place(0.0f, 16.0f), unit(-1.0f, 1.0f);
    const auto direction = [&] {
        for (;;) {
            const core::Vec3f v{unit(random), unit(random), unit(random)};
            const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (length > 0.1f && length <= 1.0f) return core::Vec3f{v[0] / length, v[1] / length, v[2] / length};
        }
    };
    const auto along = [](const core::Vec3f& p, const core::Vec3f& v, float d) {
        return core::Vec3f{p[0] + v[0] * d, p[1] + v[1] * d, p[2] + v[2] * d};
    };
    Backbones cloud;
    for (int k = 0; k < 240; ++k) {
        DsspBackbone r;
        const core::Vec3f ca{place(random), place(random), place(random)};
        r.ca = ca;
        r.n = along(ca, direction(), 1.46f);
        r.c = along(ca, direction(), 1.52f);
        r.o = along(*r.c, direction(), k % 13 == 0 ? 1.6f : 1.23f);
        r.chain = static_cast<std::uint32_t>(k / 2);
        r.proline = k % 17 == 5;
        cloud.push_back(r);
    }
    Backbones b = cloud;
    for (DsspBackbone r : cloud) {
        for (std::optional<core::Vec3f>* atom : {&r.n, &r.ca, &r.c, &r.o}) (**atom)[0] += 2e4f;
        r.chain += 1000;
        b.push_back(r);
    }
    // C=O ... H-N on one line along x, the O-H distance from 2.5 to 7 Å; the
    // predecessor's C=O points along x too.
    for (int step = 0; step <= 90; ++step) {
        const float y = 40.0f + 30.0f * static_cast<float>(step), gap = 2.5f + 0.05f * static_cast<float>(step);
        DsspBackbone acceptor, previous, donor;
        acceptor.c = core::Vec3f{0.0f, y, 0.0f};
        acceptor.o = core::Vec3f{1.23f, y, 0.0f};
        acceptor.ca = core::Vec3f{-0.5f, y + 1.4f, 0.0f};
        acceptor.n = core::Vec3f{-1.5f, y + 2.0f, 0.0f};
        acceptor.chain = 3000 + static_cast<std::uint32_t>(step);
        previous.c = core::Vec3f{0.0f, y + 6.0f, 0.0f};
        previous.o = core::Vec3f{1.23f, y + 6.0f, 0.0f};
        previous.ca = core::Vec3f{-0.5f, y + 7.4f, 0.0f};
        previous.n = core::Vec3f{-1.5f, y + 8.0f, 0.0f};
        previous.chain = 4000 + static_cast<std::uint32_t>(step);
        donor = previous;
        donor.n = core::Vec3f{1.23f + gap + 1.0f, y, 0.0f};
        donor.ca = core::Vec3f{1.23f + gap + 1.5f, y + 1.4f, 0.0f};
        donor.c = core::Vec3f{1.23f + gap + 2.5f, y + 2.0f, 0.0f};
        donor.o = core::Vec3f{1.23f + gap + 2.5f, y + 3.2f, 0.0f};
        // An empty record keeps the donor three records after the acceptor.
        b.insert(b.end(), {acceptor, DsspBackbone{}, previous, donor});
    }
    const auto bonds_of = [](const BondSet& set) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        set.for_each([&](std::size_t a, std::size_t d) { out.emplace_back(a, d); });
        return out;
    };
    const auto with = [](auto change) {
        DsspOptions o;
        change(o);
        return o;
    };
    const std::vector<DsspOptions> settings{
        DsspOptions{},
        with([](DsspOptions& o) { o.coupling_constant = 60.0; }),
        with([](DsspOptions& o) { o.energy_cutoff = -0.05; }),
        with([](DsspOptions& o) { o.energy_cutoff = -0.015; }),
        with([](DsspOptions& o) { o.energy_cutoff = 0.3; }),
        with([](DsspOptions& o) { o.nh_length = 1.6f; }),
        with([](DsspOptions& o) { o.min_separation = 3; }),
    };
    for (const DsspOptions& options : settings) {
        const std::vector<CandidatePair> pairs = hydrogen_bonds(b, options, pool(), 1).pairs;
        const BondSet oracle =
            best_acceptors(pairs, pair_energies(b, pairs, options, pool(), 1), b.size(), options.energy_cutoff);
        ASSERT_GT(oracle.size(), 20u) << options.coupling_constant << " " << options.energy_cutoff;
        // The swept line bonds at O-H distances of 3.75 Å and more.
        std::size_t longest = 0;
        for (const auto& [a, d] : bonds_of(oracle)) {
            const std::size_t line = a >= 2 * cloud.size() ? a - 2 * cloud.size() : 1;
            if (line % 4 == 0) longest = std::max(longest, line / 4);
        }
        EXPECT_GT(longest, 25u) << options.coupling_constant << " " << options.energy_cutoff;
        EXPECT_EQ(bonds_of(bonded_records(b, options, pool(), 1).bonds), bonds_of(oracle))
            << options.coupling_constant << " " << options.energy_cutoff << " " << options.nh_length;
    }
}

// The pairs of the search and of the ordering step are ascending and unique
// whatever order the blocks hold them in.
TEST(HydrogenBonds, OrderingSortsAndDeduplicatesEveryBucket) {
    const std::vector<std::vector<CandidatePair>> blocks{
        {{3, 9}, {0, 40}, {0, 2}, {3, 4}}, {{0, 2}, {2, 3}}, {}, {{0, 39}, {0, 38}, {0, 37}, {0, 36}, {0, 35}, {0, 34},
                                                                  {0, 33}, {0, 32}, {0, 31}, {0, 30}, {0, 29}, {0, 28},
                                                                  {0, 27}, {0, 26}, {0, 25}, {0, 24}, {0, 23}, {0, 22},
                                                                  {0, 21}, {0, 20}, {0, 19}, {0, 40}}};
    std::vector<CandidatePair> expected{{0, 2}};
    for (std::size_t j = 19; j <= 40; ++j) expected.push_back({0, j});
    expected.insert(expected.end(), {{2, 3}, {3, 4}, {3, 9}});
    EXPECT_EQ(sorted_pairs(blocks, 41, pool(), 1), expected);
    EXPECT_EQ(sorted_pairs(blocks, 41, pool(), 8), expected);
}

TEST(HydrogenBonds, TorsionOfTheReferencePoints) {
    const Torsion quarter = torsion({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1});
    EXPECT_TRUE(quarter.defined);
    EXPECT_DOUBLE_EQ(quarter.angle, -90.0);
    EXPECT_EQ(torsion({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 1, 0}), (Torsion{true, 180.0}));
    EXPECT_FALSE(torsion({1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}).defined);  // three points on a line
    EXPECT_FALSE(torsion({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}).defined);
}

TEST(HydrogenBonds, TorsionWindowsAgreeWithTheAngleAtAndNearTheirBounds) {
    // The polyproline windows, and one across zero that always takes the angle.
    const std::vector<std::pair<double, double>> ranges = {{-104.0, -46.0}, {116.0, 174.0}, {-30.0, 60.0}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
    for (const auto& [low, high] : ranges) {
        const TorsionWindow window(low, high);
        const auto agrees = [&](const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3,
                                const core::Vec3f& p4) {
            const Torsion t = torsion(p1, p2, p3, p4);
            const bool expected = t.defined && t.angle >= low && t.angle <= high;
            EXPECT_EQ(torsion_within(p1, p2, p3, p4, window), expected) << low << " " << t.angle;
            EXPECT_EQ(torsion_within(p1, p2, p3, p4, low, high), expected) << low << " " << t.angle;
        };
        // p4 = (cos a, 1, -sin a) after (1, 0, 0), origin, (0, 1, 0) gives the torsion a.
        for (const double bound : {low, high, -180.0, 0.0, 180.0}) {
            for (const double offset : {-1e-2, -1e-5, -1e-7, 0.0, 1e-7, 1e-5, 1e-2}) {
                const double a = (bound + offset) / 57.29577951308232;
                agrees({1, 0, 0}, {0, 0, 0}, {0, 1, 0},
                       {static_cast<float>(std::cos(a)), 1.0f, static_cast<float>(-std::sin(a))});
            }
        }
        for (int k = 0; k < 4000; ++k) {
            agrees({coordinate(random), coordinate(random), coordinate(random)},
                   {coordinate(random), coordinate(random), coordinate(random)},
                   {coordinate(random), coordinate(random), coordinate(random)},
                   {coordinate(random), coordinate(random), coordinate(random)});
        }
        agrees({1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0});       // undefined
        agrees({kNaN, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 1, -1});  // not a number
    }
}

TEST(HydrogenBonds, AmideHydrogenFollowsThePrecedingCarbonyl) {
    Backbones b{residue_at({0, 0, 0}), residue_at({3.8f, 0, 0})};
    b[0].c = core::Vec3f{1, 0, 0};
    b[0].o = core::Vec3f{1, 2, 0};  // O -> C points along -y
    b[1].n = core::Vec3f{3, 0, 0};
    EXPECT_EQ(amide_hydrogen(b, 1, 1.0f), (core::Vec3f{3, -1, 0}));
    EXPECT_EQ(amide_hydrogen(b, 1, 0.5f), (core::Vec3f{3, -0.5f, 0}));
    EXPECT_EQ(amide_hydrogen(b, 0, 1.0f), b[0].n);  // the first record
    EXPECT_EQ(amide_hydrogen(b, 2, 1.0f), std::nullopt);

    const auto on_nitrogen = [&](auto change) {
        Backbones copy = b;
        change(copy);
        return amide_hydrogen(copy, 1, 1.0f) == copy[1].n;
    };
    EXPECT_TRUE(on_nitrogen([](Backbones& c) { c[0].chain = 1; }));
    EXPECT_TRUE(on_nitrogen([](Backbones& c) { c[0].model = 1; }));
    EXPECT_TRUE(on_nitrogen([](Backbones& c) { c[0].o.reset(); }));
    EXPECT_TRUE(on_nitrogen([](Backbones& c) { c[0].c.reset(); }));
    EXPECT_TRUE(on_nitrogen([](Backbones& c) { c[0].o = c[0].c; }));
    // A chain break does not matter, only model and chain do.
    EXPECT_FALSE(on_nitrogen([](Backbones& c) { c[0].c = core::Vec3f{-50, 0, 0}, c[0].o = core::Vec3f{-50, 2, 0}; }));
    Backbones missing_n = b;
    missing_n[1].n.reset();
    EXPECT_EQ(amide_hydrogen(missing_n, 1, 1.0f), std::nullopt);
}

// Positions on the x axis whose four distances are powers of two, so that
// the sum of inverse distances is exact: O-N 4, C-H 4, O-H 2, C-N 2 gives
// -0.5, swapping O and C +0.5.
TEST(HydrogenBonds, EnergyIsRoundedToThousandthsHalvesAwayFromZero) {
    const core::Vec3f n{0, 0, 0}, h{-6, 0, 0};
    // 0.005 * -0.5 * 1000 = -2.5 exactly.
    EXPECT_EQ(pair_energy({-2, 0, 0}, {-4, 0, 0}, n, h, 0.005), -0.003);
    EXPECT_EQ(pair_energy({-4, 0, 0}, {-2, 0, 0}, n, h, 0.005), 0.003);
    EXPECT_EQ(pair_energy({-2, 0, 0}, {-4, 0, 0}, n, h, 0.0013), -0.001);  // -0.65
    EXPECT_EQ(pair_energy({-2, 0, 0}, {-4, 0, 0}, n, h, 2.0), -1.0);
}

TEST(HydrogenBonds, EnergyIsBoundedBelowAndCloseContactsGiveTheFloor) {
    const core::Vec3f n{0, 0, 0}, h{-6, 0, 0};
    EXPECT_EQ(pair_energy({-2, 0, 0}, {-4, 0, 0}, n, h, 100.0), kMinimumEnergy);  // -50 raised
    // Each of the four distances below 0.5 Å: O-N, C-H, O-H, C-N.
    EXPECT_EQ(pair_energy({5, 0, 0}, {0.4f, 0, 0}, n, {0, 1, 0}, 27.888), kMinimumEnergy);
    EXPECT_EQ(pair_energy({0, 1.4f, 0}, {5, 0, 0}, n, {0, 1, 0}, 27.888), kMinimumEnergy);
    EXPECT_EQ(pair_energy({5, 0, 0}, {0, 1.4f, 0}, n, {0, 1, 0}, 27.888), kMinimumEnergy);
    EXPECT_EQ(pair_energy({0.3f, 0, 0}, {5, 0, 0}, n, {-1, 0, 0}, 27.888), kMinimumEnergy);
    // A NaN coordinate makes no bond.
    EXPECT_EQ(pair_energy({kNaN, 0, 0}, {-4, 0, 0}, n, h, 27.888), 0.0);
}

// The energy and the placed hydrogen of random geometry, to the bit, against
// the formula written out one operation at a time.
TEST(HydrogenBonds, EnergyAndHydrogenFollowTheFormulaToTheBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-6.0f, 6.0f);
    const auto point = [&] { return core::Vec3f{coordinate(random), coordinate(random), coordinate(random)}; };
    const auto distance = [](const core::Vec3f& a, const core::Vec3f& b) {
        const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
    };
    for (int round = 0; round < 2000; ++round) {
        const core::Vec3f c = point(), o = point(), n = point(), h = point();
        const double on = distance(o, n), ch = distance(c, h), oh = distance(o, h), cn = distance(c, n);
        double expected = kMinimumEnergy;
        if (on >= 0.5 && ch >= 0.5 && oh >= 0.5 && cn >= 0.5) {
            const double e = 27.888 * (1.0 / on + 1.0 / ch - 1.0 / oh - 1.0 / cn);
            expected = std::max(std::round(e * 1000.0) / 1000.0, kMinimumEnergy);
        }
        ASSERT_EQ(pair_energy(c, o, n, h, 27.888), expected) << "round " << round;

        Backbones b(2);
        b[0].c = c;
        b[0].o = o;
        b[1].n = n;
        const core::Vec3f v{c[0] - o[0], c[1] - o[1], c[2] - o[2]};
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const float nh = 1.0f + static_cast<float>(round % 3) * 0.1f;
        const core::Vec3f placed{n[0] + (v[0] * nh) / length, n[1] + (v[1] * nh) / length, n[2] + (v[2] * nh) / length};
        ASSERT_EQ(amide_hydrogen(b, 1, nh), placed) << "round " << round;
    }
}

// In an ideal α-helix the N-H of k + 4 bonds the C=O of k; a proline at 4
// gives nothing to 0 but still takes the bond from 8.
TEST(HydrogenBonds, ProlineDonatesNothingButAccepts) {
    const Backbones plain = testing::uniform_peptide(12, -57.0, -47.0);
    Backbones proline = plain;
    proline[4].proline = true;
    ASSERT_LT(bond_energy(plain, 0, 4, 27.888, 1.0f), -0.5);
    ASSERT_LT(bond_energy(plain, 4, 8, 27.888, 1.0f), -0.5);
    for (std::size_t acceptor = 0; acceptor < proline.size(); ++acceptor) {
        EXPECT_EQ(bond_energy(proline, acceptor, 4, 27.888, 1.0f), 0.0) << acceptor;
    }
    EXPECT_EQ(bond_energy(proline, 4, 8, 27.888, 1.0f), bond_energy(plain, 4, 8, 27.888, 1.0f));
    EXPECT_EQ(bond_energy(plain, 20, 4, 27.888, 1.0f), 0.0);  // not an index

    const HydrogenBonds found = hydrogen_bonds(proline, DsspOptions{}, pool(), 1);
    EXPECT_FALSE(found.bonds.contains(0, 4));
    EXPECT_TRUE(found.bonds.contains(4, 8));
}

TEST(HydrogenBonds, EnergiesOfAdjacentAndCloseRecords) {
    const Backbones b = testing::uniform_peptide(6, -57.0, -47.0);
    const std::vector<CandidatePair> pairs{{0, 1}, {0, 4}, {2, 3}};
    const std::vector<EnergyPair> energies = pair_energies(b, pairs, DsspOptions{}, pool(), 1);
    ASSERT_EQ(energies.size(), 3u);
    EXPECT_EQ(energies[0].donor_i, bond_energy(b, 1, 0, 27.888, 1.0f));
    EXPECT_EQ(energies[0].donor_j, kInf);  // N-H(1) -> C=O(0) is never a bond
    EXPECT_EQ(energies[1].donor_i, bond_energy(b, 4, 0, 27.888, 1.0f));
    EXPECT_EQ(energies[1].donor_j, bond_energy(b, 0, 4, 27.888, 1.0f));
    EXPECT_LT(energies[1].donor_j, -0.5);  // the i -> i + 4 bond of a helix
    EXPECT_EQ(energies[2].donor_j, kInf);

    DsspOptions apart;
    apart.min_separation = 4;
    const std::vector<EnergyPair> far = pair_energies(b, pairs, apart, pool(), 1);
    EXPECT_EQ(far[0].donor_i, kInf);
    EXPECT_EQ(far[2].donor_i, kInf);
    EXPECT_EQ(far[1].donor_j, energies[1].donor_j);
}

TEST(HydrogenBonds, BondingEnergiesLeaveOutOnlyEnergiesAboveTheCutoff) {
    // A helix, a strand and both shaken by up to 1.5 Å: wherever the bonding
    // energies differ from the exact ones, the exact energy is above the cutoff,
    // and the bonds are the same.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> shake(-1.5f, 1.5f);
    for (const auto& [phi, psi] : {std::pair(-57.0, -47.0), std::pair(-120.0, 130.0)}) {
        for (const bool shaken : {false, true}) {
            Backbones b = testing::uniform_peptide(40, phi, psi);
            if (shaken) {
                for (DsspBackbone& r : b) {
                    for (std::optional<core::Vec3f>* atom : {&r.n, &r.ca, &r.c, &r.o}) {
                        for (float& x : **atom) x += shake(random);
                    }
                }
            }
            const std::vector<CandidatePair> pairs = pairs_of(b);
            const std::vector<EnergyPair> exact = pair_energies(b, pairs, DsspOptions{}, pool(), 1);
            const std::vector<EnergyPair> bonding = bonding_energies(b, pairs, DsspOptions{}, pool(), 1);
            ASSERT_EQ(exact.size(), bonding.size());
            std::size_t left_out = 0;
            for (std::size_t k = 0; k < exact.size(); ++k) {
                for (const auto& [e, g] : {std::pair(exact[k].donor_i, bonding[k].donor_i),
                                           std::pair(exact[k].donor_j, bonding[k].donor_j)}) {
                    if (e == g) continue;
                    ++left_out;
                    EXPECT_EQ(g, kInf) << k;
                    EXPECT_GE(e, -0.5) << k;
                }
            }
            EXPECT_GT(left_out, 0u);
            const BondSet from_exact = best_acceptors(pairs, exact, b.size(), -0.5);
            const BondSet from_bonding = best_acceptors(pairs, bonding, b.size(), -0.5);
            if (phi == -57.0) {
                EXPECT_GT(from_exact.size(), 0u);  // the helix's i -> i + 4 bonds
            }
            EXPECT_EQ(from_exact.size(), from_bonding.size());
            for (std::size_t a = 0; a < b.size(); ++a) {
                for (std::size_t d = 0; d < b.size(); ++d)
                    EXPECT_EQ(from_exact.contains(a, d), from_bonding.contains(a, d));
            }
        }
    }
}

struct SlotCase {
    std::string name;
    std::vector<CandidatePair> pairs;
    std::vector<EnergyPair> energies;
    std::vector<std::pair<std::size_t, std::size_t>> bonds;  // (acceptor, donor)
};

class Slots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(Slots, EveryDonorKeepsItsTwoBestAcceptorsBelowTheCutoff) {
    const SlotCase& c = GetParam();
    const BondSet bonds = best_acceptors(c.pairs, c.energies, 8, -0.5);
    EXPECT_EQ(bonds.size(), c.bonds.size());
    for (const auto& [a, d] : c.bonds) EXPECT_TRUE(bonds.contains(a, d)) << a << " <- " << d;
}

INSTANTIATE_TEST_SUITE_P(
    HydrogenBonds, Slots,
    ::testing::Values(
        SlotCase{"cutoff_is_strict", {{0, 2}, {1, 2}}, {{0, -0.5}, {0, -0.501}}, {{1, 2}}},
        SlotCase{"two_lowest_of_three", {{0, 3}, {1, 3}, {2, 3}}, {{0, -1.0}, {0, -3.0}, {0, -2.0}}, {{1, 3}, {2, 3}}},
        SlotCase{"ties_keep_the_lower_acceptor",
                 {{0, 5}, {1, 5}, {2, 5}},
                 {{0, -2.0}, {0, -2.0}, {0, -2.0}},
                 {{0, 5}, {1, 5}}},
        SlotCase{"both_directions", {{1, 6}}, {{-1.0, -2.0}}, {{6, 1}, {1, 6}}},
        SlotCase{"positive_energies_are_never_kept", {{0, 4}, {1, 4}}, {{0, 1.0}, {0, kInf}}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(HydrogenBonds, BondSetHoldsTwoAcceptorsPerDonor) {
    BondSet set;
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.insert(4, 9));
    EXPECT_FALSE(set.insert(4, 9));
    EXPECT_TRUE(set.insert(5, 9));
    EXPECT_FALSE(set.insert(6, 9));
    EXPECT_TRUE(set.contains(4, 9));
    EXPECT_FALSE(set.contains(9, 4));
    EXPECT_FALSE(set.contains(4, 100));
    EXPECT_EQ(set.size(), 2u);
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    set.for_each([&](std::size_t a, std::size_t d) { seen.emplace_back(a, d); });
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 9}, {5, 9}}));
}

// An ideal α-helix: every N-H(k + 4) bonds the C=O of k.
TEST(HydrogenBonds, IdealHelixBondsResidueKToKPlusFour) {
    const Backbones helix = testing::uniform_peptide(20, -57.0, -47.0);
    const HydrogenBonds found = hydrogen_bonds(helix, DsspOptions{}, pool(), 1);
    for (std::size_t k = 0; k + 4 < helix.size(); ++k) EXPECT_TRUE(found.bonds.contains(k, k + 4)) << k;
    for (std::size_t k = 0; k + 1 < found.pairs.size(); ++k) EXPECT_LT(found.pairs[k], found.pairs[k + 1]);
}

}  // namespace
}  // namespace korvalin::chem::secondary
