#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "traj/ensembles/ensemble.hpp"

namespace korvalin::traj {
namespace {

using Kind = EnsembleGeometryError::Kind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A non-planar shape of four atoms and copies of it turned about z and
// shifted: frames that differ only by a rigid motion.
std::vector<Vec3f> shape() { return {{0, 0, 0}, {1.5f, 0, 0}, {0, 2, 0}, {0.3f, 0.4f, 1.7f}}; }

std::vector<Vec3f> moved(const std::vector<Vec3f>& points, double angle, Vec3f shift) {
    std::vector<Vec3f> out;
    for (const Vec3f& p : points) {
        const double x = std::cos(angle) * p[0] - std::sin(angle) * p[1];
        const double y = std::sin(angle) * p[0] + std::cos(angle) * p[1];
        out.push_back({static_cast<float>(x) + shift[0], static_cast<float>(y) + shift[1], p[2] + shift[2]});
    }
    return out;
}

std::vector<Vec3f> joined(const std::vector<std::vector<Vec3f>>& frames) {
    std::vector<Vec3f> out;
    for (const auto& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

TEST(EnsembleGeometry, ErrorsConvertWithTheirCodes) {
    const struct {
        Kind kind;
        const char* message;
        std::uint16_t code;
    } cases[] = {
        {Kind::EmptyEnsemble, "the ensemble is empty", 5103},
        {Kind::DimensionMismatch, "ensemble observations have different dimensions", 5102},
        {Kind::RigidFitUndefined, "a rigid fit is undefined", 5104},
        {Kind::InvalidParameter, "a parameter must be finite and positive", 5101},
        {Kind::MemoryLimitExceeded, "the calculation exceeds its memory limit", 7001},
        {Kind::NotConverged, "the iterative mean did not converge", 5104},
        {Kind::Cancelled, "execution cancelled", 1904},
        {Kind::WorkerFailed, "an ensemble worker stopped abnormally", 9001},
        {Kind::IterationControls, "tolerance must be finite and positive, and max_iterations at least 1", 5101},
        {Kind::ComponentCount, "components must be at least 1", 5101},
    };
    for (const auto& c : cases) {
        const core::Diagnostic diagnostic = EnsembleGeometryError{c.kind}.to_diagnostic();
        EXPECT_EQ(diagnostic.code, core::Code::error(c.code)) << c.message;
        EXPECT_EQ(diagnostic.message(), c.message);
        EXPECT_TRUE(diagnostic.context.empty());
    }
    const std::vector<Vec3f> seven(7);
    const auto view = FrameView::create(seven, 2, 4);
    EXPECT_EQ(view.error().to_diagnostic().code, core::Code::error(5102));
    EXPECT_EQ(view.error().message(), "coordinate count does not match frame dimensions");
}

TEST(EnsembleGeometry, RmsdToReference) {
    const auto a = shape();
    const auto b = moved(a, 0.8, {3, -1, 2});
    const auto points = joined({a, b});
    const auto view = *FrameView::create(points, 2, 4);

    const auto rigid = rmsd_to_reference_view(view, 0, FrameAlignment::Rigid);
    ASSERT_TRUE(rigid.has_value());
    EXPECT_NEAR((*rigid)[0], 0.0, 1e-6);
    EXPECT_NEAR((*rigid)[1], 0.0, 1e-5);
    const auto plain = rmsd_to_reference_view(view, 0, FrameAlignment::None);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ((*plain)[0], 0.0);
    EXPECT_GT((*plain)[1], 1.0);

    EXPECT_EQ(rmsd_to_reference_view(view, 2, FrameAlignment::None).error().message(),
              "reference is frame 2, but the ensemble holds 2 frames");
    EXPECT_EQ(rmsd_to_reference_view(*FrameView::create({}, 0, 4), 0, FrameAlignment::None).error().kind,
              Kind::EmptyEnsemble);

    // Two atoms: plain RMSD is defined, a rigid fit is not.
    const std::vector<Vec3f> pairs = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 2}};
    const auto two = *FrameView::create(pairs, 2, 2);
    const auto two_plain = rmsd_to_reference_view(two, 0, FrameAlignment::None);
    ASSERT_TRUE(two_plain.has_value());
    EXPECT_EQ(*two_plain, (std::vector<double>{0.0, std::sqrt(2.0)}));
    const auto two_rigid = rmsd_to_reference_view(two, 0, FrameAlignment::Rigid);
    EXPECT_EQ(two_rigid.error().message(), "a rigid fit is undefined");
    EXPECT_EQ(two_rigid.error().to_diagnostic().code, core::Code::error(5104));

    // A NaN coordinate: NaN as it stands, no fit.
    auto with_nan = points;
    with_nan[5][1] = kNaN;
    const auto nan_view = *FrameView::create(with_nan, 2, 4);
    const auto nan_plain = rmsd_to_reference_view(nan_view, 0, FrameAlignment::None);
    ASSERT_TRUE(nan_plain.has_value());
    EXPECT_EQ((*nan_plain)[0], 0.0);
    EXPECT_TRUE(std::isnan((*nan_plain)[1]));
    EXPECT_EQ(rmsd_to_reference_view(nan_view, 0, FrameAlignment::Rigid).error().kind, Kind::RigidFitUndefined);
}

TEST(EnsembleGeometry, PairwiseFittedRmsd) {
    const auto a = shape();
    auto c = a;
    c[3] = {0.3f, 0.4f, -1.7f};  // the mirror image: no rigid motion reaches it
    const auto points = joined({a, moved(a, 1.1, {1, 2, 3}), c});
    const auto view = *FrameView::create(points, 3, 4);

    EXPECT_EQ(pairwise_fitted_rmsd_view(view, 71).error().kind, Kind::MemoryLimitExceeded);
    EXPECT_EQ(pairwise_fitted_rmsd_view(view, 71).error().to_diagnostic().code, core::Code::error(7001));
    const auto matrix = pairwise_fitted_rmsd_view(view, 72);
    ASSERT_TRUE(matrix.has_value());
    ASSERT_EQ(matrix->frames, 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(matrix->values[i * 3 + i], 0.0);
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(matrix->values[i * 3 + j]),
                      std::bit_cast<std::uint64_t>(matrix->values[j * 3 + i]));
        }
    }
    EXPECT_NEAR(matrix->values[1], 0.0, 1e-5);
    EXPECT_GT(matrix->values[2], 0.1);

    // The memory check comes before any fit: a collinear frame still fails on
    // the limit first.
    const std::vector<Vec3f> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const auto with_line = joined({a, line, a});
    const auto line_view = *FrameView::create(with_line, 3, 4);
    EXPECT_EQ(pairwise_fitted_rmsd_view(line_view, 71).error().kind, Kind::MemoryLimitExceeded);
    EXPECT_EQ(pairwise_fitted_rmsd_view(line_view, 72).error().kind, Kind::RigidFitUndefined);

    const std::vector<Vec3f> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const auto single = pairwise_fitted_rmsd_view(*FrameView::create(three, 1, 3), 8);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->values, std::vector<double>{0.0});
    EXPECT_EQ(pairwise_fitted_rmsd_view(*FrameView::create(std::span(three).first(2), 1, 2), 8).error().message(),
              "a rigid fit needs at least 3 atoms; the frames have 2");
    EXPECT_EQ(pairwise_fitted_rmsd_view(*FrameView::create({}, 0, 3), 8).error().kind, Kind::EmptyEnsemble);
}

// The fits of a series against one reference agree with the general
// superposition, also for frames far from the reference, for a few atoms and
// for more than the sums take in one stretch (with a last partial four).
TEST(EnsembleGeometry, SeriesFitsMatchTheSuperposition) {
    for (const std::size_t atoms : {5, 301}) {
        std::vector<Vec3f> noisy = shape();
        noisy.push_back({-1.1f, 0.7f, 0.2f});
        for (std::size_t i = noisy.size(); i < atoms; ++i) {
            const double t = static_cast<double>(i);
            noisy.push_back({static_cast<float>(9 * std::sin(1.3 * t)), static_cast<float>(7 * std::cos(0.7 * t)),
                             static_cast<float>(5 * std::sin(0.31 * t + 1))});
        }
        std::vector<std::vector<Vec3f>> frames = {noisy};
        for (const Vec3f shift : {Vec3f{0.5f, 0, 0}, Vec3f{800, -1500, 300}, Vec3f{-4e4f, 2e4f, 1e4f}}) {
            auto frame = moved(noisy, 2.0, shift);
            frame[1][0] += 0.25f;
            frame[4][2] -= 0.4f;
            frames.push_back(frame);
        }
        const auto points = joined(frames);
        const auto view = *FrameView::create(points, 4, atoms);
        const auto series = rmsd_to_reference_view(view, 0, FrameAlignment::Rigid);
        const auto matrix = pairwise_fitted_rmsd_view(view, 1 << 10);
        ASSERT_TRUE(series.has_value() && matrix.has_value());
        for (std::size_t f = 0; f < 4; ++f) {
            const auto general =
                geom::superpose_weighted_with_options(frames[f], frames[0], {}, ensemble_fit_options());
            ASSERT_TRUE(general.has_value());
            EXPECT_NEAR((*series)[f], general->rmsd, 1e-9 * (1 + general->rmsd)) << atoms << " " << f;
            EXPECT_NEAR(matrix->values[f], general->rmsd, 1e-9 * (1 + general->rmsd)) << atoms << " " << f;
        }
        EXPECT_GT((*series)[1], 0.01) << atoms;
    }
}

// Frames so thin that their spread cannot be told from their fit with the
// reference alone (a needle, and the reference itself one) are still fitted,
// by their whole scatter, to the general superposition's values.
TEST(EnsembleGeometry, ThinFramesAreFittedByTheirWholeScatter) {
    // A needle of 41 points along a line turned by `turn` about z, `width`
    // across, bent by `bend`.
    const auto needle = [](double width, double turn, double bend) {
        std::vector<Vec3f> points;
        for (int i = 0; i < 41; ++i) {
            const double t = i - 20.0;
            const double y = width * std::sin(1.3 * i), z = width * std::cos(0.7 * i) + bend * std::sin(0.2 * t);
            points.push_back({static_cast<float>(t * std::cos(turn) - y * std::sin(turn)),
                              static_cast<float>(t * std::sin(turn) + y * std::cos(turn)), static_cast<float>(z)});
        }
        return points;
    };
    for (const double reference_width : {5.0, 0.02}) {
        std::vector<std::vector<Vec3f>> frames = {needle(reference_width, 0.0, 0.0)};
        for (int f = 1; f < 9; ++f) frames.push_back(needle(f % 2 ? 0.02 : 3.0, 0.2 * f, 0.1 * f));
        const auto points = joined(frames);
        const auto view = *FrameView::create(points, frames.size(), frames[0].size());
        const auto series = rmsd_to_reference_view(view, 0, FrameAlignment::Rigid);
        const auto matrix = pairwise_fitted_rmsd_view(view, 1 << 12);
        ASSERT_TRUE(series.has_value() && matrix.has_value()) << reference_width;
        for (std::size_t f = 1; f < frames.size(); ++f) {
            const auto general =
                geom::superpose_weighted_with_options(frames[f], frames[0], {}, ensemble_fit_options());
            ASSERT_TRUE(general.has_value()) << reference_width << " " << f;
            EXPECT_GT(general->rmsd, 0.05) << reference_width << " " << f;
            EXPECT_NEAR((*series)[f], general->rmsd, 1e-7) << reference_width << " " << f;
            EXPECT_NEAR(matrix->values[f], general->rmsd, 1e-7) << reference_width << " " << f;
        }
    }
}

// A series fits its frames four at a time; each value must be the one the
// frame gets alone (a view of the reference and that frame) bit for bit,
// whatever its neighbours hold: frames far off, turned, identical to the
// reference, and failing ones, whose error the series reports.
TEST(EnsembleGeometry, FramesFittedFourAtATimeGiveEachFramesBits) {
    std::vector<Vec3f> base;
    for (int i = 0; i < 23; ++i) {
        const double t = i;
        base.push_back({static_cast<float>(6 * std::sin(1.1 * t)), static_cast<float>(4 * std::cos(0.6 * t)),
                        static_cast<float>(3 * std::sin(0.45 * t + 2))});
    }
    std::vector<std::vector<Vec3f>> frames = {base};
    for (int f = 1; f < 11; ++f) {
        auto frame = moved(base, 0.3 * f, {0.1f * f, -0.2f, f == 6 ? 3e4f : 0.05f});
        frame[f][f % 3] += 0.02f * f;
        frames.push_back(f == 9 ? base : frame);
    }
    const auto alone = [&](const std::vector<std::vector<Vec3f>>& all, std::size_t f) {
        const auto points = joined({all[0], all[f]});
        return rmsd_to_reference_view(*FrameView::create(points, 2, base.size()), 0, FrameAlignment::Rigid);
    };
    const auto points = joined(frames);
    const auto series = rmsd_to_reference_view(*FrameView::create(points, 11, base.size()), 0, FrameAlignment::Rigid);
    ASSERT_TRUE(series.has_value());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto one = alone(frames, f);
        ASSERT_TRUE(one.has_value()) << f;
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*series)[f]), std::bit_cast<std::uint64_t>((*one)[1])) << f;
    }
    EXPECT_GT((*series)[3], 0.01);
    // The pairwise matrix fits the later frames of each row four at a time
    // too: row i holds the series onto frame i.
    const auto view = *FrameView::create(points, 11, base.size());
    const auto matrix = pairwise_fitted_rmsd_view(view, 11 * 11 * 8);
    ASSERT_TRUE(matrix.has_value());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto onto = rmsd_to_reference_view(view, i, FrameAlignment::Rigid);
        ASSERT_TRUE(onto.has_value()) << i;
        for (std::size_t j = i + 1; j < frames.size(); ++j) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(matrix->values[i * 11 + j]),
                      std::bit_cast<std::uint64_t>((*onto)[j]))
                << i << " " << j;
        }
    }

    // Collinear frames: along (2, 1, 0), and along (1, 1, 1), whose scatter
    // has as much on each axis as a frame spread in space (the products of
    // two axes alone tell them apart); then a position that is not finite.
    for (const std::size_t bad : {2, 5, 8}) {
        for (const int kind : {0, 1, 2}) {
            auto broken = frames;
            for (std::size_t i = 0; i < base.size(); ++i) {
                const float t = 0.5f * static_cast<float>(i);
                if (kind == 0) broken[bad][i] = {t, 0.5f * t, 1.0f};
                if (kind == 1) broken[bad][i] = {t + 1.0f, t - 2.0f, t};
            }
            if (kind == 2) broken[bad][7][1] = kNaN;
            const auto all = joined(broken);
            const auto failed =
                rmsd_to_reference_view(*FrameView::create(all, 11, base.size()), 0, FrameAlignment::Rigid);
            ASSERT_FALSE(failed.has_value()) << bad;
            EXPECT_EQ(failed.error().kind, Kind::RigidFitUndefined) << bad;
            EXPECT_FALSE(alone(broken, bad).has_value()) << bad;
            const auto pairs = pairwise_fitted_rmsd_view(*FrameView::create(all, 11, base.size()), 11 * 11 * 8);
            ASSERT_FALSE(pairs.has_value()) << bad;
            EXPECT_EQ(pairs.error().kind, Kind::RigidFitUndefined) << bad;
        }
    }
}

// A series with enough atoms is shared out in blocks (of two frames when
// the frames are few for the workers, of four otherwise) between the
// calling thread and the workers kept together for it: each frame keeps
// the bits it has on one worker, a failing frame's error is the series'
// error, and a cancelled context gives none. A shorter series run right
// after one (whose workers are then still awake, so that it is mostly
// shared too) keeps its bits as well.
TEST(EnsembleGeometry, SharedSeriesGiveEachFramesBits) {
    const auto series_of = [](const std::vector<Vec3f>& points, std::size_t frames, std::size_t atoms,
                              const core::ExecutionContext& c) {
        return rmsd_to_reference_view(*FrameView::create(points, frames, atoms), 0, FrameAlignment::Rigid, c);
    };
    const auto frames_of = [](std::size_t frames, std::size_t atoms) {
        std::vector<std::vector<Vec3f>> all;
        for (std::size_t f = 0; f < frames; ++f) {
            std::vector<Vec3f> frame;
            for (std::size_t i = 0; i < atoms; ++i) {
                const double t = static_cast<double>(i) + 0.01 * static_cast<double>(f * (i % 7));
                frame.push_back({static_cast<float>(30 * std::sin(0.37 * t)),
                                 static_cast<float>(20 * std::cos(0.11 * t)),
                                 static_cast<float>(25 * std::sin(0.05 * t + 1))});
            }
            all.push_back(moved(frame, 0.1 * static_cast<double>(f), {0.5f, -0.25f, 1.0f}));
        }
        return joined(all);
    };
    const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t f = 0; f < a.size(); ++f) {
            if (std::bit_cast<std::uint64_t>(a[f]) != std::bit_cast<std::uint64_t>(b[f])) return false;
        }
        return true;
    };
    const auto one_worker = core::ExecutionContext::builder().workers(1).finish();
    constexpr std::size_t kShortFrames = 60, kShortAtoms = 500;
    const auto short_points = frames_of(kShortFrames, kShortAtoms);
    const auto short_one = series_of(short_points, kShortFrames, kShortAtoms, one_worker);
    ASSERT_TRUE(short_one.has_value());
    constexpr std::size_t kAtoms = 7000;
    for (const std::size_t frames : {11, 41}) {
        const auto points = frames_of(frames, kAtoms);
        const auto one = series_of(points, frames, kAtoms, one_worker);
        ASSERT_TRUE(one.has_value()) << frames;
        for (const std::size_t workers : {2, 3, 8}) {
            const auto context =
                core::ExecutionContext::builder().pool(core::SharedPool::with_workers(workers)).finish();
            const auto shared = series_of(points, frames, kAtoms, context);
            ASSERT_TRUE(shared.has_value()) << frames << " " << workers;
            EXPECT_TRUE(same_bits(*shared, *one)) << frames << " " << workers;
            for (int call = 0; call < 3; ++call) {
                const auto short_shared = series_of(short_points, kShortFrames, kShortAtoms, context);
                ASSERT_TRUE(short_shared.has_value()) << frames << " " << workers;
                EXPECT_TRUE(same_bits(*short_shared, *short_one)) << frames << " " << workers << " " << call;
            }
            auto broken = points;
            broken[(frames - 2) * kAtoms + 5][0] = kNaN;
            const auto failed = series_of(broken, frames, kAtoms, context);
            ASSERT_FALSE(failed.has_value()) << frames << " " << workers;
            EXPECT_EQ(failed.error().kind, Kind::RigidFitUndefined);
            core::CancellationToken token;
            token.cancel();
            const auto cancelled = series_of(points, frames, kAtoms,
                                             core::ExecutionContext::builder()
                                                 .pool(core::SharedPool::with_workers(workers))
                                                 .cancellation(token)
                                                 .finish());
            ASSERT_FALSE(cancelled.has_value()) << frames << " " << workers;
            EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
        }
    }
}

TEST(EnsembleGeometry, PairwiseFittedRmsdHonoursItsContext) {
    std::vector<std::vector<Vec3f>> frames;
    for (int f = 0; f < 40; ++f) frames.push_back(moved(shape(), 0.1 * f, {0.01f * f, 0, 0}));
    frames[7][3][2] += 0.5f;  // one frame of another shape, so rows differ
    const auto points = joined(frames);
    const auto view = *FrameView::create(points, 40, 4);
    const std::uint64_t bytes = 40 * 40 * 8;

    const auto serial = pairwise_fitted_rmsd_view(
        view, bytes, core::ExecutionContext::builder().pool(core::SharedPool::without_workers()).finish());
    const auto one = pairwise_fitted_rmsd_view(view, bytes, core::ExecutionContext::builder().workers(1).finish());
    const auto spread = pairwise_fitted_rmsd_view(view, bytes, core::ExecutionContext::builder().workers(4).finish());
    ASSERT_TRUE(serial.has_value());
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(spread.has_value());
    EXPECT_EQ(serial->values, one->values);
    EXPECT_EQ(serial->values, spread->values);
    EXPECT_EQ(serial->values, pairwise_fitted_rmsd_view(view, bytes)->values);
    EXPECT_GT(serial->values[7], 0.1);

    // A cancelled context is the cancellation, not a parameter error.
    core::CancellationToken token;
    token.cancel();
    const auto cancelled = core::ExecutionContext::builder().cancellation(token).finish();
    EXPECT_EQ(pairwise_fitted_rmsd_view(view, bytes, cancelled).error().kind, Kind::Cancelled);

    // The matrix is charged to the context's budget as well as to the limit.
    const auto small = core::MemoryBudget::create(bytes - 1);
    ASSERT_TRUE(small.has_value());
    const auto tight = core::ExecutionContext::builder().memory_budget(*small).scratch_bytes(1).finish();
    EXPECT_EQ(pairwise_fitted_rmsd_view(view, bytes, tight).error().kind, Kind::MemoryLimitExceeded);
}

TEST(EnsembleGeometry, ProcrustesMean) {
    const auto a = shape();
    const auto view_one = *FrameView::create(a, 1, 4);
    for (double tolerance :
         {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(generalized_procrustes_mean_source(view_one, 10, tolerance).error().kind, Kind::IterationControls)
            << tolerance;
    }
    EXPECT_EQ(generalized_procrustes_mean_source(view_one, 0, 1e-3).error().kind, Kind::IterationControls);

    const auto mean = generalized_procrustes_mean_source(view_one, 1, 1e-3);
    ASSERT_TRUE(mean.has_value());
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR((*mean)[i][axis], a[i][axis], 1e-6);
    }

    // Frames that differ by more than a rigid motion: one pass moves the mean.
    auto stretched = a;
    stretched[1][0] = 3.0f;
    const auto two = joined({a, stretched});
    const auto view_two = *FrameView::create(two, 2, 4);
    EXPECT_EQ(generalized_procrustes_mean_source(view_two, 1, 1e-6).error().message(),
              "the iterative mean did not converge");
    const auto converged = generalized_procrustes_mean_source(view_two, 100, 1e-6);
    ASSERT_TRUE(converged.has_value());
    // The mean lies between the two shapes.
    const double spread = std::hypot((*converged)[1][0] - (*converged)[0][0], (*converged)[1][1] - (*converged)[0][1],
                                     (*converged)[1][2] - (*converged)[0][2]);
    EXPECT_GT(spread, 1.6);
    EXPECT_LT(spread, 2.9);

    // Rigid copies of one shape converge on the first pass to that shape.
    const auto copies = joined({a, moved(a, 0.5, {1, 1, 1}), moved(a, -2.0, {0, 4, 0})});
    const auto rigid = generalized_procrustes_mean_source(*FrameView::create(copies, 3, 4), 1, 1e-4);
    ASSERT_TRUE(rigid.has_value());

    const std::vector<Vec3f> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(generalized_procrustes_mean_source(*FrameView::create(line, 1, 3), 5, 1e-3).error().kind,
              Kind::RigidFitUndefined);
    EXPECT_EQ(generalized_procrustes_mean_source(*FrameView::create({}, 0, 3), 5, 1e-3).error().kind,
              Kind::EmptyEnsemble);
}

}  // namespace
}  // namespace korvalin::traj
