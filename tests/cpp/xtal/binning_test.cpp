/*
 * Checks how reflections are divided into resolution shells and how amplitudes are then scaled
 * shell by shell. Shells are made from values of d*^2, given directly or computed from a cell and
 * Miller indices, and amplitude_normalizers() takes them together with the cell, the symmetry and
 * the amplitudes. Expected values are worked out by hand from tiny inputs, so each formula can be
 * followed in the test itself. Refused inputs are compared by error kind, and a few kinds also by
 * diagnostic code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "xtal/reflection/binning.hpp"
#include "xtal/space_group/catalogue.hpp"

namespace korvalin::xtal {
namespace {

using BinningKind = ReflectionBinningError::Kind;
const double kBinningInf = std::numeric_limits<double>::infinity();

ResolutionBinner binner(BinningMethod method, std::uint64_t bins, std::vector<double> values) {
    auto made = ResolutionBinner::make(method, bins, values);
    EXPECT_TRUE(made);
    // After a failed make() the caller gets an empty binner, so the test goes on and reports its
    // own mismatches too.
    return made ? *made : ResolutionBinner{};
}

TEST(ResolutionBinner, Shells) {
    auto equal = binner(BinningMethod::EqualCount, 2, {4, 1, 3, 2});
    // The input is unsorted on purpose. Sorted it is 1, 2, 3, 4: the entries at positions 1 and 3
    // are the midpoints and the one at position 2 is the limit between the shells.
    EXPECT_EQ(equal.midpoints, (std::vector<double>{2, 4}));
    EXPECT_EQ(equal.limits, (std::vector<double>{3, kBinningInf}));
    EXPECT_EQ(equal.minimum, 1);
    EXPECT_EQ(equal.maximum, 4);
    // Upper limits are inclusive: 3 is in the lower shell.
    EXPECT_EQ(equal.shell_of(3.0), 0u);
    EXPECT_EQ(equal.shell_of(3.0000001), 1u);
    // The last limit is infinite, so values far above the maximum still fall in the last shell.
    EXPECT_EQ(equal.shell_of(1e300), 1u);

    auto one = binner(BinningMethod::EqualCount, 1, {5, 1, 3});
    EXPECT_EQ(one.limits, std::vector<double>{kBinningInf});
    EXPECT_EQ(one.midpoints, std::vector<double>{3});  // the median
    // Each method halves the range in its own quantity, and the midpoint comes back as d*^2: (1 +
    // 9) / 2 = 5 here. For d* the middle of 1 and 3 is 2, squared 4; for d*^3 the middle of 0 and
    // 8 is 4, raised to 2/3.
    EXPECT_EQ(binner(BinningMethod::Dstar2, 1, {1, 9}).midpoints, std::vector<double>{5});
    EXPECT_DOUBLE_EQ(binner(BinningMethod::Dstar, 1, {1, 9}).midpoints[0], 4.0);  // d* from 1 to 3
    EXPECT_DOUBLE_EQ(binner(BinningMethod::Dstar3, 1, {0, 4}).midpoints[0], std::pow(4.0, 2.0 / 3.0));

    auto steps = binner(BinningMethod::Dstar2, 2, {0, 8});
    // The range 0 to 8 is cut into two steps of 4, with midpoints 2 and 6 and the limit 4 between
    // them.
    EXPECT_EQ(steps.midpoints, (std::vector<double>{2, 6}));
    EXPECT_EQ(steps.limits, (std::vector<double>{4, kBinningInf}));
    // Equal values leave a range of zero width, so the midpoints coincide and the first shell
    // takes the value.
    auto flat = binner(BinningMethod::Dstar2, 3, {2, 2, 2});
    EXPECT_EQ(flat.midpoints, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(flat.shell_of(2), 0u);
    // Negative zero counts as zero, unlike the -1.0 refused below.
    EXPECT_TRUE(ResolutionBinner::make(BinningMethod::EqualCount, 1, std::vector<double>{-0.0}));

    const std::pair<std::vector<double>, std::uint64_t> bad[] = {
        {{1.0}, 0}, {{}, 2}, {{1.0, -1.0}, 2}, {{std::nan("")}, 2}, {{kBinningInf}, 2}, {{1.0}, 1ull << 31}};
    // Matched to the inputs above by position, so the two arrays must keep the same order and
    // length.
    const BinningKind kinds[] = {BinningKind::NoBins,         BinningKind::NoReflections,  BinningKind::InvalidSpacing,
                                 BinningKind::InvalidSpacing, BinningKind::InvalidSpacing, BinningKind::TooLarge};
    for (std::size_t k = 0; k < std::size(bad); ++k) {
        auto made = ResolutionBinner::make(BinningMethod::Dstar2, bad[k].second, bad[k].first);
        ASSERT_FALSE(made) << k;
        EXPECT_EQ(made.error().kind, kinds[k]) << k;
    }
    auto none = to_diagnostic(ReflectionBinningError{BinningKind::NoBins});
    EXPECT_EQ(none.code, core::Code::error(5101));
    EXPECT_EQ(std::string(none.message()), "the number of resolution bins must be positive");
    EXPECT_EQ(to_diagnostic(ReflectionBinningError{BinningKind::MissingSymmetry}).code, core::Code::error(6015));
    EXPECT_EQ(to_diagnostic(ReflectionBinningError{BinningKind::IndexOverflow}).code, core::Code::error(1903));
}

TEST(ResolutionBinner, FromMillerIndices) {
    const CellTransform cell = *CellTransform::make(core::UnitCell{10, 20, 40, 90, 90, 90});
    const std::vector<Hkl> hkl = {{1, 0, 0}, {0, 2, 0}, {0, 0, 8}, {2, 0, 0}};
    auto made = ResolutionBinner::for_reflections(BinningMethod::EqualCount, 1, cell, hkl);
    ASSERT_TRUE(made);
    // With right angles d*^2 is (h/a)^2 + (k/b)^2 + (l/c)^2: 1/100 and 4/400 give 0.01, 64/1600
    // and 4/100 give 0.04.
    EXPECT_NEAR(made->minimum, 0.01, 1e-15);
    EXPECT_NEAR(made->maximum, 0.04, 1e-15);
}

TEST(AmplitudeNormalizers, EpsilonShellsAndMissingAmplitudes) {
    const CellTransform cell = *CellTransform::make(core::UnitCell{10, 10, 10, 90, 90, 90});
    const SymmetrySet p2 = space_group::space_group_settings(3).value().front()->symmetry_set();  // P 1 2 1
    // (0, 1, 0) lies on the 2-fold axis: eps = 2; (1, 0, 0) and (0, 0, 1): eps = 1.
    const std::vector<Hkl> hkl = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    const std::vector<double> amplitudes = {3.0, 4.0, std::nan(""), 5.0};
    auto bins = ResolutionBinner::for_reflections(BinningMethod::EqualCount, 1, cell, hkl);
    ASSERT_TRUE(bins);
    auto m = amplitude_normalizers(cell, p2, hkl, amplitudes, *bins);
    ASSERT_TRUE(m);
    // One shell: r = sqrt((9 + 16 / 2 + 25) / 3); the NaN row is not counted.
    const double r = std::sqrt((9.0 + 8.0 + 25.0) / 3.0);
    EXPECT_DOUBLE_EQ((*m)[0], 1.0 / r);
    // The result is 1 / (sqrt(eps) * r), so the reflection on the axis, with eps = 2, is divided
    // by a further sqrt(2).
    EXPECT_DOUBLE_EQ((*m)[1], 1.0 / (std::sqrt(2.0) * r));
    EXPECT_TRUE(std::isnan((*m)[2]));
    EXPECT_DOUBLE_EQ((*m)[3], 1.0 / r);

    // Only the identity: eps = 1 everywhere.
    const SymmetrySet p1 = space_group::space_group_settings(1).value().front()->symmetry_set();
    auto identity = amplitude_normalizers(cell, p1, hkl, amplitudes, *bins);
    // With eps = 1 the second amplitude enters the mean as 16 instead of 8.
    EXPECT_DOUBLE_EQ((*identity)[1], 1.0 / std::sqrt((9.0 + 16.0 + 25.0) / 3.0));

    EXPECT_EQ(amplitude_normalizers(cell, p1, hkl, std::vector<double>{1.0}, *bins).error().kind,
              BinningKind::LengthMismatch);
    // An empty set lacks even the identity, so no eps can be counted, and the call is refused.
    EXPECT_EQ(amplitude_normalizers(cell, SymmetrySet{}, hkl, amplitudes, *bins).error().kind,
              BinningKind::MissingSymmetry);
    // The 2-fold axis turns h into -h, and the negative of the lowest 32-bit integer does not fit
    // in 32 bits.
    const std::vector<Hkl> huge = {{std::numeric_limits<std::int32_t>::min(), 0, 0}};
    EXPECT_EQ(amplitude_normalizers(cell, p2, huge, std::vector<double>{1.0}, *bins).error().kind,
              BinningKind::IndexOverflow);
}

TEST(AmplitudeNormalizers, SmoothingAndInterpolation) {
    const CellTransform cell = *CellTransform::make(core::UnitCell{1, 1, 1, 90, 90, 90});
    const SymmetrySet p1 = space_group::space_group_settings(1).value().front()->symmetry_set();
    // d*^2 = h^2 for (h, 0, 0); shells by hand: midpoints [1, 9, 25], limits [4, 16, inf].
    ResolutionBinner bins;
    // Set by hand instead of through make(), to have known, unevenly spaced midpoints.
    bins.midpoints = {1, 9, 25};
    bins.limits = {4, 16, kBinningInf};
    const std::vector<Hkl> hkl = {{1, 0, 0}, {3, 0, 0}, {5, 0, 0}, {2, 0, 0}, {6, 0, 0}};
    const std::vector<double> f = {1.0, 2.0, 4.0, std::nan(""), std::nan("")};
    auto m = amplitude_normalizers(cell, p1, hkl, f, bins);
    ASSERT_TRUE(m);
    // Sums of squared amplitudes and counts per shell: h = 1, 3 and 5 fall in shells 0, 1 and 2,
    // and the NaN rows add to neither. Each shell then borrows 0.75 of the sum and count of its
    // direct neighbours; the middle one has two, hence the 1.5 below.
    const double s[3] = {1, 4, 16}, n[3] = {1, 1, 1};
    const double r0 = std::sqrt((s[0] + 0.75 * s[1]) / (n[0] + 0.75 * n[1]));
    const double r1 = std::sqrt((s[1] + 0.75 * (s[0] + s[2])) / (n[1] + 1.5));
    const double r2 = std::sqrt((s[2] + 0.75 * s[1]) / (n[2] + 0.75 * n[1]));
    // At the first and last midpoints no interpolation; at 9 the value is r1.
    EXPECT_DOUBLE_EQ((*m)[0], 1.0 / r0);
    EXPECT_DOUBLE_EQ((*m)[1], 1.0 / r1);
    EXPECT_DOUBLE_EQ((*m)[2], 1.0 / r2);
    EXPECT_TRUE(std::isnan((*m)[3]));
    EXPECT_TRUE(std::isnan((*m)[4]));
    // (2, 0, 0) with an amplitude: x = 4 between midpoints 1 and 9.
    const std::vector<double> g = {1.0, 2.0, 4.0, 1.5, std::nan("")};
    auto mg = amplitude_normalizers(cell, p1, hkl, g, bins);
    // The limit 4 is inclusive, so (2, 0, 0) joins shell 0, which now has the sum 1 + 2.25 and the
    // count 2. That changes both smoothed values.
    const double t0 = std::sqrt((1 + 2.25 + 0.75 * 4) / (2 + 0.75));
    const double t1 = std::sqrt((4 + 0.75 * (1 + 2.25 + 16)) / (1 + 0.75 * 3));
    // Interpolation is linear in d*^2 and acts on r before the reciprocal is taken: (4 - 1) / (9 -
    // 1) = 0.375 of the way from t0 to t1.
    EXPECT_DOUBLE_EQ((*mg)[3], 1.0 / (t0 + (t1 - t0) * (4.0 - 1.0) / (9.0 - 1.0)));
}

}  // namespace
}  // namespace korvalin::xtal
