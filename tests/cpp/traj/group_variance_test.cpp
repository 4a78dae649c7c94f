/*
 * Checks per-axis coordinate variance for groups of atoms, first through the step that handles one
 * group and then through the view that handles a list of groups. Coordinates lie frame after
 * frame, which frames_of arranges from data written atom by atom. The second test pins the order
 * of validation, from frame dimensions through coordinates to groups. Values are compared exactly
 * where the inputs are small integers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "traj/analysis/group_variance_step.hpp"
#include "traj/ensembles/group_variance.hpp"

namespace korvalin::traj {
namespace {

using Groups = std::vector<std::vector<std::uint64_t>>;

// Atoms over frames: atoms[a][f] is atom a in frame f.
std::vector<Vec3f> frames_of(const std::vector<std::vector<Vec3f>>& atoms) {
    // Output is frame-major: with 3 atoms, atom 2 of frame 1 lands at 1 * 3 + 2 = 5. There must be
    // at least one atom, and each needs as many frames as the first, whose length drives the loop.
    std::vector<Vec3f> out;
    for (std::size_t f = 0; f < atoms[0].size(); ++f) {
        for (const auto& atom : atoms) out.push_back(atom[f]);
    }
    return out;
}

TEST(GroupVariance, Cases) {
    // Atom 0 moves from x = 0 to x = 2 and back; atom 1 stays; atom 2 has
    // axis variances 1, 1 and 2.
    const std::vector<Vec3f> points = frames_of({
        {{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {2, 0, 0}},
        {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}},
        {{-1, 1, -2}, {1, -1, 0}, {-1, 1, 0}, {1, -1, 2}},
    });
    const auto view = FrameView::create(points, 4, 3);
    ASSERT_TRUE(view.has_value());
    struct Case {
        const char* name;
        std::vector<std::uint64_t> group;
        std::array<double, 3> variance;
        double rms;
    };
    // The variance divides by the number of frames and averages over the listed atoms. Atom 0
    // deviates by 1 from its mean in each of 4 frames, giving 4 / 4 = 1; a still atom halves that
    // to 0.5. A repeated atom counts each time, so {0, 0, 1} gives 2 / 3. The fluctuation is the
    // root of the axis sum: sqrt(1 + 1 + 2) = 2.
    const std::vector<Case> cases = {
        {"one moving atom", {0}, {1, 0, 0}, 1},
        {"with a still atom", {0, 1}, {0.5, 0, 0}, std::sqrt(0.5)},
        {"the moving atom twice and the still one", {0, 0, 1}, {4.0 / 6.0, 0, 0}, std::sqrt(4.0 / 6.0)},
        {"listed twice equals once", {0, 0}, {1, 0, 0}, 1},
        {"axis variances 1, 1 and 2", {2}, {1, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        auto record = group_coordinate_variance_step(*view, c.group);
        ASSERT_TRUE(record.has_value()) << c.name;
        EXPECT_EQ(record->variance_by_axis, c.variance) << c.name;
        EXPECT_EQ(record->rms_fluctuation, c.rms) << c.name;
        // The group is returned as it was passed, with repeats kept.
        EXPECT_EQ(record->atoms, c.group) << c.name;
    }
    // The first three points are frame 0. One frame is valid input and has zero variance, since
    // the divisor is 1 and not frames minus one.
    const auto one_frame = FrameView::create(std::span(points).first(3), 1, 3);
    auto still = group_coordinate_variance_step(*one_frame, std::vector<std::uint64_t>{0, 2});
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->variance_by_axis, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(still->rms_fluctuation, 0.0);
}

TEST(GroupVariance, ViewKeepsGroupOrderAndValidatesFirst) {
    std::vector<Vec3f> points(2 * 10);
    // Atom a sits at x = a in frame 0 and a + 10 in frame 1, so it lies 5 either side of its mean
    // and has variance 25.
    for (std::size_t k = 0; k < points.size(); ++k) points[k] = {static_cast<float>(k), 0, 0};
    const auto view = FrameView::create(points, 2, 10);
    ASSERT_TRUE(view.has_value());
    auto records = group_coordinate_variance_view(*view, Groups{{5, 2, 9}, {1}});
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].atoms, (std::vector<std::uint64_t>{5, 2, 9}));
    EXPECT_EQ((*records)[1].atoms, (std::vector<std::uint64_t>{1}));
    EXPECT_NEAR((*records)[0].variance_by_axis[0], 25.0, 1e-12);  // each atom moves by 10

    const EnsembleStatisticsError frames{EnsembleStatisticsError::Kind::InvalidFrames};
    const EnsembleStatisticsError groups{EnsembleStatisticsError::Kind::InvalidGroups};
    // Three ways to be invalid: no groups, an empty group after a good one, and index 10 where 0
    // to 9 are allowed.
    EXPECT_EQ(group_coordinate_variance_view(*view, Groups{}).error(), groups);
    EXPECT_EQ(group_coordinate_variance_view(*view, Groups{{1}, {}}).error(), groups);
    EXPECT_EQ(group_coordinate_variance_view(*view, Groups{{1}, {10}}).error(), groups);
    std::vector<Vec3f> with_nan = points;
    // Entry 13 is atom 3 of frame 1, which the group does not name.
    with_nan[13][1] = std::numeric_limits<float>::quiet_NaN();
    // A bad coordinate is found before a bad group.
    EXPECT_EQ(group_coordinate_variance_view(*FrameView::create(with_nan, 2, 10), Groups{{10}}).error(), frames);
    // A view of zero frames can be created; it is the variance call that refuses it.
    EXPECT_EQ(group_coordinate_variance_view(*FrameView::create({}, 0, 10), Groups{{1}}).error(), frames);
    EXPECT_EQ(frames.message(), "frames must form a non-empty finite rectangular coordinate ensemble");
    EXPECT_EQ(groups.to_diagnostic().code, core::Code::error(5101));

    EXPECT_EQ(FrameView::create(points, 3, 10).error().message(), "coordinate count does not match frame dimensions");
    // 2^40 * 2^40 = 2^80 does not fit in 64 bits. The overflow must be detected before the product
    // is compared with the 20 points, or the mismatch message would appear instead.
    const auto overflow = FrameView::create(points, std::uint64_t{1} << 40, std::uint64_t{1} << 40);
    EXPECT_EQ(overflow.error().message(), "frame dimensions overflow addressable coordinates");
    EXPECT_EQ(overflow.error().code(), 1903);
}

}  // namespace
}  // namespace korvalin::traj
