/*
 * Checks quantities drawn from the spread of a set of points: weighted centre, inertia tensor,
 * radius of gyration, principal axes and best-fit plane. The first group gives no value when the
 * input cannot be averaged. The axis and plane functions answer in two layers, an outer error for
 * bad options or non-finite numbers and an inner empty value for too few points, so the tests
 * unwrap twice. Axes and normals have no fixed sign, so their components are compared by size or
 * through products.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geom/moments/moments.hpp"
#include "geom/moments/planar.hpp"

namespace korvalin::geom {
namespace {

constexpr float kMomentsNaNf = std::numeric_limits<float>::quiet_NaN();

// Gives a view, not a copy, so the vector must outlive the call it is passed to; the named vectors
// in these tests do.
std::span<const double> w(const std::vector<double>& values) { return values; }

TEST(Moments, CentreAndTotal) {
    const std::vector<Position> two{{1, 2, 3}, {3, 0, -1}};
    const auto plain = centre_and_total(two, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->centre, (Vec3{2, 1, 1}));
    EXPECT_EQ(plain->total, 2.0);

    // Negative weights are fine while the total stays positive.
    const std::vector<double> two_minus_one{2, -1};
    const auto extrapolated = centre_and_total(two, w(two_minus_one));
    ASSERT_TRUE(extrapolated);
    EXPECT_EQ(extrapolated->total, 1.0);
    EXPECT_EQ(extrapolated->centre, (Vec3{2 * 1.0 - 3, 2 * 2.0 - 0, 2 * 3.0 + 1}));

    const std::vector<double> cancelling{1, -1}, short_weights{1}, long_weights{1, 3, 99};
    // Weights 1 and -1 add up to zero, which leaves nothing to divide by. A list shorter than the
    // points is refused as well, and a present but empty list counts as short here, unlike
    // `nullopt`.
    EXPECT_FALSE(centre_and_total(two, w(cancelling)));
    EXPECT_FALSE(centre_and_total(two, w(short_weights)));
    EXPECT_FALSE(centre_and_total(two, std::span<const double>{}));
    EXPECT_FALSE(centre_and_total({}, std::nullopt));
    const auto trailing = centre_and_total(two, w(long_weights));
    ASSERT_TRUE(trailing);
    // Weights past the last point are ignored: 99 enters neither the total, 1 + 3 = 4, nor the
    // centre, whose x is (1 * 1 + 3 * 3) / 4 = 2.5.
    EXPECT_EQ(trailing->total, 4.0);
    EXPECT_EQ(trailing->centre, (Vec3{2.5, 0.5, 0.0}));
}

TEST(Moments, InertiaTensorAndRadiusOfGyration) {
    const std::vector<Position> one{{4, -2, 7}};
    EXPECT_EQ(inertia_tensor(one, std::nullopt), (Mat3{}));
    EXPECT_EQ(radius_of_gyration(one, std::nullopt), 0.0);

    // Two unit masses at x = +-1 about the origin, and a third at y = 2.
    const std::vector<Position> p{{1, 0, 0}, {-1, 0, 0}, {0, 3, 0}};
    // Zero mass takes the third point out of everything. The centre is then the origin, the two
    // others add nothing about x and 2 about y and z, and the radius is the root of 2 / 2.
    const std::vector<double> masses{1, 1, 0};
    const auto tensor = inertia_tensor(p, w(masses));
    ASSERT_TRUE(tensor);
    EXPECT_EQ(*tensor, (Mat3{0, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(radius_of_gyration(p, w(masses)), 1.0);

    // An empty weight slice counts as unweighted here; a short one does not.
    const auto unweighted = inertia_tensor(p, std::span<const double>{});
    ASSERT_TRUE(unweighted);
    EXPECT_EQ(unweighted, inertia_tensor(p, std::nullopt));
    // About the centroid (0, 1, 0): Ixx = 1 + 1 + 4, Iyy = 1 + 1, Izz = 2 + 2 + 4.
    EXPECT_EQ(*unweighted, (Mat3{6, 0, 0, 0, 2, 0, 0, 0, 8}));
    // The squared distances from the centroid are 2, 2 and 4, divided by the three points.
    EXPECT_NEAR(*radius_of_gyration(p, std::span<const double>{}), std::sqrt((2.0 + 2.0 + 4.0) / 3.0), 1e-15);
    const std::vector<double> short_masses{1, 1};
    EXPECT_FALSE(inertia_tensor(p, w(short_masses)));
    EXPECT_FALSE(radius_of_gyration(p, w(short_masses)));
    EXPECT_FALSE(inertia_tensor({}, std::nullopt));
    EXPECT_FALSE(radius_of_gyration({}, std::nullopt));
}

TEST(Moments, GyrationAxes) {
    // Having no points is not an error: the outer result holds a value, and it is the inner
    // optional that is empty.
    EXPECT_FALSE(*gyration_axes_with_options({}, {}));
    const std::vector<Position> one{{1, 2, 3}};
    const auto still = gyration_axes_with_options(one, {});
    ASSERT_TRUE(still && *still);
    EXPECT_EQ((*still)->values, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ((*still)->vectors, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // Spread along y the most, then z; G is the scatter divided by n.
    const std::vector<Position> p{{0, 3, 0}, {0, -3, 0}, {0, 0, 1}, {0, 0, -1}};
    const auto axes = gyration_axes_with_options(p, {});
    ASSERT_TRUE(axes && *axes);
    // Values come in descending order: 9 + 9 over four points along y, 1 + 1 over four along z,
    // and nothing along x.
    EXPECT_EQ((*axes)->values, (std::array<double, 3>{18.0 / 4, 2.0 / 4, 0.0}));
    // Axis k occupies entries k, k + 3 and k + 6, so entry 3 is the y part of the first axis and
    // entry 7 the z part of the second.
    EXPECT_EQ(std::fabs((*axes)->vectors[3]), 1.0);
    EXPECT_EQ(std::fabs((*axes)->vectors[7]), 1.0);

    EXPECT_EQ(gyration_axes_with_options(p, {0.0, 24}).error(), EigenError::InvalidOptions);
}

TEST(Planes, SquareAndPuckeredSquare) {
    const std::vector<Position> square{{1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
    const auto plane = best_fit_plane_with_options(square, {});
    ASSERT_TRUE(plane && *plane);
    EXPECT_EQ((*plane)->centre, (Vec3{0, 0, 0}));
    EXPECT_EQ(std::fabs((*plane)->normal[2]), 1.0);
    EXPECT_EQ(plane_deviation_with_options(square, {}).value(), std::optional<double>(0.0));

    // The fit takes the direction of least scatter. That is z while 4h² stays below the 2 found
    // along x and along y, so h must be under about 0.707; at 0.69 it is 1.90. All four points
    // then lie h from the plane.
    for (float h : {0.05f, 0.3f, 0.69f}) {
        const std::vector<Position> puckered{{1, 0, h}, {-1, 0, h}, {0, 1, -h}, {0, -1, -h}};
        const auto fit = best_fit_plane_with_options(puckered, {});
        ASSERT_TRUE(fit && *fit);
        EXPECT_NEAR(std::fabs((*fit)->normal[2]), 1.0, 1e-14) << h;
        const auto deviation = plane_deviation_with_options(puckered, {});
        ASSERT_TRUE(deviation && *deviation);
        EXPECT_NEAR(**deviation, static_cast<double>(h), 1e-7) << h;
    }
}

TEST(Planes, DegenerateInputs) {
    const std::vector<Position> two{{0, 0, 0}, {1, 0, 0}};
    EXPECT_FALSE(*best_fit_plane_with_options(two, {}));
    EXPECT_FALSE(*plane_deviation_with_options(two, {}));

    // Collinear points still give a plane, with zero deviation.
    const std::vector<Position> line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const auto plane = best_fit_plane_with_options(line, {});
    ASSERT_TRUE(plane && *plane);
    const Vec3 n = (*plane)->normal;
    // Many planes contain a line, so the normal is not unique. The test asks only that it has unit
    // length and is perpendicular to the direction (1, 1, 1).
    EXPECT_NEAR(dot(n, n), 1.0, 1e-15);
    EXPECT_NEAR(n[0] + n[1] + n[2], 0.0, 1e-12);
    EXPECT_NEAR(**plane_deviation_with_options(line, {}), 0.0, 1e-8);

    const std::vector<Position> with_nan{{0, 0, 0}, {1, 0, 0}, {0, kMomentsNaNf, 0}};
    // A NaN coordinate is reported as an error by both functions, unlike the two-point input
    // above, which gives an empty value.
    EXPECT_EQ(best_fit_plane_with_options(with_nan, {}).error(), EigenError::NonFinite);
    EXPECT_EQ(plane_deviation_with_options(with_nan, {}).error(), EigenError::NonFinite);
    // Bad options are an error even though the same points give a plane with the default ones.
    EXPECT_EQ(best_fit_plane_with_options(line, {0.5, 0}).error(), EigenError::InvalidOptions);
}

}  // namespace
}  // namespace korvalin::geom
