#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "traj/ensembles/diffusion.hpp"

#include "ensemble_fixture.hpp"

namespace korvalin::traj {
namespace {

using testing::on_line;

using Kind = EnsembleGeometryError::Kind;

// The degree q_k of every item: the row sums of exp(-d^2 / epsilon).
std::vector<double> degrees(const std::vector<double>& d, std::size_t n, double epsilon) {
    std::vector<double> q(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) q[i] += std::exp(-d[i * n + j] * d[i * n + j] / epsilon);
    }
    return q;
}

TEST(DiffusionMap, CoordinatesAreScaledEigenvectors) {
    const auto d = on_line({0, 0.5, 1.3, 2.0, 2.2});
    const double epsilon = 1.5;
    const auto still = diffusion_map(d, 5, 0, 3, epsilon);
    const auto once = diffusion_map(d, 5, 1, 3, epsilon);
    ASSERT_TRUE(still.has_value() && once.has_value());
    ASSERT_EQ(still->dimensions(), 3u);
    const auto q = degrees(d, 5, epsilon);
    for (std::size_t g = 0; g < 3; ++g) {
        // Time 0: V(k, g) / sqrt(q_k), so the rescaled column has unit length.
        double norm = 0.0;
        for (std::size_t k = 0; k < 5; ++k) {
            const double v = still->coordinates[k * 3 + g] * std::sqrt(q[k]);
            norm += v * v;
            EXPECT_NEAR(once->coordinates[k * 3 + g], still->eigenvalues[g] * still->coordinates[k * 3 + g], 1e-12);
        }
        EXPECT_NEAR(norm, 1.0, 1e-12);
        EXPECT_LT(still->eigenvalues[g], 1.0);
        if (g > 0) {
            EXPECT_GE(still->eigenvalues[g - 1], still->eigenvalues[g]);
        }
    }
    EXPECT_EQ(still->graph_components, (std::vector<std::uint64_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(diffusion_map(d, 5, 1, 9, epsilon)->dimensions(), 4u);
    EXPECT_EQ(diffusion_map(on_line({0, 1}), 2, 1, 5, 1.0)->dimensions(), 1u);
}

TEST(DiffusionMap, DisconnectedGroups) {
    // Items 0 and 2 near 0, items 1 and 3 near 30: squared cross distances of
    // at least 746 epsilon give zero affinity.
    const auto d = on_line({0, 30, 0.2, 30.1});
    const auto map = diffusion_map(d, 4, 1, 2, 1.0);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->graph_components, (std::vector<std::uint64_t>{0, 1, 0, 1}));
}

TEST(DiffusionMap, Refusals) {
    const auto d = on_line({0, 1, 2});
    EXPECT_EQ(diffusion_map(std::vector<double>{0}, 1, 1, 1, 1.0).error().kind, Kind::DimensionMismatch);
    EXPECT_EQ(diffusion_map(d, 3, 1, 0, 1.0).error().kind, Kind::DimensionMismatch);
    EXPECT_EQ(diffusion_map(std::span(d).first(8), 3, 1, 1, 1.0).error().kind, Kind::DimensionMismatch);
    for (double epsilon : {0.0, -1.0, std::nan(""), double{INFINITY}}) {
        EXPECT_EQ(diffusion_map(d, 3, 1, 1, epsilon).error().kind, Kind::InvalidParameter) << epsilon;
    }
    auto signed_zero = d;
    signed_zero[1] = signed_zero[3] = -0.0;
    EXPECT_TRUE(diffusion_map(signed_zero, 3, 1, 1, 1.0).has_value());
    auto tiny_negative = d;
    tiny_negative[1] = -1e-300;
    EXPECT_EQ(diffusion_map(tiny_negative, 3, 1, 1, 1.0).error().kind, Kind::InvalidParameter);
    // Item 0 so far from itself and the others that its affinities all vanish.
    auto isolated = on_line({0, 100, 101});
    isolated[0] = 100;
    EXPECT_EQ(diffusion_map(isolated, 3, 1, 1, 1.0).error().kind, Kind::InvalidParameter);
}

// Distances between points on a noisy helix, the odd ones moved `apart`
// along z (0: one group).
std::vector<double> helix(std::size_t n, double apart, unsigned seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> xyz;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 6.0 * static_cast<double>(i) / static_cast<double>(n);
        xyz.push_back(std::cos(t) + noise(random));
        xyz.push_back(std::sin(t) + noise(random));
        xyz.push_back(0.3 * t + noise(random) + (i % 2 == 1 ? apart : 0.0));
    }
    std::vector<double> d(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t c = 0; c < 3; ++c)
                sum += (xyz[3 * i + c] - xyz[3 * j + c]) * (xyz[3 * i + c] - xyz[3 * j + c]);
            d[i * n + j] = std::sqrt(sum);
        }
    }
    return d;
}

// Uniform random distances; symmetric with a zero diagonal unless `skewed`.
std::vector<double> random_distances(std::size_t n, bool skewed, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> d(n * n);
    for (double& value : d) value = uniform(random);
    if (skewed) return d;
    for (std::size_t i = 0; i < n; ++i) {
        d[i * n + i] = 0.0;
        for (std::size_t j = 0; j < i; ++j) d[j * n + i] = d[i * n + j];
    }
    return d;
}

struct Case {
    const char* name;
    std::vector<double> distances;
    std::size_t n;
    double epsilon;
    std::uint64_t dimensions;
};

// M = K(i, j) / sqrt(q_i q_j), the lower triangle from row i >= column j.
Eigen::MatrixXd normalised(const Case& c) {
    const auto q = degrees(c.distances, c.n, c.epsilon);
    Eigen::MatrixXd m(c.n, c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            const double d = c.distances[i * c.n + j];
            m(i, j) = m(j, i) = std::exp(-d * d / c.epsilon) / std::sqrt(q[i] * q[j]);
        }
    }
    return m;
}

class DiffusionEigenvectors : public ::testing::TestWithParam<Case> {};

// With time 0 the coordinates are V(k, g) / sqrt(q_k): the columns of V are
// orthonormal eigenvectors of M, each with its entry of largest magnitude
// positive; eigenvalues and eigenvectors set apart from their neighbours
// are those of a full dense decomposition, to rounding.
TEST_P(DiffusionEigenvectors, AreThoseOfTheFullDecomposition) {
    const Case& c = GetParam();
    const auto map = diffusion_map(c.distances, c.n, 0, c.dimensions, c.epsilon);
    ASSERT_TRUE(map.has_value());
    const std::size_t m = map->dimensions();
    ASSERT_EQ(m, std::min<std::size_t>(c.dimensions, c.n - 1));
    const auto q = degrees(c.distances, c.n, c.epsilon);
    Eigen::MatrixXd v(c.n, m);
    for (std::size_t k = 0; k < c.n; ++k) {
        for (std::size_t g = 0; g < m; ++g) v(k, g) = map->coordinates[k * m + g] * std::sqrt(q[k]);
    }
    const Eigen::MatrixXd matrix = normalised(c);
    const Eigen::VectorXd lambda = Eigen::Map<const Eigen::VectorXd>(map->eigenvalues.data(), m);
    EXPECT_LT((v.transpose() * v - Eigen::MatrixXd::Identity(m, m)).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((matrix * v - v * lambda.asDiagonal()).cwiseAbs().maxCoeff(), 1e-12);

    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> full(matrix);
    const Eigen::Index n = static_cast<Eigen::Index>(c.n);
    for (std::size_t g = 0; g < m; ++g) {
        Eigen::Index largest = 0;
        v.col(g).cwiseAbs().maxCoeff(&largest);
        EXPECT_GT(v(largest, g), 0.0) << g;
        // Eigen lists its eigenvalues in ascending order: the selected g is
        // its n - 2 - g.
        const Eigen::Index index = n - 2 - static_cast<Eigen::Index>(g);
        const double value = full.eigenvalues()(index);
        EXPECT_NEAR(map->eigenvalues[g], value, 1e-13) << g;
        const double gap =
            std::min(full.eigenvalues()(index + 1) - value, index > 0 ? value - full.eigenvalues()(index - 1) : 1.0);
        if (gap < 1e-6) continue;
        Eigen::VectorXd reference = full.eigenvectors().col(index);
        if (reference.dot(v.col(g)) < 0.0) reference = -reference;
        EXPECT_LT((reference - v.col(g)).cwiseAbs().maxCoeff(), 1e-10) << g;
    }
}

INSTANTIATE_TEST_SUITE_P(DiffusionMap, DiffusionEigenvectors,
                         ::testing::Values(Case{"helix", helix(200, 0.0, 1), 200, 0.1, 12},
                                           Case{"every_dimension", helix(60, 0.0, 2), 60, 0.5, 99},
                                           Case{"most_dimensions", random_distances(120, false, 8), 120, 1.0, 90},
                                           Case{"random", random_distances(150, false, 3), 150, 1.0, 8},
                                           Case{"skewed", random_distances(80, true, 4), 80, 1.0, 6},
                                           // Two pieces: the eigenvalue 1 twice.
                                           Case{"two_pieces", helix(120, 100.0, 5), 120, 0.5, 6},
                                           // Nothing near anything: M is the identity, one eigenspace,
                                           // whole and a few of its vectors (one cluster).
                                           Case{"identity", random_distances(40, false, 6), 40, 1e-6, 39},
                                           Case{"identity_few", random_distances(200, false, 7), 200, 1e-6, 5},
                                           Case{"two_items", on_line({0, 0.7}), 2, 1.0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiffusionMap, ACancelledFlagStopsIt) {
    const core::CancellationToken token;
    token.cancel();
    const auto map = diffusion_map(on_line({0, 0.5, 1.3}), 3, 1, 1, 1.0, &token);
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().kind, Kind::Cancelled);
    // Refusals of the input come first.
    EXPECT_EQ(diffusion_map(on_line({0, 0.5, 1.3}), 3, 1, 0, 1.0, &token).error().kind, Kind::DimensionMismatch);
}

}  // namespace
}  // namespace korvalin::traj
