/*
 * Checks a tree over atoms that gives the distance from a point to the nearest atom surface, and
 * the pore profile that looks for the widest free spot on slices along an axis. A plain scan over
 * the atoms is the reference, and the tree must return the very same floats. channel() and
 * channel_options() make a straight channel whose free radius is known, and the tests change one
 * or two options at a time. The profile uses the tree just when the amount of work justifies it,
 * which also changes the memory it counts against its limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "analysis/interaction/clearance_index.hpp"
#include "analysis/interaction/pore_profile.hpp"
#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using spatial::Position;
using testing::kNaN;

std::vector<Position> random_positions(std::size_t n, unsigned seed, float extent = 20.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-extent, extent);
    std::vector<Position> out(n);
    for (auto& p : out) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
    return out;
}

TEST(ClearanceIndex, ShapeOfTheTree) {
    // A leaf holds up to 16 atoms, so one node is enough. With 17 the root splits into 8 and 9,
    // which makes three nodes.
    for (const std::uint64_t n : {1u, 16u}) EXPECT_EQ(clearance_node_count(n), 1u);
    EXPECT_EQ(clearance_node_count(0), 0u);
    EXPECT_EQ(clearance_node_count(17), 3u);
    EXPECT_EQ(clearance_node_count(33), 5u);  // 16 + 17: 1 + 1 + 3
    // The count must not be found by visiting nodes one by one, as that would not finish in
    // practice for 2^62 atoms.
    EXPECT_TRUE(clearance_node_count(std::uint64_t{1} << 62));

    const auto seventeen = random_positions(17, 1);
    const std::vector<float> radii(17, 1.0f);
    auto index = ClearanceIndex::build(seventeen, radii);
    ASSERT_TRUE(index);
    const auto nodes = index->nodes();
    ASSERT_EQ(nodes.size(), 3u);
    // A count of 0 marks an inner node, whose first is then the index of its right child; the left
    // child directly follows its parent.
    EXPECT_EQ(nodes[0].count, 0u);
    EXPECT_EQ(nodes[0].first, 2u);  // the right child
    EXPECT_EQ(nodes[1].count, 8u);
    EXPECT_EQ(nodes[2].count, 9u);
    // In a leaf, first is an offset into the permutation: the right half starts after the 8 atoms
    // of the left.
    EXPECT_EQ(nodes[2].first, 8u);
    auto sixteen = ClearanceIndex::build(std::span(seventeen).first(16), std::span(radii).first(16));
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->nodes().size(), 1u);

    // Equal extents: x beats y, y beats z.
    const std::vector<Position> xy = {{0, 0, 0}, {2, 2, 1}};
    const std::vector<Position> yz = {{0, 0, 0}, {1, 2, 2}};
    const std::vector<Position> z = {{0, 0, 0}, {1, 1, 2}};
    EXPECT_EQ(widest_axis(xy), 0);
    EXPECT_EQ(widest_axis(yz), 1);
    EXPECT_EQ(widest_axis(z), 2);

    // Equal coordinates on the split axis split by atom index: the left half
    // of 17 atoms on one point holds atoms 0 to 7.
    const std::vector<Position> same(17, Position{1, 1, 1});
    auto tied = ClearanceIndex::build(same, radii);
    ASSERT_TRUE(tied);
    const auto order = tied->permutation();
    std::vector<std::uint32_t> left(order.begin(), order.begin() + 8);
    // The test fixes which atoms fall into the left half, not their order inside the leaf.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ClearanceIndex, QueriesEqualTheScan) {
    const auto atoms = random_positions(500, 2);
    std::vector<float> radii(atoms.size());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> radius(0.0f, 2.0f);
    for (float& r : radii) r = radius(rng);
    // For such a sphere the nearest surface may belong to an atom whose centre is not the nearest,
    // so the tree must not prune by centre distance alone.
    radii[77] = 12.0f;  // one sphere far larger than its neighbours
    auto index = ClearanceIndex::build(atoms, radii);
    ASSERT_TRUE(index);
    std::uint32_t hint = 100000;  // beyond the atoms: starts from atom 0
    // The points reach 25 while the atoms end at 20, so queries from outside the atoms are covered
    // too.
    for (const Position& p : random_positions(2000, 4, 25.0f)) {
        const auto found = index->clearance(p, hint);
        EXPECT_EQ(found.value, scanned_clearance(atoms, radii, p));
        // The reported atom must reproduce the value exactly, not just lie close to the best one.
        EXPECT_EQ(found.value, centre_distance(p, atoms[found.atom]) - radii[found.atom]);
        // The previous answer becomes the next starting atom. A hint may change the work done but
        // not the result.
        hint = found.atom;
    }
    // Inside an atom the clearance is negative.
    EXPECT_LT(index->clearance(atoms[77], 0).value, -11.0f);
}

PoreProfileOptions channel_options() {
    PoreProfileOptions o;
    o.axis_origin = {0, 0, 0};
    // The length is 2 on purpose: the slices are still expected at z = -2 to 2 in steps of 1, so
    // the direction has to be normalised.
    o.axis_direction = {0, 0, 2};
    o.start = -2;
    o.end = 2;
    o.samples = 5;
    o.search_radius = 3;
    o.grid_spacing = 0.5f;
    o.probe_radius = 0;
    o.memory_limit_bytes = 1 << 20;
    return o;
}

// A ring of `per_ring` atoms of radius 1 at distance 4 from the z axis on
// each of the planes z = -4 ... 4.
std::vector<Position> channel(int per_ring) {
    std::vector<Position> out;
    // Nine planes make channel(8) 72 atoms, the number used in later tests. The rings go two units
    // past the outer slices, so the open ends do not widen the result there.
    for (int z = -4; z <= 4; ++z) {
        for (int k = 0; k < per_ring; ++k) {
            const double angle = 2 * 3.141592653589793 * k / per_ring;
            out.push_back({static_cast<float>(4 * std::cos(angle)), static_cast<float>(4 * std::sin(angle)),
                           static_cast<float>(z)});
        }
    }
    return out;
}

TEST(PoreProfile, OpenChannel) {
    const auto atoms = channel(8);
    const std::vector<float> radii(atoms.size(), 1.0f);
    auto profile = pore_profile(atoms, radii, channel_options());
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const PoreSample& s = (*profile)[k];
        EXPECT_EQ(s.axial_coordinate, -2.0f + k);
        EXPECT_EQ(s.centre_z, s.axial_coordinate);
        // The centre gives 3; no grid point is much better.
        EXPECT_GE(s.radius, 2.999f);
        EXPECT_LT(s.radius, 3.2f);
    }
    // Descending slices when start > end; one slice at start.
    PoreProfileOptions reversed = channel_options();
    std::swap(reversed.start, reversed.end);
    EXPECT_EQ(pore_profile(atoms, radii, reversed)->front().axial_coordinate, 2.0f);
    PoreProfileOptions one = channel_options();
    // With a single sample there is no step, since samples - 1 is 0, and the slice has to be
    // placed at start without dividing.
    one.samples = 1;
    EXPECT_EQ(pore_profile(atoms, radii, one)->front().axial_coordinate, -2.0f);
    // A probe wider than the channel: radius 0.
    PoreProfileOptions wide = channel_options();
    // The free radius is about 3, so the probe fits nowhere. That is reported as a successful
    // profile of zeros.
    wide.probe_radius = 10;
    const auto closed = pore_profile(atoms, radii, wide);
    ASSERT_TRUE(closed);
    for (const PoreSample& s : *closed) EXPECT_EQ(s.radius, 0.0f);
}

TEST(PoreProfile, DiscOfOneStepSearchesItsCentre) {
    // Search radius 5, spacing 10: the grid would be the four corners (+-5,
    // +-5), all outside the disc; the centre's clearance is reported instead.
    const auto atoms = channel(8);
    const std::vector<float> radii(atoms.size(), 1.0f);
    PoreProfileOptions o = channel_options();
    // The corners are about 7.07 from the axis, beyond the radius of 5, so without the centre a
    // slice would have no point to search.
    o.search_radius = 5;
    o.grid_spacing = 10;
    auto profile = pore_profile(atoms, radii, o);
    ASSERT_TRUE(profile);
    for (const PoreSample& s : *profile) {
        EXPECT_EQ(s.centre_x, 0.0f);
        EXPECT_EQ(s.centre_y, 0.0f);
        EXPECT_EQ(s.radius, scanned_clearance(atoms, radii, {0, 0, s.axial_coordinate}));
        // The ring at distance 4 less the atom radius of 1 leaves about 3, with some room for
        // rounding.
        EXPECT_GT(s.radius, 2.9f);
    }
}

TEST(PoreProfile, IndexOnlyWhenItPaysAndThenEqualToTheScan) {
    // Sixteen atoms fit in one leaf, so a tree saves nothing however many points are searched.
    EXPECT_FALSE(pore_index_pays_off(16, 1u << 20, 1000));
    EXPECT_TRUE(pore_index_pays_off(17, 4096, 1));
    EXPECT_FALSE(pore_index_pays_off(17, 100, 1));
    // The product of points and slices is 2^80, which would wrap to 0 in 64 bits and wrongly make
    // the index look useless.
    EXPECT_TRUE(pore_index_pays_off(1u << 20, std::uint64_t{1} << 40, std::uint64_t{1} << 40));  // saturates

    // 72 atoms on a 13 x 13 grid over 10 slices: the profile is built with
    // an index; the same points scanned give the same samples.
    const auto atoms = channel(8);
    std::vector<float> radii(atoms.size());
    for (std::size_t k = 0; k < radii.size(); ++k) radii[k] = 0.5f + 0.1f * static_cast<float>(k % 7);
    PoreProfileOptions o = channel_options();
    o.samples = 10;
    // A search radius of 3 with spacing 0.5 gives 12 steps, hence 13 points a side. This line
    // makes sure the profile below really takes the index path.
    EXPECT_TRUE(pore_index_pays_off(72, 13 * 13, 10));
    auto indexed = pore_profile(atoms, radii, o);
    ASSERT_TRUE(indexed);
    auto index = ClearanceIndex::build(atoms, radii);
    ASSERT_TRUE(index);
    auto by_index = PoreSearch::indexed(atoms, radii, std::move(*index));
    auto by_scan = PoreSearch::scanning(atoms, radii);
    EXPECT_TRUE(by_index.uses_index());
    for (const PoreSample& s : *indexed) {
        const Position centre{s.centre_x, s.centre_y, s.centre_z};
        // The scan at the reported centre must give the reported radius, with negative clearances
        // raised to 0.
        EXPECT_EQ(s.radius, std::max(by_scan.clearance(centre), 0.0f));
        for (const Position& p : random_positions(50, 5, 3.0f)) {
            // Just x and y are taken from the random point; z is replaced so that it lies on the
            // slice being checked.
            const Position q{p[0], p[1], s.axial_coordinate};
            EXPECT_EQ(by_index.clearance(q), by_scan.clearance(q));
        }
    }
}

TEST(PoreProfile, Errors) {
    const auto atoms = channel(8);
    const std::vector<float> radii(atoms.size(), 1.0f);
    const std::vector<Position> none;
    const std::vector<float> no_radii;
    std::vector<Position> infinite = atoms;
    infinite[3][1] = std::numeric_limits<float>::infinity();
    std::vector<float> negative = radii;
    negative[5] = -1.0f;
    std::vector<float> negative_zero = radii;
    // Negative zero compares equal to 0 and must be accepted; a check of the sign bit would refuse
    // it.
    negative_zero[5] = -0.0f;
    EXPECT_TRUE(pore_profile(atoms, negative_zero, channel_options()));

    // Starts from valid options and changes a copy, so an expected error can be traced to the
    // changed fields.
    const auto with = [](auto change) {
        PoreProfileOptions o = channel_options();
        change(o);
        return o;
    };
    const PoreProfileOptions base = channel_options();
    const char* invalid = "axis and sampling parameters must be finite, positive where required, and non-degenerate";
    struct Case {
        spatial::Positions positions;
        // A view, not a copy: the vectors above have to outlive the cases.
        std::span<const float> radii;
        PoreProfileOptions options;
        std::string message;
        std::uint16_t code;
    };
    // Ten samples of 20 bytes make the 200. With a limit of 199 the message names 200 rather than
    // 1028, so the samples are checked before the index is added. The 15 nodes come from halving
    // 72 into 36, 18 and 9: 1 + 2 + 4 + 8. The case without atoms also passes no radii, so that
    // the count check does not answer first.
    const Case cases[] = {
        {atoms, no_radii, base, "expected 72 radii, found 0", 5102},
        {none, no_radii, base, "at least one atom is required to bound a pore", 5103},
        {infinite, radii, base, "atom 3 has a non-finite coordinate", 5101},
        {atoms, negative, base, "atom positions and radii must be finite and radii non-negative", 5101},
        {atoms, radii, with([](auto& o) { o.axis_direction = {0, 0, 0}; }), invalid, 5101},
        {atoms, radii, with([](auto& o) { o.samples = 0; }), invalid, 5101},
        {atoms, radii, with([](auto& o) { o.grid_spacing = 0; }), invalid, 5101},
        {atoms, radii, with([](auto& o) { o.search_radius = kNaN; }), invalid, 5101},
        {atoms, radii, with([](auto& o) { o.probe_radius = -0.5f; }), invalid, 5101},
        {atoms, radii, with([](auto& o) { o.memory_limit_bytes = 0; }), invalid, 5101},
        {atoms, radii, with([](auto& o) { o.grid_spacing = 1e-30f; }), "the transverse pore-search grid is too large",
         7001},
        {atoms, radii, with([](auto& o) { o.samples = 10, o.memory_limit_bytes = 199; }),
         "pore-profile storage requires 200 bytes, over the 199 byte limit", 7001},
        // Over 10 slices the index pays: 200 + 72 x 4 + 15 nodes x 36 bytes.
        {atoms, radii, with([](auto& o) { o.samples = 10, o.memory_limit_bytes = 1027; }),
         "pore-profile storage requires 1028 bytes, over the 1027 byte limit", 7001},
    };
    for (const Case& c : cases) {
        auto result = pore_profile(c.positions, c.radii, c.options);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().to_diagnostic().code, core::Code::error(c.code));
    }
    PoreProfileOptions enough = channel_options();
    enough.samples = 10;
    // One byte more than the failing case above: a need equal to the limit is allowed.
    enough.memory_limit_bytes = 1028;
    EXPECT_TRUE(pore_profile(atoms, radii, enough));
}

}  // namespace
}  // namespace korvalin::analysis
