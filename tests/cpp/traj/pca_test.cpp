/*
 * Tests Cartesian PCA from frame views and its numerical core, principal_components. There are two
 * routes: with more features than frames the work goes through the Gram matrix, otherwise through
 * the covariance matrix, and the frame counts here are chosen to reach both. The tests compare
 * hand-worked eigenvalues, check refusals and alignment, and then require equal results for
 * different worker counts. The last test follows cancellation and worker errors through to their
 * reported kinds.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/execution/context.hpp"
#include "traj/ensembles/pca.hpp"
#include "traj/ensembles/pca_linalg.hpp"

namespace korvalin::traj {
namespace {

using Kind = EnsembleGeometryError::Kind;

// `frames` frames of three atoms: atom 0 at x = 0, 1, 2, ...; atoms 1 and 2
// fixed.
std::vector<Vec3f> sliding(std::size_t frames) {
    // Three atoms give 9 features, and just the first varies. All the variance therefore lies
    // along one known axis, and the other eigenvalues are zero.
    std::vector<Vec3f> out;
    for (std::size_t f = 0; f < frames; ++f) {
        out.push_back({static_cast<float>(f), 0, 0});
        out.push_back({5, 1, 0});
        out.push_back({0, 5, 2});
    }
    return out;
}

TEST(CartesianPca, GramRouteOnOneMovingCoordinate) {
    const auto points = sliding(4);
    const auto view = *FrameView::create(points, 4, 3);
    // 727 and 728 bytes bracket the exact memory estimate for this input. A change to the working
    // buffers or to the estimate needs a new pair.
    EXPECT_EQ(cartesian_pca_view(view, PcaAlignment::none(), 1, 727).error().kind, Kind::MemoryLimitExceeded);
    const auto pca = cartesian_pca_view(view, PcaAlignment::none(), 1, 728);
    ASSERT_TRUE(pca.has_value());
    ASSERT_EQ(pca->kept(), 1u);
    // The positions 0, 1, 2, 3 have mean 1.5 and squared deviations summing to 5. Dividing by
    // frames minus one gives 5 / 3.
    EXPECT_NEAR(pca->eigenvalues[0], 5.0 / 3.0, 1e-12);
    ASSERT_EQ(pca->components.size(), 9u);
    EXPECT_NEAR(pca->components[0], 1.0, 1e-12);
    for (std::size_t i = 1; i < 9; ++i) EXPECT_NEAR(pca->components[i], 0.0, 1e-12) << i;
    // With a unit component along x, the projections are just the positions minus 1.5. The signs
    // are fixed because the largest component entry is made positive.
    const double expected[] = {-1.5, -0.5, 0.5, 1.5};
    ASSERT_EQ(pca->projections.size(), 4u);
    for (std::size_t f = 0; f < 4; ++f) EXPECT_NEAR(pca->projections[f], expected[f], 1e-12);
    EXPECT_EQ(pca->mean, (std::vector<double>{1.5, 0, 0, 5, 1, 0, 0, 5, 2}));
}

TEST(CartesianPca, CovarianceRouteKeepsZeroEigenvalues) {
    const auto points = sliding(10);
    const auto view = *FrameView::create(points, 10, 3);
    const auto pca = cartesian_pca_view(view, PcaAlignment::none(), 3, 1 << 20);
    ASSERT_TRUE(pca.has_value());
    ASSERT_EQ(pca->kept(), 3u);
    // For positions 0 to 9 the mean is 4.5 and the squared deviations sum to 82.5, divided by 10 -
    // 1 = 9.
    EXPECT_NEAR(pca->eigenvalues[0], 82.5 / 9.0, 1e-12);
    EXPECT_NEAR(pca->eigenvalues[1], 0.0, 1e-12);
    EXPECT_NEAR(pca->eigenvalues[2], 0.0, 1e-12);
    // Rounding can push a zero eigenvalue slightly below zero, which has no meaning as a variance,
    // so the result must not be negative.
    EXPECT_GE(pca->eigenvalues[2], 0.0);
    // Sizes follow the kept count: 10 frames * 3 components, and 3 components * 9 features.
    EXPECT_EQ(pca->projections.size(), 30u);
    EXPECT_EQ(pca->components.size(), 27u);
}

TEST(CartesianPca, IdenticalFrames) {
    std::vector<Vec3f> same;
    for (int f = 0; f < 10; ++f) same.insert(same.end(), {{1, 2, 3}, {4, 0, 1}, {0, 2, 7}});
    // Covariance route (F = 9 <= 10): zero eigenvalues, all components kept.
    const auto covariance = cartesian_pca_view(*FrameView::create(same, 10, 3), PcaAlignment::none(), 2, 1 << 20);
    ASSERT_TRUE(covariance.has_value());
    EXPECT_EQ(covariance->eigenvalues, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(covariance->components.size(), 18u);
    for (double p : covariance->projections) EXPECT_EQ(p, 0.0);
    // Gram route (F = 9 > 4): nothing above 2^-52.
    const auto gram =
        cartesian_pca_view(*FrameView::create(std::span(same).first(12), 4, 3), PcaAlignment::none(), 2, 1 << 20);
    // Success with fewer components than requested, here none, is a valid outcome. Callers must go
    // by the returned sizes and not by the count they asked for.
    ASSERT_TRUE(gram.has_value());
    EXPECT_TRUE(gram->eigenvalues.empty());
    EXPECT_TRUE(gram->components.empty());
    EXPECT_TRUE(gram->projections.empty());
}

TEST(CartesianPca, RefusesBeforeComputing) {
    const auto points = sliding(4);
    const auto view = *FrameView::create(points, 4, 3);
    // Two reference points against three atoms, for the mismatch case below.
    const std::vector<Vec3f> short_reference(2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit of 1 << 20 bytes used for all cases is far above the 728 that the small valid
    // input needs, so memory does not hide the intended refusal. Two atoms are refused even
    // without alignment. One frame is refused because the variance divides by frames minus one.
    const struct {
        const char* name;
        FrameView view;
        PcaAlignment alignment;
        std::uint64_t components;
        Kind kind;
    } cases[] = {
        {"no frames", *FrameView::create({}, 0, 3), PcaAlignment::none(), 1, Kind::EmptyEnsemble},
        {"two atoms", *FrameView::create(std::span(points).first(8), 4, 2), PcaAlignment::none(), 1,
         Kind::TooFewAtomsToFit},
        {"zero components", view, PcaAlignment::none(), 0, Kind::ComponentCount},
        {"one frame", *FrameView::create(std::span(points).first(3), 1, 3), PcaAlignment::none(), 1,
         Kind::TooFewFrames},
        {"tolerance 0", view, PcaAlignment::iterative_mean(0.0, 10), 1, Kind::IterationControls},
        {"tolerance NaN", view, PcaAlignment::iterative_mean(nan, 10), 1, Kind::IterationControls},
        {"no iterations", view, PcaAlignment::iterative_mean(1e-6, 0), 1, Kind::IterationControls},
        {"short reference", view, PcaAlignment::onto(short_reference), 1, Kind::DimensionMismatch},
    };
    for (const auto& c : cases) {
        const auto pca = cartesian_pca_view(c.view, c.alignment, c.components, 1 << 20);
        ASSERT_FALSE(pca.has_value()) << c.name;
        EXPECT_EQ(pca.error().kind, c.kind) << c.name;
    }
}

TEST(CartesianPca, FittingRemovesRigidMotion) {
    // The fourth atom lies outside the plane of the other three, so the shape fixes a rotation in
    // all three dimensions.
    const std::vector<Vec3f> shape = {{0, 0, 0}, {1.5f, 0, 0}, {0, 2, 0}, {0.3f, 0.4f, 1.7f}};
    std::vector<Vec3f> frames;
    for (int f = 0; f < 12; ++f) {
        // Each frame turns the shape by a further 0.4 radians about z and shifts it by f along x
        // and by -f along z. The shape itself does not change.
        const double angle = 0.4 * f;
        for (const Vec3f& p : shape) {
            frames.push_back({static_cast<float>(std::cos(angle) * p[0] - std::sin(angle) * p[1]) + f,
                              static_cast<float>(std::sin(angle) * p[0] + std::cos(angle) * p[1]), p[2] - f});
        }
    }
    const auto view = *FrameView::create(frames, 12, 4);
    const auto loose = cartesian_pca_view(view, PcaAlignment::none(), 2, 1 << 20);
    const auto onto = cartesian_pca_view(view, PcaAlignment::onto(shape), 2, 1 << 20);
    const auto mean = cartesian_pca_view(view, PcaAlignment::iterative_mean(1e-6, 50), 2, 1 << 20);
    ASSERT_TRUE(loose.has_value() && onto.has_value() && mean.has_value());
    // Without fitting, the shift and the rotation count as variance. With fitting, just rounding
    // in the float coordinates is left, hence the bound of 1e-10.
    EXPECT_GT(loose->eigenvalues[0], 1.0);
    EXPECT_LT(onto->eigenvalues[0], 1e-10);
    EXPECT_LT(mean->eigenvalues[0], 1e-10);
    // Index i maps to atom i / 3 and axis i % 3, so 7 is y of atom 2. Fitting onto a reference
    // also fixes the pose of the mean, which must therefore coincide with the shape.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(onto->mean[i], shape[i / 3][i % 3], 1e-5);
}

// Random observations with both routes, decomposed on one worker and on
// four: the same bits, unit components with their largest entry positive,
// projections equal to the centred rows times the components.
TEST(CartesianPca, SameResultForAnyWorkerCount) {
    // The fixed seed repeats the same inputs on each run with a given standard library.
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal;
    // 300 frames by 600 features takes the Gram route, and 700 by 300 takes the covariance route.
    for (const auto& [frames, features] :
         {std::pair<std::size_t, std::size_t>{300, 600}, std::pair<std::size_t, std::size_t>{700, 300}}) {
        std::vector<double> x(frames * features);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = normal(random) * (1.0 + static_cast<double>(i % features % 5));
        // The core takes the column means as an argument, so the test has to compute them first.
        std::vector<double> mean(features, 0.0);
        for (std::size_t r = 0; r < frames; ++r) {
            for (std::size_t c = 0; c < features; ++c) mean[c] += x[r * features + c];
        }
        for (double& m : mean) m /= static_cast<double>(frames);
        const auto one = core::ExecutionContext::builder().workers(1).finish();
        const auto four = core::ExecutionContext::builder().workers(4).finish();
        const auto a = principal_components(x, mean, frames, features, 4, one);
        const auto b = principal_components(x, mean, frames, features, 4, four);
        ASSERT_TRUE(a.has_value() && b.has_value());
        // Exact comparison is intended. Floating-point sums depend on their order, so the way work
        // is split and combined must not vary with the number of workers.
        EXPECT_EQ(a->eigenvalues, b->eigenvalues);
        EXPECT_EQ(a->components, b->components);
        EXPECT_EQ(a->projections, b->projections);
        ASSERT_EQ(a->kept(), 4u);
        // Components are stored one after another, so entry c of component j is at j * features +
        // c.
        for (std::size_t j = 0; j < 4; ++j) {
            double norm = 0.0;
            double largest = 0.0;
            for (std::size_t c = 0; c < features; ++c) {
                const double v = a->components[j * features + c];
                norm += v * v;
                // The signed value is kept while magnitudes are compared, so the check below can
                // see the sign of the largest entry.
                if (std::fabs(v) > std::fabs(largest)) largest = v;
            }
            EXPECT_NEAR(norm, 1.0, 1e-10);
            EXPECT_GT(largest, 0.0);
            if (j > 0) {
                // Eigenvalues must come in descending order.
                EXPECT_GE(a->eigenvalues[j - 1], a->eigenvalues[j]);
            }
            // Just frame 0 is recomputed. Its four projections are the first four entries, because
            // projections are stored frame by frame.
            double projection = 0.0;
            for (std::size_t c = 0; c < features; ++c) projection += (x[c] - mean[c]) * a->components[j * features + c];
            EXPECT_NEAR(a->projections[j], projection, 1e-9);
        }
    }
}

// A cancelled run comes back as the cancellation and a failed worker as its
// own error; neither is a parameter error.
TEST(CartesianPca, CancellationAndWorkerFailureKeepTheirKinds) {
    core::CancellationToken token;
    // The token is cancelled before the run begins, so the result does not depend on timing.
    token.cancel();
    const auto cancelled = core::ExecutionContext::builder().cancellation(token).finish();
    // With 9 features, 4 frames reach the Gram route and 10 frames the covariance route; both must
    // notice the cancellation.
    for (const auto& [frames, features] :
         {std::pair<std::size_t, std::size_t>{4, 9}, std::pair<std::size_t, std::size_t>{10, 9}}) {
        std::vector<double> x(frames * features);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7) % 11);
        // These zeros are not the real column means, which does not matter because no numeric
        // result is read.
        const std::vector<double> mean(features, 0.0);
        EXPECT_EQ(principal_components(x, mean, frames, features, 2, cancelled).error().kind, Kind::Cancelled)
            << frames;
    }
    using Window = core::BlockExecutionError<EnsembleGeometryError>;
    // Each way a block run can end keeps a kind of its own. An error raised inside a block comes
    // out with its original kind, not as a general worker failure.
    EXPECT_EQ(window_failure(Window::cancelled()).kind, Kind::Cancelled);
    EXPECT_EQ(window_failure(Window::worker_panicked()).kind, Kind::WorkerFailed);
    EXPECT_EQ(window_failure(Window::memory_exceeded(core::MemoryBudgetError::exceeded(2, 1))).kind,
              Kind::MemoryLimitExceeded);
    EXPECT_EQ(window_failure(Window::from_block(EnsembleGeometryError{Kind::RigidFitUndefined})).kind,
              Kind::RigidFitUndefined);
}

}  // namespace
}  // namespace korvalin::traj
