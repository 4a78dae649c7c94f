/*
 * Runs k-means on tiny matrices whose assignments and centres can be worked out by hand. The
 * starting centres are row indices, and each run alternates assignment and centre updates until
 * the shift is within tolerance or the iteration ceiling is reached. The tests pin iteration
 * counts, tie-breaking, empty clusters and the refusal of bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "traj/ensembles/kmeans.hpp"

namespace korvalin::traj {
namespace {

using KMeansKind = KMeansError::Kind;
using Indices = std::vector<std::uint64_t>;

// The default tolerance of 1e-12 accepts practically no movement, so tests that want an early stop
// pass a larger one.
KMeansOptions options(const Indices& centres, std::uint64_t iterations = 300, double tolerance = 1e-12) {
    return KMeansOptions{centres, iterations, tolerance};
}

TEST(KMeans, OneClusterConvergesOnTheMeanAtIterationTwo) {
    const std::vector<double> x = {0, 0, 4, 0, 2, 6};  // three 2-feature rows
    const Indices start = {1};
    const auto run = kmeans_view(x, 3, 2, options(start));
    ASSERT_TRUE(run.has_value());
    // From row 1 at (4, 0), the first update moves the centre to the mean (2, 2), a squared shift
    // of 8. The second update moves it by 0, which meets the tolerance.
    EXPECT_EQ(run->iterations, 2u);
    EXPECT_EQ(run->labels, (Indices{0, 0, 0}));
    EXPECT_EQ(run->centres, (std::vector<double>{2, 2}));
    // Squared distances to (2, 2) from (0, 0), (4, 0) and (2, 6), in row order.
    EXPECT_DOUBLE_EQ(run->inertia, 8.0 + 8.0 + 16.0);
    // One iteration and no tolerance: the first shift is not zero.
    const auto once = kmeans_view(x, 3, 2, options(start, 1, 0.0));
    EXPECT_EQ(once.error().message(), "k-means did not converge within the requested iteration ceiling");
    EXPECT_EQ(once.error().to_diagnostic().code, core::Code::error(5104));
}

TEST(KMeans, TiesGoToTheLowerCentre) {
    const std::vector<double> x = {0, 4, 2, 100};
    // The centres start at 0, 100 and 4. Value 2 is at squared distance 4 from both centre 0 and
    // centre 2, and the lower index takes it.
    const Indices start = {0, 3, 1};
    // A tolerance that accepts the first iteration keeps its assignment.
    const auto first = kmeans_view(x, 4, 1, options(start, 300, 1e9));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->iterations, 1u);
    EXPECT_EQ(first->labels, (Indices{0, 2, 0, 1}));
    // Even when the first iteration is accepted, the returned centres are the updated ones:
    // cluster 0 holds 0 and 2, so its centre is 1.
    EXPECT_EQ(first->centres, (std::vector<double>{1, 100, 4}));
    const auto settled = kmeans_view(x, 4, 1, options(start));
    ASSERT_TRUE(settled.has_value());
    // Starting from 1, 100 and 4, value 2 is now clearly nearest centre 0, so nothing moves in the
    // second iteration.
    EXPECT_EQ(settled->iterations, 2u);
    EXPECT_EQ(settled->labels, (Indices{0, 2, 0, 1}));
}

TEST(KMeans, EqualStartingRowsLeaveAClusterEmpty) {
    const std::vector<double> x = {0, 0, 10};
    // Rows 0 and 1 are distinct indices, so the duplicate check accepts them, but both hold the
    // value 0. Every row then ties between the two centres and goes to cluster 0, leaving cluster
    // 1 with nothing to average.
    const auto run = kmeans_view(x, 3, 1, options(Indices{0, 1}));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), (KMeansError{KMeansKind::EmptyCluster, 1}));
    EXPECT_EQ(run.error().message(), "cluster 1 became empty");
    EXPECT_EQ(run.error().to_diagnostic().code, core::Code::error(5104));
}

TEST(KMeans, RefusesBadInput) {
    const std::vector<double> x = {0, 1, 2, 3};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry breaks one control and leaves the others valid. All share one message, so the
    // case name tells which one failed.
    const struct {
        const char* name;
        Indices centres;
        std::uint64_t iterations;
        double tolerance;
    } controls[] = {
        {"duplicate centres", {1, 1}, 10, 0.0},
        {"centre out of range", {4}, 10, 0.0},
        {"no centres", {}, 10, 0.0},
        {"no iterations", {0}, 0, 0.0},
        {"NaN tolerance", {0}, 10, nan},
        {"negative tolerance", {0}, 10, -1.0},
    };
    for (const auto& c : controls) {
        const auto run = kmeans_view(x, 4, 1, options(c.centres, c.iterations, c.tolerance));
        ASSERT_FALSE(run.has_value()) << c.name;
        EXPECT_EQ(run.error().message(),
                  "initial centres must be unique and in range; iteration and tolerance controls must be valid")
            << c.name;
    }
    // Negative zero equals zero, so it counts as a valid tolerance; a check of the sign bit would
    // wrongly refuse it.
    EXPECT_TRUE(kmeans_view(x, 4, 1, options(Indices{0}, 10, -0.0)).has_value());

    // The matrix is checked before the centres: with no rows, starting row 0 is out of range too,
    // yet the matrix message is expected. With no features, 4 * 0 matches the empty data, so the
    // size check alone would not catch it.
    const struct {
        const char* name;
        std::vector<double> values;
        std::uint64_t n;
        std::uint64_t features;
    } matrices[] = {
        {"NaN value", {0, nan, 2, 3}, 4, 1},
        {"infinite value", {0, INFINITY, 2, 3}, 4, 1},
        {"not rectangular", {0, 1, 2}, 2, 2},
        {"no rows", {}, 0, 1},
        {"no features", {}, 4, 0},
    };
    for (const auto& c : matrices) {
        const auto run = kmeans_view(c.values, c.n, c.features, options(Indices{0}));
        ASSERT_FALSE(run.has_value()) << c.name;
        EXPECT_EQ(run.error().message(), "observations must be a non-empty finite rectangular matrix") << c.name;
        EXPECT_EQ(run.error().to_diagnostic().code, core::Code::error(5101));
    }
}

}  // namespace
}  // namespace korvalin::traj
