/*
 * Checks density_map, which adds up weighted points in the voxels of a 3-D grid, linear_density,
 * which does the same in intervals along one axis, and parse_axis, which turns text into such an
 * axis. Both density functions leave out points beyond their range and divide the collected weight
 * by the size of a voxel or interval. They share the DensityError type, and the tests also pin
 * down which error is reported when several apply. The sums and quotients compared here are exact
 * in binary, so no tolerance is used.
 */
#include "analysis/trajectory/density.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using spatial::Position;
using DensityKind = DensityError::Kind;
using testing::kInf;
using testing::kNaN;

DensityGridSpec spec(std::array<float, 3> origin, float spacing, std::array<std::uint64_t, 3> shape) {
    return DensityGridSpec{origin, {spacing, spacing, spacing}, shape};
}

TEST(DensityMap, VoxelsZFastestOriginInsideFarEdgeOutside) {
    // Grid from (1, 2, 3), spacing 1, shape 2 x 3 x 4.
    const DensityGridSpec grid = spec({1, 2, 3}, 1.0f, {2, 3, 4});
    const std::vector<Position> points = {
        {1, 2, 3},            // voxel (0, 0, 0)
        {2.5f, 4.9f, 6.99f},  // voxel (1, 2, 3): the last one
        {1.2f, 2.2f, 4.5f},   // voxel (0, 0, 1): z varies fastest
        {3, 2, 3},            // f_x = 2 = shape[0]: outside
        {1, 2, 7},            // f_z = 4 = shape[2]: outside
        {0.999f, 2, 3},       // below the origin: outside
    };
    const std::vector<double> weights = {1, 2, -3, 4, 5, 6};
    auto map = density_map(points, weights, grid);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->values.size(), 24u);
    EXPECT_EQ(map->values[0], 1.0);
    // The index is (x * 3 + y) * 4 + z, which gives 23 here, the last of the 24 values.
    EXPECT_EQ(map->values[(1 * 3 + 2) * 4 + 3], 2.0);
    EXPECT_EQ(map->values[1], -3.0) << "negative weights are added";
    // This is 4 + 5 + 6 from the three points outside. Inside, 1 + 2 - 3 leaves 0, so the inside
    // and excluded sums together make up the total weight.
    EXPECT_EQ(map->excluded_weight, 15.0);
    double inside = 0;
    for (const double v : map->values) inside += v;
    EXPECT_EQ(inside, 0.0);
    EXPECT_EQ(map->shape, grid.shape);
    EXPECT_EQ(map->origin, grid.origin);
    EXPECT_EQ(map->spacing, grid.spacing);

    // Every atom outside: all zeros, everything excluded.
    auto away = density_map(points, weights, spec({100, 100, 100}, 1.0f, {2, 2, 2}));
    ASSERT_TRUE(away);
    for (const double v : away->values) EXPECT_EQ(v, 0.0);
    // The same 15 for another reason: now all six weights are summed, with -3 lowering the total.
    EXPECT_EQ(away->excluded_weight, 15.0);

    // Weight per voxel volume: spacing 0.5 turns weight 1 into 8.
    const std::vector<Position> one = {{0.1f, 0.1f, 0.1f}};
    auto fine = density_map(one, std::vector<double>{1.0}, spec({0, 0, 0}, 0.5f, {1, 1, 1}));
    ASSERT_TRUE(fine);
    // A voxel with edges of 0.5 has volume 0.125, and 1 / 0.125 = 8.
    EXPECT_EQ(fine->values, (std::vector<double>{8.0}));
}

TEST(DensityMap, GridAndInputErrorsInOrder) {
    // Point 2 is NaN, so a call with two weights has two faults at once, and the count is checked
    // first. With three weights the same points give the coordinate error.
    const std::vector<Position> points = {{0, 0, 0}, {1, 1, 1}, {kNaN, 0, 0}};
    const std::vector<double> three = {1, 1, 1}, two = {1, 1};
    const DensityGridSpec fine = spec({0, 0, 0}, 1.0f, {2, 2, 2});

    auto mismatch = density_map(points, two, fine);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), DensityError::length_mismatch(3, 2)) << "before the NaN coordinate";
    EXPECT_EQ(mismatch.error().message(), "expected 3 weights, found 2");
    EXPECT_EQ(mismatch.error().to_diagnostic().code, core::Code::error(5102));
    EXPECT_EQ(density_map(points, three, fine).error(), DensityError::non_finite_coordinate(2));
    const std::vector<Position> finite = {{0, 0, 0}};
    EXPECT_EQ(density_map(finite, std::vector<double>{std::numeric_limits<double>::infinity()}, fine).error().kind,
              DensityKind::NonFinite);

    const std::vector<double> w = {1};
    // The last entry combines a NaN origin with a shape whose voxel count overflows. It must still
    // end as InvalidGrid, so the overflow must not be reported ahead of the bad origin.
    const DensityGridSpec invalid[] = {
        spec({0, 0, 0}, 0.0f, {2, 2, 2}),     spec({0, 0, 0}, -1.0f, {2, 2, 2}),
        spec({0, 0, 0}, kNaN, {2, 2, 2}),     spec({0, 0, 0}, kInf, {2, 2, 2}),
        spec({0, 0, 0}, 1.0f, {2, 0, 2}),     spec({kNaN, 0, 0}, 1.0f, {2, 2, 2}),
        spec({0, 0, -kInf}, 1.0f, {2, 2, 2}), spec({kNaN, 0, 0}, 1.0f, {~0ull, ~0ull, 2}),
    };
    for (const auto& g : invalid) {
        auto refused = density_map(finite, w, g);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, DensityKind::InvalidGrid);
        EXPECT_EQ(refused.error().message(), "grid origin must be finite; spacing and shape must be positive");
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
    }
    EXPECT_TRUE(density_map(finite, w, spec({0, 0, 0}, 1e-45f, {1, 1, 1}))) << "a subnormal spacing passes";

    // 2^64 voxels do not fit 64 bits; 2^59 do, but their 2^62 bytes cannot be
    // held: both end in an error.
    for (const std::array<std::uint64_t, 3> shape :
         {std::array<std::uint64_t, 3>{1ull << 32, 1ull << 32, 1},
          std::array<std::uint64_t, 3>{1ull << 20, 1ull << 20, 1ull << 19}}) {
        // One shape fails in the multiplication and the other in the storage of 8-byte values, but
        // the caller sees one kind and one message for both.
        auto refused = density_map(finite, w, DensityGridSpec{{0, 0, 0}, {1, 1, 1}, shape});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, DensityKind::GridOverflow);
        EXPECT_EQ(refused.error().message(), "grid shape overflows the platform index range");
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(7001));
    }
}

TEST(LinearDensity, HalfOpenIntervalsEdgesAndWeights) {
    // Along y from 0 to 4 in 4 intervals of width 1.
    const std::vector<Position> points = {{9, 0, 9}, {9, 3.5f, 9}, {9, 4, 9}, {9, -0.1f, 9}, {9, 0.5f, 9}};
    // x and z are 9, outside the range, and do not matter: y alone picks the interval. Interval 0
    // sums 2 (y = 0) and -1 (y = 0.5) to 1. The two points outside weigh 100, so one that slipped
    // in would show clearly.
    const std::vector<double> weights = {2, 3, 100, 100, -1};
    auto profile = linear_density(points, weights, LinearDensityOptions{CartesianAxis::Y, 0.0f, 4.0f, 4});
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, (std::vector<LinearDensityBin>{{0, 1, 1, 1}, {1, 2, 0, 0}, {2, 3, 0, 0}, {3, 4, 3, 3}}))
        << "c = minimum in interval 0, c = maximum dropped";
    // Width 0.5: the density is the weight per ångström.
    auto halves = linear_density(points, weights, LinearDensityOptions{CartesianAxis::Y, 3.0f, 4.0f, 2});
    ASSERT_TRUE(halves);
    // y = 3.5 lies on the border of the two intervals and goes to the upper one; 3 / 0.5 = 6.
    EXPECT_EQ((*halves)[1], (LinearDensityBin{3.5f, 4.0f, 3.0, 6.0}));
    // Just below the maximum 0.9 in 3 intervals of width 0.29999998, the
    // 32-bit index is 3: not counted.
    const std::vector<Position> edge = {{0, 0, std::nextafter(0.9f, 0.0f)}};
    auto thirds = linear_density(edge, std::vector<double>{1}, LinearDensityOptions{CartesianAxis::Z, 0.0f, 0.9f, 3});
    ASSERT_TRUE(thirds);
    // The point is dropped and not moved into the last interval.
    for (const auto& b : *thirds) EXPECT_EQ(b.weight, 0.0);
}

TEST(LinearDensity, RangeAndInputErrors) {
    const std::vector<Position> points = {{0, 0, 0}};
    const std::vector<double> w = {1};
    // In turn: no intervals, an empty range, a reversed one, and bounds that are NaN or infinite.
    const LinearDensityOptions invalid[] = {
        {CartesianAxis::X, 0.0f, 1.0f, 0}, {CartesianAxis::X, 1.0f, 1.0f, 1}, {CartesianAxis::X, 2.0f, 1.0f, 1},
        {CartesianAxis::X, kNaN, 1.0f, 1}, {CartesianAxis::X, 0.0f, kInf, 1}, {CartesianAxis::X, -kInf, 0.0f, 1},
    };
    for (const auto& o : invalid) {
        auto refused = linear_density(points, w, o);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, DensityKind::InvalidRange);
        EXPECT_EQ(refused.error().message(), "density bounds must be finite and increasing and bins must be non-zero");
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
    }
    const std::vector<Position> nan = {{0, kNaN, 0}, {0, 0, 0}, {0, 0, 0}};
    auto mismatch = linear_density(nan, std::vector<double>{1, 1}, LinearDensityOptions{CartesianAxis::X, 0, 1, 1});
    ASSERT_FALSE(mismatch);
    // The NaN at atom 0 is present here too, but the count is checked first, as in density_map.
    EXPECT_EQ(mismatch.error(), DensityError::length_mismatch(3, 2));
    EXPECT_EQ(linear_density(nan, std::vector<double>{1, 1, 1}, invalid[0]).error(),
              DensityError::non_finite_coordinate(0))
        << "inputs are checked before the range";
    EXPECT_EQ(DensityError::non_finite_coordinate(0).message(), "atom 0 has a non-finite coordinate");
    EXPECT_EQ(DensityError::of(DensityKind::NonFinite).message(), "coordinates and weights must be finite");
    auto huge = linear_density(points, w, LinearDensityOptions{CartesianAxis::X, 0.0f, 1.0f, 1ull << 62});
    ASSERT_FALSE(huge);
    // The range itself is valid; 2^62 intervals cannot be stored, and that comes back as an error
    // value rather than as an exception.
    EXPECT_EQ(huge.error().kind, DensityKind::GridOverflow);
}

TEST(CartesianAxis, ParsesCaseAndUnderscoreFreelyAndNamesTheFieldOnFailure) {
    EXPECT_EQ(parse_axis("Y"), CartesianAxis::Y);
    EXPECT_EQ(parse_axis("y"), CartesianAxis::Y);
    EXPECT_EQ(parse_axis("x"), CartesianAxis::X);
    EXPECT_EQ(parse_axis("Z"), CartesianAxis::Z);
    EXPECT_EQ(axis_debug_name(CartesianAxis::Y), "Y");
    // Spaces around the letter are not trimmed, and an underscore alone is not a name.
    for (const std::string_view bad : {"xy", "", " x", "x ", "_", "w"}) {
        auto refused = parse_axis(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().field, "axis");
        // The rejected text is kept as it was passed in, so the space in "x " also reaches the
        // message.
        EXPECT_EQ(refused.error().value, bad);
        EXPECT_EQ(refused.error().expected, "x, y, z");
        const core::Diagnostic d = refused.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(6104));
        EXPECT_EQ(d.message(), "invalid policy value for axis: " + std::string(bad) + " (expected x, y, z)");
    }
}

}  // namespace
}  // namespace korvalin::analysis
