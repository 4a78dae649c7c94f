/*
 * Checks block averages of a series, mean squared displacement by lag, and Hausdorff and Fréchet
 * distances between paths, on inputs small enough to work out by hand. Most results are compared
 * exactly, since the inputs lead to exactly representable values. Coordinates go in as flat arrays
 * wrapped in a FrameView, frame after frame, which the views read with the given frame and atom
 * counts. Accepted input sits next to the refusals that mark its limits, with their messages,
 * kinds and codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "traj/ensembles/ensemble_statistics.hpp"
#include "traj/ensembles/msd.hpp"
#include "traj/ensembles/path_similarity.hpp"

namespace korvalin::traj {
namespace {

constexpr float kStatisticsNaN = std::numeric_limits<float>::quiet_NaN();

TEST(BlockConvergence, BlocksAndRemainders) {
    const std::vector<double> values = {1, 2, 3, 4, 5};
    const auto blocks = block_convergence(values, 2, RemainderPolicy::Include);
    ASSERT_TRUE(blocks.has_value());
    // Each block lists its start, its exclusive end, its own mean and the mean of everything up to
    // its end. The second covers 3 and 4, so its mean is 3.5 and the running mean (1 + 2 + 3 + 4)
    // / 4 = 2.5; the leftover 5 forms a short block.
    EXPECT_EQ(*blocks, (std::vector<ConvergenceBlock>{{0, 2, 1.5, 1.5}, {2, 4, 3.5, 2.5}, {4, 5, 5, 3}}));
    const auto rejected = block_convergence(values, 2, RemainderPolicy::Reject);
    EXPECT_EQ(rejected.error().message(), "observation count is not a multiple of the requested block size");
    EXPECT_EQ(rejected.error().to_diagnostic().code, core::Code::error(5101));
    // A block size beyond the series leaves one short block under Include. Under Reject the same
    // call is refused, while a size equal to the series length passes.
    EXPECT_EQ(*block_convergence(values, 9, RemainderPolicy::Include), (std::vector<ConvergenceBlock>{{0, 5, 3, 3}}));
    EXPECT_FALSE(block_convergence(values, 9, RemainderPolicy::Reject).has_value());
    EXPECT_EQ(block_convergence(values, 5, RemainderPolicy::Reject)->size(), 1u);
    // A NaN, an empty series and a zero block size all give this one error, compared as a whole
    // value.
    const EnsembleStatisticsError invalid{EnsembleStatisticsError::Kind::InvalidValues};
    EXPECT_EQ(block_convergence(std::vector<double>{1, std::nan("")}, 1, RemainderPolicy::Include).error(), invalid);
    EXPECT_EQ(block_convergence(std::vector<double>{}, 1, RemainderPolicy::Include).error(), invalid);
    EXPECT_EQ(block_convergence(values, 0, RemainderPolicy::Include).error(), invalid);

    EXPECT_EQ(*parse_remainder_policy("reject"), RemainderPolicy::Reject);
    EXPECT_EQ(parse_remainder_policy("Include").error().message(),
              "\"Include\" is not a remainder policy; the choices are include and reject");
}

TEST(MeanSquaredDisplacement, ByLag) {
    const std::vector<Vec3f> walk = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const auto view = *FrameView::create(walk, 3, 1);
    const auto rows = mean_squared_displacement_view(view, {}, 2);
    ASSERT_TRUE(rows.has_value());
    // Rows are lag, number of samples and mean. The atom moves one unit per frame: lag 1 has two
    // frame pairs of squared distance 1, lag 2 has one pair of 4.
    EXPECT_EQ(*rows, (std::vector<MeanSquaredDisplacement>{{0, 3, 0}, {1, 2, 1}, {2, 1, 4}}));
    // With three frames no two are 3 apart, so the largest usable lag is 2.
    EXPECT_EQ(mean_squared_displacement_view(view, {}, 3).error().message(),
              "maximum lag must be smaller than the frame count");

    // Two atoms, the second still; selections count repeats.
    const std::vector<Vec3f> pair = {{0, 0, 0}, {5, 5, 5}, {0, 3, 0}, {5, 5, 5}};
    const auto two = *FrameView::create(pair, 2, 2);
    // One atom moves 3 and the other stays, so (9 + 0) / 2 = 4.5 over two samples.
    EXPECT_EQ(mean_squared_displacement_view(two, {}, 1)->back(), (MeanSquaredDisplacement{1, 2, 4.5}));
    const std::vector<std::uint64_t> twice = {0, 0, 1};
    // Atom 0 is weighted twice: (9 + 9 + 0) / 3 = 6 over three samples.
    EXPECT_EQ(mean_squared_displacement_view(two, twice, 1)->back(), (MeanSquaredDisplacement{1, 3, 6}));
    // No selection is every atom; an empty one selects none and is refused.
    const auto none = mean_squared_displacement_view(two, std::span<const std::uint64_t>{}, 1);
    EXPECT_EQ(none.error().kind, MsdError::Kind::NoAtomsSelected);
    EXPECT_EQ(none.error().to_diagnostic().code, core::Code::error(5103));
}

TEST(MeanSquaredDisplacement, ValidatesEverythingFirst) {
    std::vector<Vec3f> points(5 * 4, Vec3f{1, 2, 3});
    const std::vector<std::uint64_t> nine = {9};
    const auto out_of_range = mean_squared_displacement_view(*FrameView::create(points, 4, 5), nine, 1);
    EXPECT_EQ(out_of_range.error().message(), "selected atom 9 is outside the frames");
    EXPECT_EQ(out_of_range.error().to_diagnostic().code, core::Code::error(6009));
    points[3 * 5 + 4][2] = kStatisticsNaN;  // frame 3, an atom that is not selected
    // The selection is still out of range, yet the coordinate error is reported: finiteness is
    // checked over all frames and atoms before the selection.
    const auto non_finite = mean_squared_displacement_view(*FrameView::create(points, 4, 5), nine, 1);
    EXPECT_EQ(non_finite.error().message(), "coordinates must be finite");
    EXPECT_EQ(non_finite.error().kind, MsdError::Kind::NonFiniteCoordinates);
    // A view of zero frames can be created, so the computation itself has to refuse it.
    const auto empty = mean_squared_displacement_view(*FrameView::create({}, 0, 5), {}, 0);
    EXPECT_EQ(empty.error().to_diagnostic().code, core::Code::error(5103));
}

TEST(PathSimilarity, HausdorffAndFrechet) {
    const std::vector<Vec3f> a = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<Vec3f> b = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
    std::vector<Vec3f> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    std::vector<Vec3f> ba = b;
    ba.insert(ba.end(), a.begin(), a.end());
    // The two paths visit the same two frames in opposite order; b is a raised by 2, so their RMSD
    // is 2.
    const auto p = *FrameView::create(ab, 2, 3);
    const auto q = *FrameView::create(ba, 2, 3);
    // The limit of 32 bytes is the 2 x 2 matrix of doubles between the frames.
    const auto itself = path_similarity_view(p, p, PathFrameMetric::CartesianRmsd, 32);
    EXPECT_EQ(*itself, (PathSimilarity{0, 0}));
    const auto swapped = path_similarity_view(p, q, PathFrameMetric::CartesianRmsd, 32);
    // Hausdorff is 0 because every frame has an exact match somewhere in the other path. Fréchet
    // respects order and must pair the first frames, which are 2 apart.
    EXPECT_EQ(*swapped, (PathSimilarity{0, 2}));
    // After a fit the two frames coincide.
    const auto fitted = path_similarity_view(p, q, PathFrameMetric::FittedRmsd, 32);
    EXPECT_NEAR(fitted->discrete_frechet_distance, 0.0, 1e-6);

    // A longer second path: the coupling has to walk every frame of it.
    std::vector<Vec3f> steps;
    for (float z : {0.0f, 1.0f, 2.0f, 1.0f}) {
        for (const Vec3f& point : a) steps.push_back({point[0], point[1], z});
    }
    const auto four = *FrameView::create(steps, 4, 3);
    // Two frames against four need 2 * 4 * 8 = 64 bytes, so 63 is one byte short.
    EXPECT_EQ(path_similarity_view(p, four, PathFrameMetric::CartesianRmsd, 63).error().message(),
              "path distance matrix exceeds the requested memory limit");
    const auto walked = path_similarity_view(p, four, PathFrameMetric::CartesianRmsd, 64);
    ASSERT_TRUE(walked.has_value());
    // The frames at height 1 lie 1 away from the nearest frame of p, at height 0 or 2; the others
    // match exactly.
    EXPECT_EQ(walked->hausdorff_distance, 1.0);
    // Pairing heights 0-0, 0-1, 2-2 and 2-1 never exceeds 1, and the final pair, 2 with 1, rules
    // out anything smaller.
    EXPECT_EQ(walked->discrete_frechet_distance, 1.0);
}

TEST(PathSimilarity, Refusals) {
    // Points on one line leave the rotation about that line undetermined, so a fit is refused
    // while the unfitted metric still works.
    const std::vector<Vec3f> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const auto straight = *FrameView::create(line, 1, 3);
    EXPECT_EQ(path_similarity_view(straight, straight, PathFrameMetric::FittedRmsd, 16).error().message(),
              "a requested rigid frame fit is degenerate");
    EXPECT_TRUE(path_similarity_view(straight, straight, PathFrameMetric::CartesianRmsd, 16).has_value());
    // Paths may differ in frame count but not in atom count.
    const auto other_count = *FrameView::create(std::span(line).first(2), 1, 2);
    EXPECT_EQ(path_similarity_view(straight, other_count, PathFrameMetric::CartesianRmsd, 16).error().code(), 5102);
    auto with_nan = line;
    with_nan[1][0] = kStatisticsNaN;
    EXPECT_EQ(path_similarity_view(straight, *FrameView::create(with_nan, 1, 3), PathFrameMetric::CartesianRmsd, 16)
                  .error()
                  .kind,
              PathSimilarityError::Kind::InvalidPaths);
    // Underscore and hyphen spellings both parse; letter case is not folded, as the upper-case
    // name below shows.
    EXPECT_EQ(*parse_path_frame_metric("fitted_rmsd"), PathFrameMetric::FittedRmsd);
    EXPECT_EQ(*parse_path_frame_metric("fitted-rmsd"), PathFrameMetric::FittedRmsd);
    EXPECT_EQ(*parse_path_frame_metric("cartesian-rmsd"), PathFrameMetric::CartesianRmsd);
    const auto upper = parse_path_frame_metric("FITTED_RMSD");
    EXPECT_EQ(upper.error().to_diagnostic().code, core::Code::error(5101));
    EXPECT_EQ(upper.error().message(),
              "\"FITTED_RMSD\" is not a path frame metric; the choices are cartesian_rmsd and fitted_rmsd");
}

}  // namespace
}  // namespace korvalin::traj
