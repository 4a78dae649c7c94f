/*
 * Checks the geometry of a periodic box built from three edges and three angles: which cells are
 * accepted, the shortest displacement between two points over all lattice translations, wrapping,
 * and the rounding and narrowing helpers. Right-angled cells are checked against values worked out
 * by hand, skewed ones against a search through many translations. The matrix is stored row by row
 * with the cell vectors as its columns, and an image holds how many of each vector were taken off
 * q - p.
 */
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <limits>

#include "spatial/geometry/periodic.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::cubic_box;

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Compared without tolerance: a single entry that differs makes the answer false.
bool is_identity(const PeriodicBox::IntMatrix& m) {
    for (int k = 0; k < 9; ++k) {
        if (m[k] != kIdentity[k]) return false;
    }
    return true;
}

TEST(PeriodicBox, CubicCell) {
    const PeriodicBox box = cubic_box(10);
    EXPECT_TRUE(box.orthorhombic());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (r == c) {
                EXPECT_DOUBLE_EQ(box.matrix()[r * 3 + c], 10.0);
            } else {
                // In double the cosine of 90 degrees comes out near 6e-17 and not 0, which an edge
                // of 10 turns into about 6e-16.
                EXPECT_LT(std::fabs(box.matrix()[r * 3 + c]), 1e-15);
            }
        }
    }
    EXPECT_TRUE(is_identity(box.reduction()));
    EXPECT_TRUE(is_identity(box.reduction_inverse()));
}

TEST(PeriodicBox, OrthorhombicWithinATenBillionthOfADegree) {
    // This angle is 1e-11 degrees short of 90 and counts as right; the next is 1e-7 short and does
    // not.
    EXPECT_TRUE(PeriodicBox::from_cell(10, 10, 10, 90, 90, 89.99999999999)->orthorhombic());
    EXPECT_FALSE(PeriodicBox::from_cell(10, 10, 10, 90, 90, 89.9999999)->orthorhombic());
}

TEST(PeriodicBox, DegenerateCells) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Edges must be positive and finite. An angle of 0 or 180 lays two edges on one line and
    // leaves no volume, though through radians the sine of 180 degrees is about 1.2e-16, so a
    // comparison with exactly zero could miss it.
    const double cells[][6] = {
        {0, 10, 10, 90, 90, 90}, {10, -1, 10, 90, 90, 90},  {10, 10, 10, 90, 90, 0},   {10, 10, 10, 90, 90, 180},
        {10, 10, 10, 0, 90, 90}, {nan, 10, 10, 90, 90, 90}, {10, 10, inf, 90, 90, 90}, {10, 10, 10, 90, nan, 90},
    };
    for (const auto& c : cells) {
        auto box = PeriodicBox::from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
        ASSERT_FALSE(box);
        EXPECT_EQ(box.error(), SpatialError::degenerate_cell());
    }
}

TEST(PeriodicBox, RectangularMinimumImage) {
    const PeriodicBox box = cubic_box(10);
    // The direct way from 1 to 9 is 8; taking off one edge of 10 leaves -2, hence image 1 on that
    // axis.
    auto image = box.image_f64({1, 0, 0}, {9, 0, 0});
    EXPECT_NEAR(image.displacement[0], -2.0, 1e-12);
    EXPECT_EQ(image.displacement[1], 0.0);
    EXPECT_EQ(image.image, (std::array<std::int64_t, 3>{1, 0, 0}));

    // Exactly half the edge apart: the direct displacement wins the tie.
    image = box.image_f64({1, 0, 0}, {6, 0, 0});
    // Rounding 5 / 10 away from zero would pick image 1 and give -5, which is just as long.
    // Keeping the direct displacement makes the sign follow the order of the points, as the
    // swapped call shows.
    EXPECT_EQ(image.displacement, (Vec3d{5, 0, 0}));
    EXPECT_EQ(image.image, (std::array<std::int64_t, 3>{0, 0, 0}));
    image = box.image_f64({6, 0, 0}, {1, 0, 0});
    EXPECT_EQ(image.displacement, (Vec3d{-5, 0, 0}));
    EXPECT_EQ(image.image, (std::array<std::int64_t, 3>{0, 0, 0}));

    // Images of each other, and far-apart copies.
    EXPECT_EQ(box.distance_squared({0.5f, 1, 2}, {10.5f, 1, 2}), 0.0f);
    EXPECT_FLOAT_EQ(box.distance_squared({0.5f, 0, 0}, {9.5f, 0, 0}), 1.0f);
    // The points differ by -40, 20 and -30, all whole multiples of the edge.
    EXPECT_FLOAT_EQ(box.distance_squared({0.5f, 0, 0}, {-39.5f, 20, -30}), 0.0f);

    // The per-pair distance of the searches is the narrowed minimum image,
    // bit for bit, near and far from the cell, and for NaN and infinity.
    const PeriodicBox odd = *PeriodicBox::from_cell(13.7, 9.1, 22.3, 90, 90, 90);
    const auto points = testing::random_points(400, -60, 60, 77);
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        for (const PeriodicBox* b : {&box, &odd}) {
            const Position& p = points[k];
            const Position& q = points[k + 1];
            const float general =
                PeriodicBox::narrowed_length_squared(b->displacement({p[0], p[1], p[2]}, {q[0], q[1], q[2]}));
            // Comparing bits is stricter than comparing floats, which would take 0 and -0 as
            // equal.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(b->distance_squared(p, q)), std::bit_cast<std::uint32_t>(general));
        }
    }
    EXPECT_TRUE(std::isnan(box.distance_squared(Position{testing::kNaN, 0, 0}, Position{0, 0, 0})));
    // Phrased as "not within" so that infinity and NaN both pass: either way a search keeping
    // distances up to its cutoff drops the pair.
    EXPECT_FALSE(box.distance_squared(Position{testing::kInf, 0, 0}, Position{0, 0, 0}) <= 1e30f);
}

TEST(PeriodicBox, Wrap) {
    const PeriodicBox box = cubic_box(10);
    // One edge is added to -0.25 and one taken off 10.5, while 3 is already inside.
    const Position w = box.wrap({-0.25f, 10.5f, 3.0f});
    EXPECT_NEAR(w[0], 9.75f, 1e-5f);
    EXPECT_NEAR(w[1], 0.5f, 1e-5f);
    EXPECT_NEAR(w[2], 3.0f, 1e-5f);
    EXPECT_TRUE(std::isnan(box.wrap({testing::kNaN, 1, 1})[0]));
}

// The shortest of all lattice translations of q - p within a wide
// neighbourhood, for comparison with the reduced search.
double exhaustive_length_squared(const PeriodicBox& box, const Vec3d& p, const Vec3d& q) {
    const auto& m = box.matrix();
    double best = std::numeric_limits<double>::infinity();
    // Points between -25 and 25 on each axis are at most about 87 apart, and the narrowest cell
    // searched has a width of 5, so the nearest image is some 18 steps away at most and 20 each
    // way covers it. That makes 41 x 41 x 41 = 68921 translations for each pair.
    for (int i = -20; i <= 20; ++i) {
        for (int j = -20; j <= 20; ++j) {
            for (int k = -20; k <= 20; ++k) {
                Vec3d d{};
                for (int r = 0; r < 3; ++r) d[r] = (q[r] - p[r]) - (m[r * 3] * i + m[r * 3 + 1] * j + m[r * 3 + 2] * k);
                best = std::min(best, (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
            }
        }
    }
    return best;
}

TEST(PeriodicBox, SkewedCellsMatchAnExhaustiveSearch) {
    const double cells[][6] = {
        {10, 10, 10, 90, 90, 30}, {12, 9, 15, 70, 80, 85}, {20, 20, 20, 60, 60, 60}, {8, 30, 11, 100, 95, 120}};
    const auto points = testing::random_points(60, -25, 25, 7);
    for (const auto& c : cells) {
        const PeriodicBox box = *PeriodicBox::from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
        EXPECT_FALSE(box.orthorhombic());
        // Steps of two give 30 separate pairs from the 60 points.
        for (std::size_t a = 0; a + 1 < points.size(); a += 2) {
            const Vec3d p{points[a][0], points[a][1], points[a][2]};
            const Vec3d q{points[a + 1][0], points[a + 1][1], points[a + 1][2]};
            const auto image = box.image_f64(p, q);
            const double got =
                (image.displacement[0] * image.displacement[0] + image.displacement[1] * image.displacement[1]) +
                image.displacement[2] * image.displacement[2];
            // Lengths are compared and not vectors, since two images can be equally short and
            // either would be right.
            EXPECT_NEAR(got, exhaustive_length_squared(box, p, q), 1e-9) << c[5];
            // displacement = (q - p) - matrix x image
            const auto& m = box.matrix();
            for (int r = 0; r < 3; ++r) {
                const double expected = (q[r] - p[r]) - (m[r * 3] * image.image[0] + m[r * 3 + 1] * image.image[1] +
                                                         m[r * 3 + 2] * image.image[2]);
                EXPECT_NEAR(image.displacement[r], expected, 1e-9);
            }
        }
    }
}

TEST(PeriodicBox, RoundingGivesTheMinimumImageWithinHalfTheSmallestWidth) {
    // Widths: a cube's is its edge; a cell with gamma 30 has 10 sin 30 = 5
    // between the faces the c and one in-plane vector span.
    EXPECT_NEAR(cubic_box(10).smallest_width(), 10.0, 1e-12);
    EXPECT_NEAR(PeriodicBox::from_cell(10, 10, 10, 90, 90, 30)->smallest_width(), 5.0, 1e-12);
    const double cells[][6] = {
        {10, 10, 10, 90, 90, 30}, {12, 9, 15, 70, 80, 85}, {20, 20, 20, 60, 60, 60}, {8, 30, 11, 100, 95, 120}};
    const auto points = testing::random_points(2000, -25, 25, 11);
    for (const auto& c : cells) {
        const PeriodicBox box = *PeriodicBox::from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
        // A fractional coordinate is the distance along a face normal divided by that width. A
        // displacement shorter than half the smallest width therefore has all three below 0.5 in
        // size, and rounding them lands on that very image.
        const double half = box.smallest_width() / 2;
        int near = 0;
        for (std::size_t a = 0; a + 1 < points.size(); a += 2) {
            const Vec3d p{points[a][0], points[a][1], points[a][2]};
            const Vec3d q{points[a + 1][0], points[a + 1][1], points[a + 1][2]};
            const Vec3d exact = box.displacement(p, q);
            const Vec3d rounded = box.rounded_displacement(p, q);
            const double length = std::sqrt((exact[0] * exact[0] + exact[1] * exact[1]) + exact[2] * exact[2]);
            const double rounded_length =
                std::sqrt((rounded[0] * rounded[0] + rounded[1] * rounded[1]) + rounded[2] * rounded[2]);
            // Never shorter than the minimum image; the same image within half
            // the smallest width.
            EXPECT_GE(rounded_length, length - 1e-9) << c[5];
            // The margin leaves out pairs right at the limit, where a fractional coordinate of 0.5
            // may round either way.
            if (length < half - 1e-9) {
                ++near;
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(rounded[k], exact[k], 1e-9) << c[5];
            }
        }
        // Out of 1000 pairs for each cell; without this a cell with no near pair would pass
        // untested.
        EXPECT_GT(near, 20) << c[5];  // the pairs test the claim
    }
}

TEST(PeriodicBox, SkewedCellGetsANonIdentityReduction) {
    // With 30 degrees between two edges of 10, their difference is 2 x 10 x sin 15 = 5.18 long,
    // shorter than either edge, so the given vectors are not the shortest basis.
    const PeriodicBox box = *PeriodicBox::from_cell(10, 10, 10, 90, 90, 30);
    EXPECT_FALSE(is_identity(box.reduction()));
    // reduction x reduction_inverse is the identity.
    const auto& t = box.reduction();
    const auto& u = box.reduction_inverse();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Whole-number matrices that undo each other map the lattice onto itself, so the
            // reduced vectors reach the same images and no others.
            const int sum = t[r * 3] * u[c] + t[r * 3 + 1] * u[3 + c] + t[r * 3 + 2] * u[6 + c];
            EXPECT_EQ(sum, r == c ? 1 : 0);
        }
    }
}

TEST(PeriodicBox, RoundsHalvesAwayFromZero) {
    // 0.49999999999999994 is the double just below 0.5: adding 0.5 and taking the floor would give
    // 1 where 0 is right. -2.5 must become -3, not the even -2. The last value, 2^52 - 0.5, is the
    // largest double with a fraction, and 1e17 is whole already and must come back unchanged.
    for (double v : {0.5, -0.5, 1.5, -2.5, 0.49999999999999994, 2.675, -7.0, 1e17, -0.2, 4503599627370495.5}) {
        EXPECT_EQ(round_half_away(v), std::round(v)) << v;
    }
    EXPECT_TRUE(std::isnan(round_half_away(std::numeric_limits<double>::quiet_NaN())));
}

TEST(PeriodicBox, NarrowsBeyondTheFloatRangeToInfinity) {
    // A plain cast of a double beyond the float range is undefined in C++, so the helper has to
    // settle the result itself. The third value is the float maximum written as a double and must
    // stay finite.
    EXPECT_EQ(narrow_to_f32(3.5e38), std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrow_to_f32(-3.5e38), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrow_to_f32(3.4028234663852886e38), std::numeric_limits<float>::max());
    EXPECT_EQ(PeriodicBox::narrowed_length_squared({3.0, 4.0, 0.0}), 25.0f);
}

TEST(PeriodicBox, SameAs) {
    EXPECT_TRUE(cubic_box(10).same_as(cubic_box(10)));
    // As floats, 10 and 10.0000001 are the same number, so this holds only while the cells are
    // compared in double.
    EXPECT_FALSE(cubic_box(10).same_as(cubic_box(10.0000001)));
    EXPECT_FALSE(cubic_box(10).same_as(*PeriodicBox::from_cell(10, 10, 10, 90, 90, 89.9)));
}

}  // namespace
}  // namespace korvalin::spatial
