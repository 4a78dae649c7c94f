/*
 * Checks the sampling of probe-expanded spheres: exposed points per atom, and points or areas
 * where one atom's sphere lies inside another's. A sphere of radius R = atom radius + probe gets
 * either a fixed number of directions or ceil(density * 4 pi R^2) of them, and the points are then
 * tested against neighbouring spheres. Exposed points come out of the surface_points calls, while
 * the contact calls sum the others per pair or list them for requested pairs. Expected values come
 * from geometry small enough to work out by hand.
 */
#include "surface/exposure/contact.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using contact::AtomContactArea;
using contact::ExcludedSurfacePoint;
using testing::context_with;
using testing::kNaN;
using testing::kPi;
using testing::Position;

const std::vector<Position> kNone;
const std::vector<float> kNoRadii;

TEST(SurfacePoints, ArgumentErrorsComeFirst) {
    const auto context = context_with(1);
    // Empty input would give an empty result, so these refusals show that zero points and a bad
    // density are rejected before the atoms are looked at.
    EXPECT_EQ(surface_points(kNone, kNoRadii, 0, 1.4f, context).error(), SasaError::no_test_points());
    for (const float density : {0.0f, -1.0f, kNaN, testing::kInf}) {
        EXPECT_EQ(surface_points_at_density(kNone, kNoRadii, context, 1.4f, density).error().message(),
                  "surface density must be finite and positive");
        EXPECT_EQ(contact::atom_contact_areas(kNone, kNoRadii, context, 1.4f, density).error(),
                  SasaError::invalid_density());
        EXPECT_EQ(contact::surface_points_excluding_pairs(kNone, kNoRadii, {}, 1.4f, density, context).error(),
                  SasaError::invalid_density());
    }
    EXPECT_EQ(surface_points(kNone, kNoRadii, 10, 1.4f, context), std::vector<SurfacePoint>{});
    EXPECT_EQ(surface_points_at_density(kNone, kNoRadii, context, 1.4f, 1e-40f), std::vector<SurfacePoint>{});
    const std::vector<Position> two{{0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(surface_points(two, std::vector<float>{1, 1, 1}, 10, 1.4f, context).error(),
              SasaError::radius_count(2, 3));
}

TEST(SurfacePoints, IsolatedAtomKeepsEveryDirectionInOrder) {
    const std::vector<Position> one{{1, 2, 3}};
    const auto points = surface_points(one, std::vector<float>{1.5f}, 50, 0.5f, context_with(1));
    ASSERT_TRUE(points);
    const auto directions = fibonacci_sphere(50);
    ASSERT_EQ(points->size(), 50u);
    for (std::size_t k = 0; k < 50; ++k) {
        const auto& u = directions[k];
        EXPECT_EQ((*points)[k].normal,
                  (std::array<float, 3>{static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])}));
        // R = 1.5 + 0.5 = 2 and the centre's x is 1. The sum is formed in double and narrowed
        // once; float arithmetic would round more often and could miss the exact comparison.
        EXPECT_EQ((*points)[k].position[0], static_cast<float>(2.0 * u[0] + 1.0));
        EXPECT_EQ((*points)[k].atom, 0u);
    }
}

TEST(SurfacePoints, DensityCountsAndTheirLimit) {
    const std::vector<Position> one{{0, 0, 0}};
    const auto context = context_with(1);
    // R = 1.5: ceil(4 * 4 pi * 2.25) = 114.
    EXPECT_EQ(surface_points_at_density(one, std::vector<float>{1.0f}, context, 0.5f, 4.0f)->size(), 114u);
    // 4 pi * 1e-6 is about 1.3e-5 points, and rounding up turns it into 1, so a tiny atom still
    // gets a sample.
    EXPECT_EQ(surface_points_at_density(one, std::vector<float>{1e-3f}, context, 0.0f, 1.0f)->size(), 1u);
    // The largest radius whose sphere needs 65535 points at density 1, and the
    // next float above it, which needs exactly 65536.
    auto needed = [](float r) {
        // The grouping is part of the check: another order of the products can round differently
        // and move the ceiling across an integer at this boundary.
        return std::ceil(1.0 * ((static_cast<double>(r) * kFourPi) * static_cast<double>(r)));
    };
    // Starts near 72.2 and walks one float at a time, down until the count fits and then up while
    // the next float still fits. One step changes 4 pi R^2 by about 0.014, so the float after R
    // cannot skip past 65536.
    float R = static_cast<float>(std::sqrt(65535.5 / kFourPi));
    while (needed(R) > 65535.0) R = std::nextafter(R, 0.0f);
    while (needed(std::nextafter(R, 1e9f)) <= 65535.0) R = std::nextafter(R, 1e9f);
    EXPECT_EQ(surface_points_at_density(one, std::vector<float>{R}, context, 0.0f, 1.0f)->size(), 65535u);
    const auto big = surface_points_at_density(one, std::vector<float>{std::nextafter(R, 1e9f)}, context, 0.0f, 1.0f);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), SasaError::grid_too_large(65536));
    EXPECT_EQ(big.error().message(), "the grid would need 65536 cells, over the limit");
}

TEST(SurfacePoints, SameResultWithOneAndEightWorkers) {
    const auto cloud = testing::packed_spheres(1500, 3);
    const auto one = surface_points(cloud.positions, cloud.radii, 60, 1.4f, context_with(1));
    const auto eight = surface_points(cloud.positions, cloud.radii, 60, 1.4f, context_with(8));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, *eight);
    // Atoms in ascending order.
    for (std::size_t k = 1; k < one->size(); ++k) ASSERT_LE((*one)[k - 1].atom, (*one)[k].atom);
}

TEST(Contact, PointOnANeighbourSphereIsExposedAndOnThePartnerSphereIsAContact) {
    // Atom 0 at the origin with R = 2 (one test point at (2, 0, 0)); atom 1's
    // sphere of R = 1 passes through that point.
    const std::vector<Position> pair{{0, 0, 0}, {2, 1, 0}};
    const std::vector<float> radii{1.5f, 0.5f};
    const auto points = surface_points(pair, radii, 1, 0.5f, context_with(1));
    ASSERT_TRUE(points);
    ASSERT_FALSE(points->empty());
    EXPECT_EQ((*points)[0].atom, 0u) << "on the neighbour's sphere: exposed";

    auto hood = Neighbourhood::build(pair, radii, context_with(1), 0.5f);
    ASSERT_TRUE(hood && *hood);
    contact::SphereCache cache;
    std::vector<ExcludedSurfacePoint> out;
    // Density 1 / (16 pi) gives atom 0 exactly one point, (2, 0, 0).
    ASSERT_TRUE(contact::sample_excluding(**hood, 0, 1, cache, out, static_cast<float>(1.0 / (16 * kPi))));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].position, (std::array<float, 3>{2, 0, 0}));
    // The point sits at distance exactly 1 from atom 1, equal to that sphere's radius. The contact
    // test counts this as touching, whereas the exposure test above needs a point strictly inside
    // to hide it.
    EXPECT_EQ(out[0].partner, 1u);
    EXPECT_DOUBLE_EQ(out[0].area, 16 * kPi);
}

TEST(Contact, PairAreaOfTwoOverlappingSpheres) {
    // R = 3 each, 3 apart: each cap inside the other is 9 pi.
    const std::vector<Position> pair{{0, 0, 0}, {3, 0, 0}};
    const auto areas = contact::atom_contact_areas(pair, std::vector<float>{1.6f, 1.6f}, context_with(1), 1.4f, 4.0f);
    ASSERT_TRUE(areas);
    ASSERT_EQ(areas->size(), 1u);
    EXPECT_EQ((*areas)[0].first, 0u);
    EXPECT_EQ((*areas)[0].second, 1u);
    // The plane between the spheres lies 1.5 from each centre, so a cap has height 1.5 and area 2
    // pi * 3 * 1.5 = 9 pi. The pair gets the mean of its two caps, not their sum; the 3% allows
    // for sampling.
    EXPECT_NEAR((*areas)[0].area, 9 * kPi, 0.03 * 9 * kPi);
}

TEST(Contact, EveryOverlappingPairOnceInOrderWithNegativeZeroKept) {
    // Three concentric spheres, R = 3, 1 and 2, and a far atom. Atom 1's
    // points lie inside both others, so neither of its pairs has a contact
    // point; atom 2's points lie inside atom 0 only.
    const std::vector<Position> atoms{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {30, 0, 0}};
    const std::vector<float> radii{3.0f, 1.0f, 2.0f, 1.0f};
    const auto areas = contact::atom_contact_areas(atoms, radii, context_with(1), 0.0f, 2.0f);
    ASSERT_TRUE(areas);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const AtomContactArea& a : *areas) pairs.emplace_back(a.first, a.second);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {0, 2}, {1, 2}}));
    // A pair without contact points keeps the -0.0 of an empty sum. Since -0.0 == 0.0, comparing
    // the bits is what tells them apart.
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*areas)[0].area), std::bit_cast<std::uint64_t>(-0.0));
    // Atom 2's whole sphere, 4 pi * 2^2 = 16 pi, lies inside atom 0, while atom 0's points at
    // radius 3 lie outside atom 2. Half of 16 pi + 0 is 8 pi.
    EXPECT_NEAR((*areas)[1].area, 0.5 * 16 * kPi, 1e-12);
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*areas)[2].area), std::bit_cast<std::uint64_t>(-0.0));
}

TEST(Contact, ListedPairsSkipSelfAndOutOfRangeAndRepeatInEitherOrientation) {
    const std::vector<Position> pair{{0, 0, 0}, {3, 0, 0}};
    const std::vector<float> radii{1.6f, 1.6f};
    const auto context = context_with(1);
    using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // Two atoms give valid indices 0 and 1, so {0, 2} and {5, 1} are out of range and {0, 0} pairs
    // an atom with itself. Such entries are skipped without an error.
    const auto nothing =
        contact::surface_points_excluding_pairs(pair, radii, Pairs{{0, 0}, {0, 2}, {5, 1}}, 1.4f, 4.0f, context);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    const auto forward = contact::surface_points_excluding_pairs(pair, radii, Pairs{{0, 1}}, 1.4f, 4.0f, context);
    const auto backward = contact::surface_points_excluding_pairs(pair, radii, Pairs{{1, 0}}, 1.4f, 4.0f, context);
    const auto both = contact::surface_points_excluding_pairs(pair, radii, Pairs{{0, 1}, {1, 0}}, 1.4f, 4.0f, context);
    ASSERT_FALSE(forward->empty());
    EXPECT_EQ(forward->front().atom, 0u);
    EXPECT_EQ(backward->front().atom, 1u);
    EXPECT_EQ(both->size(), 2 * forward->size());
    std::vector<ExcludedSurfacePoint> twice = *forward;
    twice.insert(twice.end(), backward->begin(), backward->end());
    // The first index names the sphere being sampled, so {0, 1} and {1, 0} give different points,
    // and the output follows the order of the list.
    EXPECT_EQ(*both, twice);
}

}  // namespace
}  // namespace korvalin::surface
