/*
 * Holds two ensemble similarity measures to values that can be worked out by hand, and pins how
 * they refuse bad input. The harmonic measure reduces each ensemble to a mean and a regularized
 * covariance, adds a mean term and a covariance term into a distance, and maps that to a
 * similarity of exp(-distance). The population measure sees only which share of the observations
 * falls into each cluster. Refusals are checked by kind, message or diagnostic code, so changing
 * any of these breaks the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "traj/ensembles/ensemble_similarity.hpp"

namespace korvalin::traj {
namespace {

using SimilarityKind = EnsembleSimilarityError::Kind;
using Rows = std::vector<std::vector<double>>;
using SimilarityLabels = std::vector<std::uint64_t>;

TEST(HarmonicSimilarity, ClosedForms) {
    const Rows ensemble = {{0, 1, 2}, {1, 3, 2}, {2, 2, 5}, {0.5, 1, 1}};
    // Identical input has to cancel completely, which is why the four checks below are exact and
    // allow no rounding residue.
    const auto same = harmonic_ensemble_similarity(ensemble, ensemble, 1 << 20, 0.1);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->mean_term, 0.0);
    EXPECT_EQ(same->covariance_term, 0.0);
    EXPECT_EQ(same->distance, 0.0);
    EXPECT_EQ(same->similarity, 1.0);

    // One observation each: covariance = regularization x identity.
    const auto apart = harmonic_ensemble_similarity(Rows{{0, 0}}, Rows{{2, 0}}, 128, 1.0);
    ASSERT_TRUE(apart.has_value());
    // Both covariances are the identity, so only the mean term counts: squared separation 4,
    // divided by the averaged variance 1 and by 8, is 0.5.
    EXPECT_DOUBLE_EQ(apart->distance, 0.5);
    EXPECT_DOUBLE_EQ(apart->similarity, std::exp(-0.5));

    // One feature: variances 1 and 4 about means 1 and 2, plus 1.
    const auto line = harmonic_ensemble_similarity(Rows{{0}, {2}}, Rows{{0}, {4}}, 32, 1.0);
    ASSERT_TRUE(line.has_value());
    // The regularized variances are 1 + 1 = 2 and 4 + 1 = 5, averaging 3.5. The means differ by 1,
    // giving 1 / 3.5 / 8; the covariance term compares 3.5 with the geometric mean sqrt(2 * 5).
    EXPECT_NEAR(line->mean_term, 1.0 / 3.5 / 8.0, 1e-15);
    EXPECT_NEAR(line->covariance_term, 0.5 * std::log(3.5 / std::sqrt(10.0)), 1e-15);

    // 1,000 features of which one differs: the determinants (1e-3000) are far
    // below the smallest double, their logarithms are not.
    std::vector<double> a(1000, 0.0);
    std::vector<double> b(1000, 0.0);
    b[0] = 2.0;
    // The limit follows 32 bytes per squared feature count: 32 for one feature, 128 for two,
    // 32,000,000 for a thousand.
    const auto wide = harmonic_ensemble_similarity(Rows{a}, Rows{b}, 32'000'000, 1e-3);
    ASSERT_TRUE(wide.has_value());
    // Squared separation 4 over variance 1e-3 is 4000, and an eighth of that is 500.
    EXPECT_NEAR(wide->distance, 500.0, 1e-9);
}

TEST(HarmonicSimilarity, Refusals) {
    const Rows two = {{0, 0}, {1, 1}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two features need 32 * 2 * 2 = 128 bytes, so 127 is refused and exactly 128 is accepted: the
    // limit is inclusive.
    EXPECT_EQ(harmonic_ensemble_similarity(two, two, 127, 1.0).error().kind, SimilarityKind::MemoryLimitExceeded);
    EXPECT_EQ(harmonic_ensemble_similarity(two, two, 127, 1.0).error().to_diagnostic().code, core::Code::error(7001));
    EXPECT_TRUE(harmonic_ensemble_similarity(two, two, 128, 1.0).has_value());
    for (double regularization : {0.0, -1.0, nan, double{INFINITY}}) {
        const auto refused = harmonic_ensemble_similarity(two, two, 128, regularization);
        EXPECT_EQ(refused.error().message(), "regularization and memory limit must be finite and positive");
    }
    // A limit of zero counts as a bad parameter, not as a limit that was exceeded.
    EXPECT_EQ(harmonic_ensemble_similarity(two, two, 0, 1.0).error().kind, SimilarityKind::InvalidParameter);
    // 5e-324 is the smallest positive double, so any regularization above zero passes the
    // parameter check, however tiny.
    EXPECT_TRUE(harmonic_ensemble_similarity(Rows{{0, 0}}, Rows{{0, 0}}, 128, 5e-324).has_value());
    // Each row breaks one rule while the other ensemble is usable, except the last, where both
    // sides hold one observation of width zero. All must end in the same kind and code.
    const struct {
        const char* name;
        Rows first;
        Rows second;
    } cases[] = {
        {"empty", {}, two},
        {"different widths", two, {{0, 0, 0}}},
        {"ragged", {{0, 0}, {1}}, two},
        {"NaN", two, {{0, nan}}},
        {"no features", {{}}, {{}}},
    };
    for (const auto& c : cases) {
        const auto refused = harmonic_ensemble_similarity(c.first, c.second, 1 << 20, 1.0);
        EXPECT_EQ(refused.error().kind, SimilarityKind::InvalidEnsembles) << c.name;
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5102)) << c.name;
    }
}

TEST(PopulationSimilarity, SharesAndLabels) {
    // Both sides put half of their observations in each cluster, so the order of the labels has no
    // effect.
    EXPECT_EQ(*cluster_population_similarity(SimilarityLabels{0, 1}, SimilarityLabels{1, 0}, 2), 1.0);
    // The shares are (1, 0) and (0, 1), with no cluster in common. The differing lengths, two and
    // three, are allowed because shares are compared, not counts.
    EXPECT_EQ(*cluster_population_similarity(SimilarityLabels{0, 0}, SimilarityLabels{1, 1, 1}, 2), 0.0);
    // Shares of (2/3, 1/3) against (1/3, 2/3) overlap in part, so the result must lie strictly
    // between 0 and 1.
    const double partial = *cluster_population_similarity(SimilarityLabels{0, 0, 1}, SimilarityLabels{0, 1, 1}, 2);
    // Unused clusters change nothing.
    EXPECT_EQ(*cluster_population_similarity(SimilarityLabels{0, 0, 1}, SimilarityLabels{0, 1, 1}, 7), partial);
    EXPECT_GT(partial, 0.0);
    EXPECT_LT(partial, 1.0);
    // In turn: label 2 where a count of 2 allows only 0 and 1, a side without labels, and a
    // cluster count of zero.
    for (const auto& [first, second, n] : {std::tuple{SimilarityLabels{0, 2}, SimilarityLabels{0}, std::uint64_t{2}},
                                           std::tuple{SimilarityLabels{}, SimilarityLabels{0}, std::uint64_t{2}},
                                           std::tuple{SimilarityLabels{0}, SimilarityLabels{0}, std::uint64_t{0}}}) {
        const auto refused = cluster_population_similarity(first, second, n);
        EXPECT_EQ(refused.error().message(),
                  "cluster labels must be non-empty and inside an explicit shared cluster count");
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
    }
}

}  // namespace
}  // namespace korvalin::traj
