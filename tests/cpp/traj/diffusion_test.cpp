#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace korvalin::traj
