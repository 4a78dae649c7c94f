/*
 * Checks distances, angles and torsions, first for single points and then for whole lists. The
 * single-point functions return nothing for a degenerate shape, and the list forms write NaN in
 * that row; apart from this the two must agree exactly, so the scalar results serve as the
 * reference for the batch ones. The arctangent kernel is compared with the standard library, and
 * backbone torsions with direct calls on the atoms they are made of. Sums of positions are checked
 * for being formed in double precision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "geom/measure/batch_measure.hpp"
#include "geom/measure/measure.hpp"
#include "geom/measure/measure_kernels.hpp"
#include "geom/measure/polymer.hpp"
#include "geom/measure/sum.hpp"
#include "expect_diagnostic.hpp"

namespace korvalin::geom {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kMeasureNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(Measure, AngleCases) {
    struct Case {
        Position first, vertex, third;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, kPi / 2},
        {{1, 0, 0}, {0, 0, 0}, {-2, 0, 0}, kPi},  // collinear, opposite sides
        {{1, 0, 0}, {0, 0, 0}, {3, 0, 0}, 0.0},   // collinear, same side
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, std::nullopt},
        {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = angle(c.first, c.vertex, c.third);
        // Whether a value exists is compared first. This covers the rows that expect none, where
        // an arm has no length, and guards the dereference below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(Measure, AngleClampsACosineRoundingAboveOne) {
    // Parallel rays whose computed cosine is 1.0000000000000002.
    const Position first{3.6269686222076416f, 7.6078877449035645f, 0.26484549045562744f};
    const Position third{10.880906105041504f, 22.82366371154785f, 0.7945364713668823f};
    const Vec3 u = widen(first);
    const Vec3 v = widen(third);
    // Shows that the chosen points do produce a cosine above 1; otherwise the next check would
    // pass without testing the clamp. Unclamped, the arccosine of such a value is NaN.
    ASSERT_GT(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v)), 1.0);
    EXPECT_EQ(angle(first, {0, 0, 0}, third), 0.0);
}

TEST(Measure, DihedralCases) {
    const Position p0{1, 0, 0}, p1{0, 0, 0}, p2{0, 1, 0};
    struct Case {
        Position p0, p1, p2, p3;
        std::optional<double> expected;
    };
    // The first two rows fix the sign: with p0 on +x and the axis along +y, p3 towards +z is a
    // negative quarter turn and towards -z a positive one. Moving p0 to -x reverses the sign
    // again.
    const Case cases[] = {
        {p0, p1, p2, {0, 1, 1}, -kPi / 2},
        {p0, p1, p2, {0, 1, -1}, kPi / 2},
        {p0, p1, p2, {1, 1, 0}, 0.0},                  // cis
        {{-1, 0, 0}, p1, p2, {0, 1, -1}, -kPi / 2},    // mirror image of the second
        {p0, p1, p1, {0, 1, 1}, std::nullopt},         // p1 = p2
        {{0, 3, 0}, p1, p2, {0, 1, 1}, std::nullopt},  // p0 on the p1-p2 line
        {p0, p1, p2, {0, -4, 0}, std::nullopt},        // p3 on the p1-p2 line
    };
    for (const Case& c : cases) {
        const auto got = dihedral(c.p0, c.p1, c.p2, c.p3);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
    // Half a turn can come out as +pi or -pi, and both mean the same shape, so only the size is
    // compared.
    const auto trans = dihedral(p0, p1, p2, {-1, 1, 0});
    ASSERT_TRUE(trans);
    EXPECT_EQ(std::fabs(*trans), kPi);
}

TEST(Measure, NaNCoordinateGivesNaNNotNone) {
    // No result is kept for shapes with no defined angle. A NaN coordinate is not such a shape: it
    // passes through the arithmetic and comes back as a value that is NaN.
    const auto a = angle({kMeasureNaNf, 0, 0}, {0, 0, 0}, {0, 1, 0});
    ASSERT_TRUE(a);
    EXPECT_TRUE(std::isnan(*a));
    const auto d = dihedral({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, kMeasureNaNf});
    ASSERT_TRUE(d);
    EXPECT_TRUE(std::isnan(*d));
}

// |a - b| in units in the last place of b.
double ulps_between(double a, double b) {
    // The gap from |b| up to the next double, about 2.2e-16 when b is 1. It scales the error to
    // the size of the expected value.
    const double ulp = std::nextafter(std::fabs(b), std::numeric_limits<double>::infinity()) - std::fabs(b);
    return std::fabs(a - b) / ulp;
}

TEST(Measure, TorsionArctangentAgreesWithTheLibrary) {
    // Every octant, magnitudes over twelve decades, and the exact cases.
    double worst = 0.0;
    for (int i = -600; i <= 600; ++i) {
        for (int j = -600; j <= 600; j += 7) {
            // The remainder takes the sign of `i`, so the power of ten runs from -18 to 6 here
            // and, by the same rule, from -15 to 5 for x. The sine and cosine factors vary the
            // signs, which brings in all quadrants.
            const double y = std::sin(i * 0.37) * std::pow(10.0, (i % 13) - 6);
            const double x = std::cos(j * 0.53) * std::pow(10.0, (j % 11) - 5);
            const double ours = detail::polynomial_atan2(y, x);
            const double library = std::atan2(y, x);
            // At `i` = 0, y is zero, and so is the angle when x is positive. The unit in the last
            // place of zero is the smallest denormal, which is useless as a scale, so these pairs
            // are compared directly.
            if (library == 0.0) {
                EXPECT_EQ(ours, library);
                continue;
            }
            worst = std::max(worst, ulps_between(ours, library));
        }
    }
    EXPECT_LE(worst, 2.0);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double y, x, expected;
    };
    // The sign of a zero y chooses between pi and -pi when x is negative, and infinite arguments
    // must give the limiting angle, not NaN.
    const Case exact[] = {{0.0, 1.0, 0.0},  {1.0, 1.0, kPi / 4}, {1.0, 0.0, kPi / 2},      {-1.0, 0.0, -kPi / 2},
                          {0.0, -1.0, kPi}, {-0.0, -1.0, -kPi},  {3.0, -3.0, 3 * kPi / 4}, {inf, 1.0, kPi / 2},
                          {2.0, inf, 0.0},  {1.0, -0.0, kPi / 2}};
    for (const Case& c : exact) EXPECT_EQ(detail::polynomial_atan2(c.y, c.x), c.expected) << c.y << " " << c.x;
    // Equality cannot tell -0.0 from 0.0, so the sign bit is read instead.
    EXPECT_TRUE(std::signbit(detail::polynomial_atan2(-0.0, 2.0)));
    EXPECT_TRUE(std::isnan(detail::polynomial_atan2(std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(detail::polynomial_atan2(1.0, std::nan(""))));
}

TEST(BatchMeasure, LengthsAreCheckedInArgumentOrder) {
    const std::vector<Position> three(3), two(2), four(4);
    std::vector<double> out3(3), out2(2);
    const std::vector<Position> none;
    std::vector<double> no_out;

    EXPECT_EQ(distances_into(none, none, no_out), 0u);
    EXPECT_EQ(angles_into(none, none, none, no_out), 0u);
    EXPECT_EQ(torsions_into(none, none, none, none, no_out), 0u);

    // The error holds the expected count and then the received one. The expected count comes from
    // the first list, here 3, against an output of 2.
    EXPECT_EQ(distances_into(three, three, out2).error(), (BatchGeometryError{3, 2}));
    EXPECT_EQ(angles_into(three, three, three, out2).error(), (BatchGeometryError{3, 2}));
    EXPECT_EQ(torsions_into(three, three, three, three, out2).error(), (BatchGeometryError{3, 2}));
    // The first list that differs is reported, not the output.
    EXPECT_EQ(torsions_into(three, four, two, three, out2).error(), (BatchGeometryError{3, 4}));
    // The first list sets the expected length even when it is the odd one out: 2 is expected and
    // the second list brings 3. That the output also has 2 rows does not matter.
    EXPECT_EQ(angles_into(two, three, three, out2).error(), (BatchGeometryError{2, 3}));

    testing::expect_diagnostic(BatchGeometryError{5, 4}.to_diagnostic(), 5102,
                               "batch geometry expected 5 rows but received 4");
}

TEST(BatchMeasure, RowsMatchTheScalarMeasuresAndDegenerateRowsAreNaN) {
    std::vector<Position> a, b, c, d;
    // With 37 rows, a loop that works in blocks of two, four or eight would have rows left over,
    // so the remainder is compared with the scalar results as well.
    for (int i = 0; i < 37; ++i) {
        const float f = static_cast<float>(i);
        a.push_back({std::sin(f) * 3, std::cos(f * 1.3f), f * 0.1f});
        b.push_back({0.5f * f, 1.0f, -f});
        c.push_back({f, std::cos(f) * 2, 0.25f});
        d.push_back({std::sin(f * 0.7f), f * f * 0.01f, 3.0f});
    }
    a[5] = b[5];  // no first arm: angle none
    c[9] = b[9];  // no middle bond: torsion none
    d[20] = {kMeasureNaNf, 0, 0};
    std::vector<double> distances(a.size()), angles(a.size()), torsions(a.size());
    ASSERT_EQ(distances_into(a, b, distances), a.size());
    ASSERT_EQ(angles_into(a, b, c, angles), a.size());
    ASSERT_EQ(torsions_into(a, b, c, d, torsions), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Vec3 diff = widened_difference(b[i], a[i]);
        EXPECT_EQ(distances[i], std::sqrt(dot(diff, diff)));
        const auto ang = angle(a[i], b[i], c[i]);
        const auto tor = dihedral(a[i], b[i], c[i], d[i]);
        if (ang) {
            EXPECT_EQ(angles[i], *ang) << i;
        } else {
            EXPECT_TRUE(std::isnan(angles[i])) << i;
        }
        // NaN equals nothing, itself included, so row 20, where `dihedral` returns a NaN value,
        // has to join the rows without a torsion in the other branch.
        if (tor && !std::isnan(*tor)) {
            EXPECT_EQ(torsions[i], *tor) << i;
        } else {
            EXPECT_TRUE(std::isnan(torsions[i])) << i;
        }
    }
    EXPECT_TRUE(std::isnan(angles[5]));
    EXPECT_TRUE(std::isnan(torsions[9]));
    EXPECT_TRUE(std::isnan(torsions[20]));
}

TEST(SumPositions, AddsWidenedComponentsInIndexOrder) {
    const std::vector<Position> p{{1e8f, 1, -2}, {1, 0.5f, 0}, {-1e8f, 0.25f, 2}};
    const Vec3 s = sum_positions(p);
    // A float near 1e8 has a spacing of 8, so adding 1 in single precision would be lost and the
    // sum would end at 0. Widened to double first, it ends at 1.
    EXPECT_EQ(s[0], (1e8 + 1.0) - 1e8);
    EXPECT_EQ(s[1], 1.75);
    EXPECT_EQ(s[2], 0.0);
    EXPECT_EQ(sum_positions({}), (Vec3{0, 0, 0}));
}

// An ideal trans peptide chain of `count` residues with every peptide bond.
std::vector<BackboneResidue> chain(std::size_t count) {
    std::vector<BackboneResidue> residues;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = 3.8f * static_cast<float>(i);
        // The alternating side makes the chain zig-zag. On a straight line the torsions would be
        // undefined and the tests below would have nothing to compare.
        const float flip = i % 2 == 0 ? 1.0f : -1.0f;
        residues.push_back(BackboneResidue{Position{x - 1.2f, 0.4f * flip, 0.3f}, Position{x, 0.9f * flip, 0.0f},
                                           Position{x + 1.3f, 0.2f * flip, -0.4f}, true});
    }
    return residues;
}

TEST(BackboneTorsions, DefinedOnlyAcrossPeptideBonds) {
    EXPECT_TRUE(backbone_torsions({}).empty());

    const auto one = backbone_torsions(chain(1));
    ASSERT_EQ(one.size(), 1u);
    // A single residue has no neighbour on either side, so all its torsions are absent, although
    // its bond flag is set.
    EXPECT_EQ(one[0], BackboneTorsions{});

    auto residues = chain(3);
    const auto full = backbone_torsions(residues);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_FALSE(full[0].phi);
    EXPECT_EQ(full[1].phi, dihedral(*residues[0].c, *residues[1].n, *residues[1].ca, *residues[1].c));
    EXPECT_EQ(full[1].psi, dihedral(*residues[1].n, *residues[1].ca, *residues[1].c, *residues[2].n));
    EXPECT_EQ(full[1].omega, dihedral(*residues[1].ca, *residues[1].c, *residues[2].n, *residues[2].ca));
    EXPECT_TRUE(full[1].phi && full[1].psi && full[1].omega);
    // The last residue also has its bond flag set, so what removes psi and omega here is the lack
    // of a following residue, not the flag.
    EXPECT_FALSE(full[2].psi);
    EXPECT_FALSE(full[2].omega);

    // A predecessor without the bond: no phi, while psi and omega stay.
    residues[0].peptide_bond_to_next = false;
    const auto broken = backbone_torsions(residues);
    EXPECT_FALSE(broken[1].phi);
    EXPECT_EQ(broken[1].psi, full[1].psi);
    EXPECT_EQ(broken[1].omega, full[1].omega);
    // One flag governs the link from both sides: it takes phi from residue 1 and psi from residue
    // 0.
    EXPECT_FALSE(broken[0].psi);

    // A missing atom removes the torsions that need it; omega does not need N(i).
    residues = chain(3);
    residues[1].n.reset();
    const auto missing = backbone_torsions(residues);
    EXPECT_FALSE(missing[1].phi);
    EXPECT_FALSE(missing[1].psi);
    EXPECT_EQ(missing[1].omega, full[1].omega);
    // The missing atom also ends the psi of the residue before and is the third point of that
    // residue's omega, so both go.
    EXPECT_FALSE(missing[0].psi);
    EXPECT_FALSE(missing[0].omega);
}

}  // namespace
}  // namespace korvalin::geom
