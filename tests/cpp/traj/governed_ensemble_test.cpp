/*
 * Checks that each governed ensemble call wraps its result in an Analysis carrying coverage,
 * provenance and diagnostics. The first test passes in finished values and looks at the wrapping;
 * the second passes in raw data and lets the call compute the result. Successful results go
 * through expect_full_coverage, then parameter reads single provenance entries. Both tests share
 * one policy, because the helper compares each fingerprint with that policy. Error branches follow
 * the successes and pin the kind, the code or the message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "traj/ensembles/governed.hpp"

#include "ensemble_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::on_line;

using core::contract::ParameterValue;
using core::contract::Provenance;

// Pass this policy to every analysis that expect_full_coverage will check; a result made with
// differing settings could carry another fingerprint.
const core::AnalysisPolicy kPolicy{};

// Returns a reference into the provenance map, so the analysis must outlive its use. The name is
// printed when the lookup fails.
const ParameterValue& parameter(const Provenance& provenance, std::string_view name) {
    const auto it = provenance.parameters.find(name);
    EXPECT_NE(it, provenance.parameters.end()) << name;
    return it->second;
}

// Here n is the number of observations the analysis counts, which differs by method: frames for
// displacement, listed members for a medoid, both sets together for similarity.
template <class T>
void expect_full_coverage(const core::Analysis<T>& analysis, std::uint32_t n, std::string_view algorithm) {
    EXPECT_TRUE(analysis.is_determinate());
    EXPECT_EQ(analysis.coverage, (core::contract::Coverage{n, n, 0, 0}));
    // ASSERT leaves only this helper, not the calling test. It has to come before the two reads
    // through the optional algorithm.
    ASSERT_TRUE(analysis.provenance.algorithm.has_value());
    EXPECT_EQ(analysis.provenance.algorithm->name, algorithm);
    EXPECT_EQ(analysis.provenance.algorithm->version, "1");
    EXPECT_EQ(analysis.provenance.fingerprint, kPolicy.fingerprint());
    EXPECT_TRUE(analysis.diagnostics.empty());
    EXPECT_TRUE(analysis.assumptions.empty());
}

TEST(GovernedEnsemble, GivenValues) {
    // The index 1 is recorded as the reference, and both distances must come back unchanged and in
    // order. Coverage is 2, one per frame.
    const auto rmsd = rmsd_to_reference_analysis({0.0, 1.5}, 2, 1, FrameAlignment::Rigid, kPolicy);
    ASSERT_TRUE(rmsd.has_value());
    expect_full_coverage(*rmsd, 2, "ensemble-rmsd-to-reference");
    EXPECT_EQ(parameter(rmsd->provenance, "alignment"), ParameterValue::text("Rigid"));
    EXPECT_EQ(parameter(rmsd->provenance, "reference"), ParameterValue::integer(1));
    EXPECT_EQ(rmsd->value.value(), (std::vector<double>{0.0, 1.5}));

    // The smallest matrix, one item at distance 0 from itself, leaves the numeric limits below as
    // the reason for a refusal.
    const EnsembleDistanceMatrix matrix{{0.0}, 1};
    const auto pairwise = pairwise_fitted_rmsd_analysis(matrix, 1, 1024, kPolicy);
    ASSERT_TRUE(pairwise.has_value());
    expect_full_coverage(*pairwise, 1, "pairwise-fitted-rmsd");
    // 2^63 is one more than a signed 64-bit integer can hold. This call reports the oversized
    // memory limit as CoverageLimit, with the observation-count message, although there is just
    // one observation.
    const auto too_large = pairwise_fitted_rmsd_analysis(matrix, 1, std::uint64_t{1} << 63, kPolicy);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind(), GovernedEnsembleError::Kind::CoverageLimit);
    EXPECT_EQ(too_large.error().message(), "ensemble observation count exceeds u32 coverage limits");
    EXPECT_EQ(too_large.error().to_diagnostic().code, core::Code::error(1903));
    // The count itself is now too big: 2^32 is one above 4294967295, the largest 32-bit unsigned
    // value.
    EXPECT_EQ(pairwise_fitted_rmsd_analysis(matrix, std::uint64_t{1} << 32, 1024, kPolicy).error().kind(),
              GovernedEnsembleError::Kind::CoverageLimit);

    const auto mean = generalized_procrustes_mean_analysis({{1, 2, 3}}, 4, 100, 1e-6, kPolicy);
    ASSERT_TRUE(mean.has_value());
    expect_full_coverage(*mean, 4, "generalized-procrustes-mean");
    EXPECT_EQ(parameter(mean->provenance, "tolerance"), ParameterValue::floating(1e-6));
    EXPECT_EQ(parameter(mean->provenance, "maximum_iterations"), ParameterValue::integer(100));
    // A NaN tolerance compares false with everything, so a plain test for values at or below zero
    // would let it through. It must end as a parameter error.
    const auto nan_tolerance = generalized_procrustes_mean_analysis({}, 4, 100, std::nan(""), kPolicy);
    EXPECT_EQ(nan_tolerance.error().to_diagnostic().code, core::Code::error(5101));

    // Just the eigenvalues are filled in. Two of them for two requested components are enough for
    // full coverage, although the components and projections stay empty.
    PcaResult two;
    two.eigenvalues = {2.0, 1.0};
    const auto pca = cartesian_pca_analysis(two, 4, PcaAlignment::iterative_mean(1e-6, 10), 2, 728, kPolicy);
    ASSERT_TRUE(pca.has_value());
    // Fewer components than asked: partial, with a note naming both counts.
    const auto fewer = cartesian_pca_analysis(PcaResult{}, 4, PcaAlignment::none(), 2, 728, kPolicy);
    ASSERT_TRUE(fewer.has_value());
    EXPECT_EQ(fewer->status, core::contract::AnalysisStatus::Partial);
    ASSERT_EQ(fewer->diagnostics.size(), 1u);
    EXPECT_EQ(fewer->diagnostics[0].code, core::Code::warning(5003));
    EXPECT_TRUE(
        fewer->diagnostics[0].message().starts_with("2 components were requested but only 0 could be computed"));
    expect_full_coverage(*pca, 4, "cartesian-pca");
    EXPECT_EQ(parameter(pca->provenance, "fit"), ParameterValue::text("iterative-mean"));
    EXPECT_EQ(parameter(pca->provenance, "components"), ParameterValue::integer(2));
    EXPECT_EQ(parameter(pca->provenance, "memory_limit"), ParameterValue::integer(728));
    // The same 2^63 limit that gives CoverageLimit for pairwise RMSD is a parameter error here,
    // with code 5101. The two calls do not share one rule for oversized limits.
    const auto pca_limit =
        cartesian_pca_analysis(PcaResult{}, 4, PcaAlignment::none(), 2, std::uint64_t{1} << 63, kPolicy);
    EXPECT_EQ(pca_limit.error().message(), "a parameter must be finite and positive");
    EXPECT_EQ(pca_limit.error().to_diagnostic().code, core::Code::error(5101));

    const std::vector<std::uint64_t> centres = {0, 5, 9};
    // The result is an empty KMeans, so the coverage of 10 comes from the count argument and not
    // from the labels.
    const auto kmeans = kmeans_analysis(KMeans{}, 10, KMeansOptions{centres, 300, 1e-12}, kPolicy);
    ASSERT_TRUE(kmeans.has_value());
    expect_full_coverage(*kmeans, 10, "kmeans");
    // The list of starting rows is stored as one text value, so its spacing and brackets are part
    // of what is pinned.
    EXPECT_EQ(parameter(kmeans->provenance, "initial_centres"), ParameterValue::text("[0, 5, 9]"));
    EXPECT_EQ(parameter(kmeans->provenance, "convergence_tolerance_squared"), ParameterValue::floating(1e-12));

    const auto variance = group_coordinate_variance_analysis({}, 3, kPolicy);
    ASSERT_TRUE(variance.has_value());
    expect_full_coverage(*variance, 3, "group-coordinate-variance");
    // An empty parameter map is the expected result here: the call receives no settings besides
    // the policy.
    EXPECT_TRUE(variance->provenance.parameters.empty());
}

TEST(GovernedEnsemble, ComputedValues) {
    // Four items at positions 0, 1, 2.5 and 4 on a line, used as a flat 4 by 4 table of distances
    // by the clustering, medoid and diffusion calls.
    const auto line = on_line({0, 1, 2.5, 4});
    const auto agglomerative = analyse_agglomerative_clustering(line, 4, 2, *parse_linkage("single"), kPolicy);
    ASSERT_TRUE(agglomerative.has_value());
    expect_full_coverage(*agglomerative, 4, "agglomerative-clustering");
    // The parser takes the lower-case word, while provenance records the capitalised name.
    EXPECT_EQ(parameter(agglomerative->provenance, "linkage"), ParameterValue::text("Single"));
    EXPECT_EQ(parameter(agglomerative->provenance, "cluster_count"), ParameterValue::integer(2));
    // Asking for zero clusters fails in the clustering step, and the wrapper passes this on as a
    // Geometry error.
    EXPECT_EQ(analyse_agglomerative_clustering(line, 4, 0, Linkage::Average, kPolicy).error().kind(),
              GovernedEnsembleError::Kind::Geometry);

    // The minimum point count comes before epsilon in the argument list. The provenance checks
    // below would expose a swap of the two.
    const auto dbscan = analyse_dbscan_clustering(line, 4, 2, 1.5, kPolicy);
    ASSERT_TRUE(dbscan.has_value());
    expect_full_coverage(*dbscan, 4, "dbscan-clustering");
    EXPECT_EQ(parameter(dbscan->provenance, "epsilon"), ParameterValue::floating(1.5));
    EXPECT_EQ(parameter(dbscan->provenance, "minimum_points"), ParameterValue::integer(2));

    const std::vector<std::uint64_t> members = {0, 1, 2};
    const auto medoid = analyse_medoid(line, 4, members, kPolicy);
    ASSERT_TRUE(medoid.has_value());
    // Coverage counts the three members, not the four items in the matrix.
    expect_full_coverage(*medoid, 3, "ensemble-medoid");
    // Item 1 has the smallest distance sum among the members: 1 + 1.5 = 2.5, against 0 + 1 + 2.5 =
    // 3.5 for item 0 and 2.5 + 1.5 = 4 for item 2.
    EXPECT_EQ(medoid->value.value(), 1u);
    EXPECT_TRUE(medoid->provenance.parameters.empty());
    const auto no_members = analyse_medoid(line, 4, {}, kPolicy);
    EXPECT_EQ(no_members.error().message(), "members must list at least one item");
    auto asymmetric = line;
    // Entry 1 is row 0, column 1. Its mirror in row 1, column 0 keeps the value 1, so the matrix
    // is no longer symmetric and must be refused.
    asymmetric[1] = 1.5;
    EXPECT_EQ(analyse_medoid(asymmetric, 4, members, kPolicy).error().to_diagnostic().code, core::Code::error(5101));

    const auto diffusion = analyse_diffusion_map(line, 4, 1, 2, 2.0, "supplied", kPolicy);
    ASSERT_TRUE(diffusion.has_value());
    expect_full_coverage(*diffusion, 4, "diffusion-map-row-normalized");
    EXPECT_EQ(parameter(diffusion->provenance, "metric"), ParameterValue::text("supplied"));
    EXPECT_EQ(parameter(diffusion->provenance, "time"), ParameterValue::integer(1));
    // The kind is read here as a field of an EnsembleGeometryError, unlike the kind() call on
    // GovernedEnsembleError elsewhere in this test.
    EXPECT_EQ(analyse_diffusion_map(line, 4, 1, 2, std::nan(""), "supplied", kPolicy).error().kind,
              EnsembleGeometryError::Kind::InvalidParameter);

    const std::vector<double> values = {1, 2, 3, 4, 5};
    // Five values do not divide evenly by 2, so one is left over. Include still covers all five,
    // while Reject turns the same input into a Statistics error.
    const auto blocks = analyse_block_convergence(values, 2, RemainderPolicy::Include, kPolicy);
    ASSERT_TRUE(blocks.has_value());
    expect_full_coverage(*blocks, 5, "block-convergence");
    EXPECT_EQ(parameter(blocks->provenance, "remainder"), ParameterValue::text("Include"));
    EXPECT_EQ(analyse_block_convergence(values, 2, RemainderPolicy::Reject, kPolicy).error().kind(),
              GovernedEnsembleError::Kind::Statistics);

    std::vector<Vec3f> points(3 * 8);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {static_cast<float>(i), 0, 0};
    const auto view = *FrameView::create(points, 3, 8);
    // An empty selection means every atom and is recorded as the text "all". A real selection is
    // recorded as its size, so {3, 7} becomes the integer 2 and the indices themselves are not in
    // that entry.
    const auto all = analyse_mean_squared_displacement_view(view, {}, 1, kPolicy);
    ASSERT_TRUE(all.has_value());
    expect_full_coverage(*all, 3, "mean-squared-displacement");
    EXPECT_EQ(parameter(all->provenance, "atoms"), ParameterValue::text("all"));
    const std::vector<std::uint64_t> two = {3, 7};
    const auto picked = analyse_mean_squared_displacement_view(view, two, 1, kPolicy);
    EXPECT_EQ(parameter(picked->provenance, "atoms"), ParameterValue::integer(2));
    EXPECT_EQ(parameter(picked->provenance, "maximum_lag"), ParameterValue::integer(1));
    // With 8 atoms the valid indices are 0 to 7, so 8 is the first one outside.
    const std::vector<std::uint64_t> outside = {8};
    EXPECT_EQ(analyse_mean_squared_displacement_view(view, outside, 1, kPolicy).error().to_diagnostic().code,
              core::Code::error(6009));

    const std::vector<std::vector<double>> first = {{0, 0}, {1, 0}};
    const std::vector<std::vector<double>> second = {{2, 0}};
    // 128 bytes is exactly enough for these inputs, since 127 is refused below with 7001. A change
    // in the working storage or its estimate would move this boundary. Coverage adds both sets: 2
    // + 1 = 3.
    const auto harmonic = analyse_harmonic_ensemble_similarity(first, second, 128, 1.0, kPolicy);
    ASSERT_TRUE(harmonic.has_value());
    expect_full_coverage(*harmonic, 3, "harmonic-ensemble-similarity");
    EXPECT_EQ(parameter(harmonic->provenance, "covariance_regularization"), ParameterValue::floating(1.0));
    EXPECT_EQ(parameter(harmonic->provenance, "memory_limit_bytes"), ParameterValue::integer(128));
    EXPECT_EQ(analyse_harmonic_ensemble_similarity(first, second, 127, 1.0, kPolicy).error().to_diagnostic().code,
              core::Code::error(7001));

    const std::vector<std::uint64_t> p = {0, 1};
    const std::vector<std::uint64_t> q = {1, 0, 1};
    // The two label lists may differ in length, and coverage is their sum, 2 + 3 = 5.
    const auto population = analyse_cluster_population_similarity(p, q, 2, kPolicy);
    ASSERT_TRUE(population.has_value());
    expect_full_coverage(*population, 5, "cluster-population-similarity");
    EXPECT_EQ(parameter(population->provenance, "cluster_count"), ParameterValue::integer(2));
    // With one cluster the only valid label is 0, so the label 1 in both lists is out of range.
    EXPECT_EQ(analyse_cluster_population_similarity(p, q, 1, kPolicy).error().kind(),
              GovernedEnsembleError::Kind::Similarity);
}

}  // namespace
}  // namespace korvalin::traj
