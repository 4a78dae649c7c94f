/*
 * Checks the rigid fit of one point set onto another, from the sums it rests on up to the
 * transform, the rmsd and the errors. A typical test moves the points of mobile_set with a known
 * Rigid, may add noise, and asks the fit to give that motion back. Others start lower down: they
 * build FitStatistics for the whole fit, the rmsd alone or the four-lane form, or call the qcp and
 * collinearity helpers on small matrices with answers worked out by hand. The tests share
 * constants but no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "geom/superpose/qcp.hpp"
#include "geom/superpose/statistics.hpp"
#include "geom/superpose/superpose.hpp"
#include "expect_diagnostic.hpp"

namespace korvalin::geom {
namespace {

using SuperposeKind = SuperposeError::Kind;

constexpr float kSuperposeNaNf = std::numeric_limits<float>::quiet_NaN();
// Stored row by row, so (x, y, z) goes to (-y, x, z).
const Mat3 kTurnZ{0, -1, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about z

// A small irregular molecule-like set.
std::vector<Position> mobile_set() {
    // Keep seven points here: TheRmsdAloneIsTheFitsRmsd passes the count as a literal 7.
    // ChecksInOrder cuts smaller sets from the front, so the first three points must not lie on
    // one line.
    return {{1.2f, 0.3f, -0.7f}, {2.5f, 1.1f, 0.4f},   {0.1f, 2.2f, 1.9f},   {-1.3f, 0.8f, 0.2f},
            {0.6f, -1.4f, 2.3f}, {3.1f, -0.2f, -1.1f}, {-0.4f, -2.0f, -0.6f}};
}

// apply_all works in place, so the points are copied first and the caller's set can still serve as
// the mobile side of the fit.
std::vector<Position> moved(const std::vector<Position>& points, const Rigid& transform) {
    std::vector<Position> out = points;
    transform.apply_all(out);
    return out;
}

TEST(Superpose, RecoversATurnAndShift) {
    const Rigid truth{kTurnZ, {1, 2, 3}};
    const std::vector<Position> mobile = mobile_set();
    const std::vector<Position> reference = moved(mobile, truth);
    const auto fit = superpose_weighted_with_options(mobile, reference, {}, {});
    ASSERT_TRUE(fit) << fit.error().message();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(fit->transform.rotation[k], kTurnZ[k], 1e-7) << k;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fit->transform.translation[k], truth.translation[k], 1e-6) << k;
    EXPECT_LT(fit->rmsd, 1e-3);

    // Applying the fit must land on the reference within 16 float epsilons, about 1.9e-6, which
    // leaves room for the rounding of stored coordinates to float.
    const std::vector<Position> fitted = moved(mobile, fit->transform);
    for (std::size_t i = 0; i < fitted.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(fitted[i][k], reference[i][k], 4 * std::numeric_limits<float>::epsilon() * 4) << i;
        }
    }
    // rmsd_after_fit agrees without building the rotation.
    const auto after = rmsd_after_fit(mobile, reference);
    ASSERT_TRUE(after);
    EXPECT_NEAR(*after, fit->rmsd, 1e-9);
}

TEST(Superpose, IdenticalSetsGiveTheIdentity) {
    const std::vector<Position> p = mobile_set();
    const auto fit = superpose_weighted_with_options(p, p, {}, {});
    ASSERT_TRUE(fit);
    // Indices 0, 4 and 8 are the diagonal of the row-major matrix, so k % 4 == 0 picks the places
    // where the identity holds 1.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(fit->transform.rotation[k], (k % 4 == 0) ? 1.0 : 0.0, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fit->transform.translation[k], 0.0, 1e-12);
    EXPECT_LT(fit->rmsd, 1e-6);
}

TEST(Superpose, MatchesANoisyFitFoundByTheEigenSolver) {
    // Noise makes the rmsd non-zero; the Newton path and the Jacobi fallback
    // (forced by asking for the largest eigenvector directly) agree.
    std::vector<Position> mobile = mobile_set();
    // The rows are orthonormal and the determinant is +1, so this is a proper rotation; changing a
    // single entry would break that.
    std::vector<Position> reference =
        moved(mobile, Rigid{{0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6}, {-2, 0.5, 4}});
    // Point i moves along axis i % 3, by +0.2 for even i and -0.15 for odd i: point 4 gets +0.2 in
    // y.
    for (std::size_t i = 0; i < reference.size(); ++i) reference[i][i % 3] += (i % 2 == 0 ? 0.2f : -0.15f);
    const auto fit = superpose_weighted_with_options(mobile, reference, {}, {});
    ASSERT_TRUE(fit);
    const FitStatistics stats = fit_statistics(mobile, reference);
    const auto eigen = symmetric_with_options<4>(qcp::key_matrix(stats.cross_covariance), {});
    ASSERT_TRUE(eigen);
    // The least sum of squared distances over all rotations is the two scatter traces minus twice
    // the largest eigenvalue of the key matrix, taken from values[0]. The scatters are sums and
    // not means, so the division by the number of pairs happens here.
    const double lambda = eigen->values[0];
    const double expected =
        std::sqrt((trace(stats.mobile_scatter) + trace(stats.reference_scatter) - 2 * lambda) / mobile.size());
    EXPECT_NEAR(fit->rmsd, expected, 1e-9);
    // The fitted rmsd is what the transform actually achieves.
    const auto achieved = rmsd(moved(mobile, fit->transform), reference);
    // The bound is looser than the one above because moved rounds the fitted points to float
    // before rmsd measures them.
    EXPECT_NEAR(*achieved, fit->rmsd, 1e-5);
}

// Some cases break two rules at once, and the kind returned shows which check runs first. Three
// points against four with a bad tolerance give InvalidTolerance and not LengthMismatch, so the
// tolerance is checked before the lengths. Reordering the checks in the fit changes these results.
TEST(Superpose, ChecksInOrder) {
    const std::vector<Position> all = mobile_set(), four(all.begin(), all.begin() + 4),
                                three(all.begin(), all.begin() + 3), two(all.begin(), all.begin() + 2);
    const std::vector<Position> line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const std::vector<Position> line4{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}};
    const std::vector<Position> with_nan{{0, 0, 0}, {1, 0, 0}, {0, kSuperposeNaNf, 0}};
    // The entries of negative sum to 1, so the sign of one weight has to be caught, not the total.
    // In zeros the signs are fine but no weight is left. The two entries of wrong are too few for
    // three pairs, yet match the case with two.
    const std::vector<double> weights3{1, 1, 1}, negative{1, -1, 1}, zeros{0, 0, 0}, wrong{1, 1};
    // Negative zero compares equal to zero, so it counts as a weight of 0; a test of the sign bit
    // would refuse it. The three other pairs still fix a rotation.
    const std::vector<double> negative_zero{-0.0, 1, 2, 1};
    SuperposeOptions bad_tolerance0;
    bad_tolerance0.collinear_tolerance = 0;
    SuperposeOptions bad_tolerance1;
    bad_tolerance1.collinear_tolerance = 1;
    SuperposeOptions no_sweeps;
    no_sweeps.eigen.maximum_sweeps = 0;

    // The entries refer to the vectors above without copying them, so those must outlive the
    // table. An empty weights span asks for an unweighted fit and is no length error.
    struct Case {
        const std::vector<Position>& mobile;
        const std::vector<Position>& reference;
        std::span<const double> weights;
        SuperposeOptions options;
        SuperposeKind expected;
    };
    const Case cases[] = {
        {three, four, {}, bad_tolerance0, SuperposeKind::InvalidTolerance},
        {three, four, {}, bad_tolerance1, SuperposeKind::InvalidTolerance},
        {three, four, {}, {}, SuperposeKind::LengthMismatch},
        {two, two, {}, {}, SuperposeKind::TooFewPositions},
        {line, three, {}, {}, SuperposeKind::Collinear},
        {three, line, {}, {}, SuperposeKind::Collinear},
        {three, three, negative, {}, SuperposeKind::InvalidWeights},
        {three, three, zeros, {}, SuperposeKind::InvalidWeights},
        {three, three, wrong, {}, SuperposeKind::InvalidWeights},
        {with_nan, three, weights3, {}, SuperposeKind::NonFinite},
        {two, two, wrong, {}, SuperposeKind::TooFewPositions},
        {line4, line4, {}, no_sweeps, SuperposeKind::Collinear},  // geometry is checked before the eigen options
    };
    for (const Case& c : cases) {
        const auto fit = superpose_weighted_with_options(c.mobile, c.reference, c.weights, c.options);
        ASSERT_FALSE(fit);
        EXPECT_EQ(fit.error().kind, c.expected) << fit.error().message();
    }
    EXPECT_TRUE(superpose_weighted_with_options(four, four, negative_zero, {}));

    // With sound geometry the same options do fail, and the EigenError arrives wrapped, with a
    // message that names the eigensolver as the failing stage.
    const auto eigen = superpose_weighted_with_options(four, four, {}, no_sweeps);
    ASSERT_FALSE(eigen);
    EXPECT_EQ(eigen.error(), SuperposeError::from(EigenError::InvalidOptions));
    testing::expect_diagnostic(eigen.error().to_diagnostic(), 5104,
                               "the quaternion eigensolver failed: the tolerance or sweep ceiling was invalid");

    // The shortcut has to refuse what the full fit refuses, or a caller could get an rmsd for sets
    // that do not fix a rotation.
    EXPECT_EQ(rmsd_after_fit(three, four).error().kind, SuperposeKind::LengthMismatch);
    EXPECT_EQ(rmsd_after_fit(two, two).error().kind, SuperposeKind::TooFewPositions);
    EXPECT_EQ(rmsd_after_fit(three, line).error().kind, SuperposeKind::Collinear);
    // A NaN coordinate is named as such, with its set and row, not as bad
    // weights or collinear positions.
    EXPECT_EQ(rmsd_after_fit(with_nan, three).error(), SuperposeError::non_finite(2, false));
    // The flag tells the sets apart, false for mobile and true for reference; 2 is the zero-based
    // row of the NaN point.
    EXPECT_EQ(superpose_weighted_with_options(three, with_nan, {}, {}).error(), SuperposeError::non_finite(2, true));
    testing::expect_diagnostic(SuperposeError::non_finite(2, true).to_diagnostic(), 5101,
                               "reference position 2 is not finite");
}

// Kinds share codes: 5101 covers both the tolerance and the weights, and 5104 covers collinear
// sets as well as eigensolver failures, so the text has to tell them apart. NonFinite carries a
// set and a row and is checked in ChecksInOrder instead.
TEST(Superpose, ErrorsConvertToTheirCodes) {
    struct Case {
        SuperposeKind kind;
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {SuperposeKind::LengthMismatch, 5102, "the two sets do not have the same number of positions"},
        {SuperposeKind::TooFewPositions, 5001, "fewer than three positions do not fix a rotation"},
        {SuperposeKind::Collinear, 5104, "the positions are collinear"},
        {SuperposeKind::InvalidTolerance, 5101, "a numerical tolerance was invalid"},
        {SuperposeKind::InvalidWeights, 5101, "per-pair weights must be finite, non-negative, and not all zero"},
        {SuperposeKind::CountNotExact, 1903, "the point count cannot be represented exactly"},
    };
    for (const Case& c : cases) {
        testing::expect_diagnostic(SuperposeError::of(c.kind).to_diagnostic(), c.code, c.text);
    }
    testing::expect_diagnostic(SuperposeError::from(EigenError::TooLarge).to_diagnostic(), 5104,
                               "the quaternion eigensolver failed: the input is too large to count exactly");
}

// The squared distances are weighted, but their sum is not divided by the total weight. Weights of
// 2 therefore double the mean square and raise the rmsd by sqrt(2), while the centroids and the
// best rotation stay as they were.
TEST(Superpose, UniformWeightsScaleTheRmsdButNotTheTransform) {
    std::vector<Position> mobile = mobile_set();
    std::vector<Position> reference = moved(mobile, Rigid{kTurnZ, {0, 0, 1}});
    // Without these two shifts both rmsd values would be close to zero and the factor sqrt(2)
    // would go untested.
    reference[2][0] += 0.5f;
    reference[5][1] -= 0.3f;
    const std::vector<double> twos(mobile.size(), 2.0);
    const auto plain = superpose_weighted_with_options(mobile, reference, {}, {});
    const auto weighted = superpose_weighted_with_options(mobile, reference, twos, {});
    ASSERT_TRUE(plain && weighted);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(weighted->transform.rotation[k], plain->transform.rotation[k], 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(weighted->transform.translation[k], plain->transform.translation[k], 1e-12);
    EXPECT_NEAR(weighted->rmsd, plain->rmsd * std::sqrt(2.0), 1e-12);
}

TEST(Superpose, ZeroWeightBlocksDoNotSpoilTheStatistics) {
    // 70 pairs: the second block of 64 holds only zero weights.
    std::vector<Position> mobile, reference;
    for (int i = 0; i < 70; ++i) {
        const float f = static_cast<float>(i);
        mobile.push_back({std::sin(f) * 5, std::cos(f * 0.7f) * 4, f * 0.1f});
    }
    reference = moved(mobile, Rigid{kTurnZ, {3, 0, 0}});
    std::vector<double> weights(70, 1.0);
    // Pairs 64 to 69 form a block whose weights sum to zero. Dividing by that sum to get a block
    // centroid would be 0 / 0, and the NaN would spread into the totals.
    for (int i = 64; i < 70; ++i) weights[i] = 0.0;
    const auto fit = superpose_weighted_with_options(mobile, reference, weights, {});
    ASSERT_TRUE(fit) << fit.error().message();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(fit->transform.rotation[k], kTurnZ[k], 1e-6);
}

TEST(Superpose, StatisticsAreExactForOffsetSets) {
    // Far from the origin, the blockwise centring keeps the scatter exact.
    std::vector<Position> a, b;
    for (int i = 0; i < 200; ++i) {
        a.push_back({1000.0f + static_cast<float>(i % 7), 2000.0f + static_cast<float>(i % 5), -500.0f});
        b.push_back({static_cast<float>(i % 3), 0.0f, 0.0f});
    }
    const FitStatistics s = fit_statistics(a, b);
    // A two-pass sum in double serves as the yardstick. Summing raw x * x and correcting
    // afterwards would not do: that total is about 2e8, where neighbouring doubles lie about 3e-8
    // apart, more than the 1e-8 allowed below.
    double mx = 0, sxx = 0;
    for (const Position& p : a) mx += p[0];
    mx /= a.size();
    for (const Position& p : a) sxx += (p[0] - mx) * (p[0] - mx);
    EXPECT_NEAR(s.mobile_centroid[0], mx, 1e-9);
    EXPECT_NEAR(s.mobile_scatter[0], sxx, 1e-8);
    // Each point of a has z = -500, so the zz entry must be exactly zero, with no rounding residue
    // from the offset.
    EXPECT_EQ(s.mobile_scatter[8], 0.0);
    EXPECT_EQ(s.mobile_scatter[1], s.mobile_scatter[3]);
    EXPECT_EQ(fit_statistics_weighted(a, b, {}).cross_covariance, s.cross_covariance);
}

// The RMSD alone makes the same checks and decisions as the whole fit: the
// same error, or the same value to the bit, also where the eigensolver has
// to decide (a cube's corners against their inversion: three equal largest
// eigenvalues).
TEST(Superpose, TheRmsdAloneIsTheFitsRmsd) {
    std::vector<Position> noisy_reference =
        moved(mobile_set(), Rigid{{0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6}, {-2, 0.5, 4}});
    for (std::size_t i = 0; i < noisy_reference.size(); ++i) noisy_reference[i][i % 3] += 0.2f;
    std::vector<Position> cube, inverted;
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose the signs of x, y and z: i = 5 gives (1, -1, 1). The first
        // four corners share z = -1 and make the flat but not collinear square below.
        cube.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
        inverted.push_back({-cube.back()[0], -cube.back()[1], -cube.back()[2]});
    }
    const std::vector<Position> line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {4, 4, 4}};
    const std::vector<Position> square(cube.begin(), cube.begin() + 4);
    SuperposeOptions no_sweeps;
    no_sweeps.eigen.maximum_sweeps = 0;
    SuperposeOptions bad_tolerance;
    bad_tolerance.collinear_tolerance = 1.5;
    FitStatistics not_finite = fit_statistics(mobile_set(), mobile_set());
    not_finite.mobile_centroid[1] = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        FitStatistics stats;
        std::size_t n;
        SuperposeOptions options;
    };
    const Case cases[] = {
        {fit_statistics(mobile_set(), noisy_reference), 7, {}},
        {fit_statistics(mobile_set(), mobile_set()), 7, {}},
        {fit_statistics(cube, inverted), 8, {}},
        {fit_statistics(line, square), 4, {}},
        {fit_statistics(square, line), 4, {}},
        {fit_statistics(mobile_set(), noisy_reference), 7, no_sweeps},
        {fit_statistics(mobile_set(), noisy_reference), 7, bad_tolerance},
        {not_finite, 7, {}},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const auto fit = superpose_statistics(c.stats, c.n, c.options);
        const auto alone = superpose_statistics_rmsd(c.stats, c.n, c.options);
        ASSERT_EQ(fit.has_value(), alone.has_value()) << k;
        if (fit) {
            // Comparing bit patterns is stricter than ==, since it tells 0.0 from -0.0. A change
            // in the order of the arithmetic in one function alone can fail here.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fit->rmsd), std::bit_cast<std::uint64_t>(*alone)) << k;
        } else {
            EXPECT_EQ(fit.error(), alone.error()) << k;
        }
    }
    // Both scatter traces are 24, as each axis adds 8. The cross covariance is -8 times the
    // identity, and its key matrix has eigenvalues 8, 8, 8 and -24. The rmsd is sqrt((24 + 24 - 2
    // * 8) / 8) = 2.
    EXPECT_NEAR(*superpose_statistics_rmsd(fit_statistics(cube, inverted), 8, {}), 2.0, 1e-12);

    // Four fits at once give each lane's value or error bit for bit, whatever
    // the other lanes hold (a lane that fails a check, takes the eigensolver
    // or meets three equal eigenvalues beside ordinary ones).
    std::vector<FitStatistics> pool;
    for (const Case& c : cases) pool.push_back(c.stats);
    // Three ordinary fits, with noise growing by turn, join the eight cases, so m is 11.
    for (int turn = 1; turn <= 3; ++turn) {
        std::vector<Position> shaken = moved(mobile_set(), Rigid{kTurnZ, {0.1f * turn, -1, 2}});
        for (std::size_t i = 0; i < shaken.size(); ++i) shaken[i][(i + turn) % 3] += 0.05f * turn;
        pool.push_back(fit_statistics(mobile_set(), shaken));
    }
    const std::size_t m = pool.size();
    for (const SuperposeOptions& options : {SuperposeOptions{}, no_sweeps, bad_tolerance}) {
        // code runs through the four-digit numbers in base m, one digit per lane, lowest first:
        // with m = 11, code 13 gives pool entries 2, 1, 0 and 0. That makes 14641 mixes for each
        // set of options. The last digit needs no % m because code stays below m to the fourth.
        for (std::size_t code = 0; code < m * m * m * m; ++code) {
            const std::array<FitStatistics, 4> four{pool[code % m], pool[code / m % m], pool[code / (m * m) % m],
                                                    pool[code / (m * m * m)]};
            std::array<std::expected<double, SuperposeError>, 4> got;
            // The count is 7 for each lane, even for statistics made from four or eight points.
            // The single call below gets the same 7, so the comparison holds.
            superpose_statistics_rmsd_four(four, 7, options, got);
            for (std::size_t lane = 0; lane < 4; ++lane) {
                const auto one = superpose_statistics_rmsd(four[lane], 7, options);
                ASSERT_EQ(one.has_value(), got[lane].has_value()) << code << " " << lane;
                if (one) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(*one), std::bit_cast<std::uint64_t>(*got[lane]))
                        << code << " " << lane;
                } else {
                    ASSERT_EQ(one.error(), got[lane].error()) << code << " " << lane;
                }
            }
        }
    }
}

TEST(Superpose, CollinearityTest) {
    // A zero scatter means that the points coincide, which counts as collinear. The second matrix
    // spreads along x = y alone, with eigenvalues 2, 0 and 0. The third spreads over two axes and
    // passes; in the last, the second spread of 1e-13 is below the tolerance.
    EXPECT_TRUE(is_collinear(Mat3{}, 1e-12));
    EXPECT_TRUE(is_collinear(Mat3{1, 1, 0, 1, 1, 0, 0, 0, 0}, 1e-12));
    EXPECT_FALSE(is_collinear(Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0}, 1e-12));
    EXPECT_TRUE(is_collinear(Mat3{1, 0, 0, 0, 1e-13, 0, 0, 0, 0}, 1e-12));
}

TEST(Superpose, CofactorsAndNewton) {
    const qcp::Mat4 diag{4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const qcp::Mat4 c = qcp::cofactors(diag);
    // A diagonal cofactor is the product of the other three entries: 3 * 2 * 1 = 6 at index 0 and
    // 4 * 2 * 1 = 8 at index 5.
    EXPECT_EQ(c[0], 6.0);
    EXPECT_EQ(c[5], 8.0);
    EXPECT_EQ(c[1], 0.0);
    const qcp::Mat4 m{1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The asymmetric matrix tells cofactors from their transpose: row 0, column 1 gives -3, where
    // the transpose would give -2.
    EXPECT_EQ(qcp::cofactors(m)[1], -3.0);
    // Traceless key matrix of M = identity: eigenvalues 3, -1, -1, -1.
    const auto found = qcp::max_eigenvalue(qcp::key_matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}), 3.5);
    EXPECT_TRUE(found.found);
    EXPECT_NEAR(found.value, 3.0, 1e-12);
    // A search without a result is reported through found, so a caller has to test it before using
    // value.
    EXPECT_FALSE(qcp::max_eigenvalue(diag, 0.0).found);
    EXPECT_FALSE(qcp::max_eigenvalue(diag, std::numeric_limits<double>::infinity()).found);
}

// No fitting takes place: one pair at distance 5 gives sqrt(25 / 1). Two empty sets give 0 rather
// than the 0 / 0 of a plain mean.
TEST(Rmsd, PlainDeviation) {
    const std::vector<Position> a{{0, 0, 0}}, b{{3, 4, 0}};
    EXPECT_EQ(rmsd(a, b), 5.0);
    EXPECT_EQ(rmsd({}, {}), 0.0);
    EXPECT_EQ(rmsd(a, {}).error().kind, SuperposeKind::LengthMismatch);
}

// The shift acts first and the turn second: (1, 2, 3) goes to (2, 2, 3) and then to (-2, 2, 3).
// The turn also acts on the shift, so (1, 0, 0) ends up as (0, 1, 0); in the other order it would
// stay as it was.
TEST(Rigid, ComposesAndApplies) {
    const Rigid shift{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}};
    const Rigid turn{kTurnZ, {0, 0, 0}};
    const Rigid both = shift.then(turn);
    EXPECT_EQ(both.rotation, kTurnZ);
    EXPECT_EQ(both.translation, (Vec3{0, 1, 0}));
    std::vector<Position> p{{1, 2, 3}};
    both.apply_all(p);
    EXPECT_EQ(p[0], (Position{-2, 2, 3}));
}

}  // namespace
}  // namespace korvalin::geom
