/*
 * Checks a block of 3D positions stored in aligned lanes of sixteen, and the interpolation between
 * two sets of positions. Blocks filled by push, append or append_staged with the same points must
 * end up with equal positions and equal lanes, unused slots included. Copies of a block share
 * lanes until one of them is written, so several tests hold a snapshot and check that later writes
 * leave it alone. make_unique_in makes that separating copy under the memory budget of an
 * ExecutionContext and can fail without changing the block.
 */
#include "core/coords/coordinate_block.hpp"
#include "core/coords/coordinate_sample.hpp"

#include <gtest/gtest.h>

#include "core/execution/context.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>
#include <limits>

namespace korvalin::core {
namespace {

TEST(CoordinateBlock, PushFillsLanesOfSixteen) {
    CoordinateBlock block;
    // One point more than a lane holds: the point for i = 16 goes to slot 0 of the second lane.
    for (int i = 0; i < 17; ++i) block.push({float(i), float(i) + 0.5f, -float(i)});
    EXPECT_EQ(block.len(), 17u);
    ASSERT_EQ(block.lane_count(), 2u);
    const CoordLane& second = block.lanes()[1];
    EXPECT_EQ(second.xyz[0], 16.0f);
    EXPECT_EQ(second.xyz[1], 16.5f);
    EXPECT_EQ(second.xyz[2], -16.0f);
    // Slots not yet used must be zero. The tests below rely on this when they compare whole lanes.
    for (std::size_t k = 3; k < second.xyz.size(); ++k) EXPECT_EQ(second.xyz[k], 0.0f) << k;
    auto positions = block.positions();
    ASSERT_EQ(positions.size(), 17u);
    EXPECT_EQ(positions[5], (Vec3f{5.0f, 5.5f, -5.0f}));
    // The lanes must start on a 64-byte boundary, which is stricter than the alignment a float
    // needs.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.lanes().data()) % 64, 0u);
}

TEST(CoordinateBlock, AppendMatchesPushingOneByOne) {
    // Runs that start and end inside a lane, and one that spans several, into
    // a block whose lanes another block still shares.
    std::vector<Vec3f> points;
    // Multiples of 0.25 this small are exact in a float, so positions can be compared for
    // equality.
    for (int i = 0; i < 50; ++i) points.push_back({float(i), -float(i), 0.25f * float(i)});
    CoordinateBlock pushed;
    for (const Vec3f& p : points) pushed.push(p);
    CoordinateBlock appended;
    appended.append(std::span(points).first(5));
    // Taken while the first lane is only partly filled, so the next append adds points to a lane
    // that two blocks hold.
    const CoordinateBlock snapshot = appended;
    // 40 points from slot 5 on: 11 finish the first lane, 16 fill the second and 13 start the
    // third. The last 5 points then finish the third lane with 3 and put 2 in a fourth.
    appended.append(std::span(points).subspan(5, 40));
    appended.append(std::span(points).subspan(45));
    appended.append({});
    EXPECT_EQ(appended.len(), 50u);
    EXPECT_TRUE(std::ranges::equal(appended.positions(), pushed.positions()));
    EXPECT_TRUE(std::ranges::equal(appended.lanes(), pushed.lanes()));
    EXPECT_EQ(snapshot.len(), 5u);
    EXPECT_TRUE(std::ranges::equal(snapshot.positions(), std::span(points).first(5)));
}

// Staged runs give the block append gives: the same positions, lanes whose
// free slots are clear (the staged ones hold garbage), the same lane
// capacity as it grows, and a shared snapshot left as it was.
TEST(CoordinateBlock, AppendStagedMatchesAppend) {
    std::vector<Vec3f> points;
    for (int i = 0; i < 90; ++i) points.push_back({float(i), -float(i), 0.5f * float(i)});
    for (const bool reserved : {false, true}) {
        CoordinateBlock appended = reserved ? CoordinateBlock::with_capacity(90) : CoordinateBlock();
        CoordinateBlock staged = reserved ? CoordinateBlock::with_capacity(90) : CoordinateBlock();
        CoordinateBlock snapshot;
        CoordinateBlock appended_snapshot;
        std::size_t at = 0;
        // The runs add up to the 90 points. They start at slots 0, 3, 0, 1, 9, 9 and 9 of a lane,
        // and include one that exactly completes a lane (3 + 13) and an empty one.
        for (const std::size_t run : {3u, 13u, 1u, 40u, 16u, 0u, 17u}) {
            // The slot in which the block's next point belongs. The staged run has to begin at the
            // same slot of its first lane.
            const std::uint32_t lead = staged.len() % CoordLane::kSlots;
            // The lead and the remainder of run / 16 are at most 15 each, so two lanes beyond the
            // whole ones are always enough.
            std::vector<CoordLane> lanes(run / CoordLane::kSlots + 2);
            // A NaN copied into a free slot would differ from the zero in the appended block, so
            // the lane comparison below would notice it.
            for (CoordLane& lane : lanes) std::ranges::fill(lane.xyz, std::numeric_limits<float>::quiet_NaN());
            std::ranges::copy(std::span(points).subspan(at, run),
                              reinterpret_cast<Vec3f*>(lanes.data()->xyz.data()) + lead);
            staged.append_staged(lanes, run);
            appended.append(std::span(points).subspan(at, run));
            at += run;
            // Both blocks get a snapshot, so both grow from shared lanes at the next run and their
            // capacities remain comparable.
            if (at == 3) {
                snapshot = staged;
                appended_snapshot = appended;
            }
            ASSERT_EQ(staged.len(), at);
            EXPECT_TRUE(std::ranges::equal(staged.lanes(), appended.lanes())) << at;
            EXPECT_EQ(staged.lane_capacity(), appended.lane_capacity()) << at;
        }
        EXPECT_TRUE(std::ranges::equal(staged.positions(), std::span(points)));
        EXPECT_EQ(snapshot.len(), 3u);
        EXPECT_TRUE(std::ranges::equal(snapshot.positions(), std::span(points).first(3)));
    }
}

TEST(CoordinateBlock, WithCapacityReservesWholeLanes) {
    // 17 points round up to two lanes, while 112 is exactly 7 × 16 and needs no spare lane.
    // Reserved lanes do not count in lane_count until points are stored.
    auto block = CoordinateBlock::with_capacity(17);
    EXPECT_EQ(block.len(), 0u);
    EXPECT_EQ(block.lane_count(), 0u);
    EXPECT_EQ(block.lane_capacity(), 2u);
    EXPECT_TRUE(CoordinateBlock::with_capacity(0).positions().empty());
    EXPECT_EQ(CoordinateBlock::with_capacity(112).lane_capacity(), 7u);
}

TEST(CoordinateBlock, CopiesShareLanesUntilWritten) {
    CoordinateBlock block;
    for (int i = 0; i < 20; ++i) block.push({1, 2, 3});
    CoordinateBlock copy = block;
    EXPECT_TRUE(copy.shares_lanes_with(block));
    EXPECT_EQ(copy.positions().data(), block.positions().data());
    // Asking for writable positions already separates the copy from the block, before the
    // assignment takes place.
    copy.mutable_positions()[0] = {9, 9, 9};
    EXPECT_FALSE(copy.shares_lanes_with(block));
    EXPECT_EQ(block.positions()[0], (Vec3f{1, 2, 3}));
    EXPECT_EQ(copy.positions()[0], (Vec3f{9, 9, 9}));
    // A block nobody else holds is written in place.
    const Vec3f* before = copy.positions().data();
    copy.mutable_positions()[1] = {8, 8, 8};
    EXPECT_EQ(copy.positions().data(), before);
}

// Scratch is set to zero bytes so that used() can be compared with exact byte counts in the tests
// below.
ExecutionContext context_with_budget(std::uint64_t bytes) {
    return ExecutionContext::builder().memory_budget(*MemoryBudget::create(bytes)).scratch_bytes(0).finish();
}

TEST(CoordinateBlock, MakeUniqueInChargesTheLaneCapacity) {
    auto block = CoordinateBlock::with_capacity(7 * 16);
    for (int i = 0; i < 100; ++i) block.push({float(i), 0, 0});
    ASSERT_EQ(block.lane_capacity(), 7u);

    // Nobody else holds the lanes: nothing is copied or charged.
    ExecutionContext context = context_with_budget(1 << 20);
    const CoordLane* before = block.lanes().data();
    ASSERT_TRUE(block.make_unique_in(context).has_value());
    EXPECT_EQ(block.lanes().data(), before);
    EXPECT_EQ(context.memory()->used(), 0u);
    EXPECT_EQ(block.reservation(), nullptr);

    // Shared: the copy reserves 7 × 192 bytes and keeps them while it lives.
    CoordinateBlock copy = block;
    ASSERT_TRUE(copy.make_unique_in(context).has_value());
    EXPECT_FALSE(copy.shares_lanes_with(block));
    // A lane takes 16 slots × 3 floats × 4 bytes = 192 bytes.
    EXPECT_EQ(context.memory()->used(), 1344u);
    ASSERT_NE(copy.reservation(), nullptr);
    EXPECT_EQ(copy.reservation()->bytes(), 1344u);
    EXPECT_EQ(copy.positions()[99], (Vec3f{99, 0, 0}));
    EXPECT_EQ(copy.lane_capacity(), 7u);
    // A plain copy-on-write of the charged lanes is not charged and leaves the
    // reservation with the block that keeps the original lanes.
    CoordinateBlock third = copy;
    third.mutable_positions()[0] = {5, 5, 5};
    EXPECT_EQ(third.reservation(), nullptr);
    EXPECT_EQ(copy.reservation()->bytes(), 1344u);
    EXPECT_EQ(context.memory()->used(), 1344u);
    // This drops the last holder of the charged lanes, and their reservation goes with them. The
    // third block lives on with its own, uncharged lanes.
    copy = CoordinateBlock();
    EXPECT_EQ(context.memory()->used(), 0u);
}

TEST(CoordinateBlock, MakeUniqueInFailsOverBudget) {
    auto block = CoordinateBlock::with_capacity(7 * 16);
    for (int i = 0; i < 112; ++i) block.push({1, 1, 1});
    CoordinateBlock copy = block;
    ExecutionContext context = context_with_budget(1000);
    // The held reservation leaves 900 of the 1000 bytes, less than the 1344 that the seven lanes
    // need. The error reports both the amount asked for and the amount left.
    auto held = context.try_reserve(100);
    ASSERT_TRUE(held.has_value());
    auto result = copy.make_unique_in(context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), MemoryBudgetError::exceeded(1344, 900));
    // Failure changes nothing: the lanes are still shared and only the 100 bytes reserved earlier
    // are in use.
    EXPECT_TRUE(copy.shares_lanes_with(block));
    EXPECT_EQ(context.memory()->used(), 100u);
}

TEST(CoordinateSample, InterpolatesFiniteSlots) {
    std::vector<Vec3f> a{{0, 0, 0}, {1, 1, 1}};
    std::vector<Vec3f> b{{2, 4, 6}, {1, std::numeric_limits<float>::quiet_NaN(), 1}};
    // Halfway between the two sets, so slot 0 is the mean of (0, 0, 0) and (2, 4, 6).
    CoordinateSample sample{a, b, 0.5f};
    EXPECT_EQ(sample.position(0), (Vec3f{1, 2, 3}));
    // One coordinate that is not finite in either set removes the whole position. An index past
    // the end also gives nothing.
    EXPECT_EQ(sample.position(1), std::nullopt);
    EXPECT_EQ(sample.position(2), std::nullopt);
    // A negative zero counts as the start of the interval, not as a fraction below it.
    sample.fraction = -0.0f;
    EXPECT_EQ(sample.position(0), (Vec3f{0, 0, 0}));
    sample.fraction = 1.0f;
    EXPECT_EQ(sample.position(0), (Vec3f{2, 4, 6}));
    std::vector<Vec3f> inf{{std::numeric_limits<float>::infinity(), 0, 0}};
    // Equal infinite ends give no position either, even at fraction 0.
    EXPECT_EQ((CoordinateSample{inf, inf, 0.0f}).position(0), std::nullopt);
}

}  // namespace
}  // namespace korvalin::core
