#include <gtest/gtest.h>

#include <sys/mman.h>

#include "spatial/queries/knn.hpp"
#include "spatial/queries/knn_between.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using core::AtomSelection;
using testing::context_with;
using testing::cubic_box;
using testing::kInf;
using testing::kNaN;

TEST(KnnQuery, BothPathsAgree) {
  auto positions = testing::random_points(600, 0, 12, 17);
  positions[7] = {kNaN, 1, 1};
  positions[100] = positions[101];  // a tie at distance 0 from each other
  const PeriodicBox box = cubic_box(12);
  const auto queries = AtomSelection::range(50, 250);
  const auto targets = AtomSelection::range(0, 600);
  const auto ctx = context_with(4);
  for (const PeriodicBox* b : {static_cast<const PeriodicBox*>(nullptr), &box}) {
    for (const KnnOptions& options : {KnnOptions{}, KnnOptions{2.0f, true}, KnnOptions{0.5f, false}}) {
      auto brute = knn_within(positions, queries, targets, 6, options, false, b, ctx);
      auto kd = knn_within(positions, queries, targets, 6, options, true, b, ctx);
      ASSERT_TRUE(brute);
      ASSERT_TRUE(kd) << kd.error().message();
      EXPECT_EQ(*brute, *kd);
      EXPECT_EQ(brute->indices.size(), 200u * 6u);
    }
  }
  EXPECT_EQ(ctx.memory()->used(), 0u);
}

TEST(KnnQuery, OrderPaddingAndBounds) {
  // Three atoms at distance 1 from atom 0, one at 2.
  const std::vector<Position> positions{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 0}};
  const auto ctx = context_with(1);
  const auto q = AtomSelection::range(0, 1);
  const auto all = AtomSelection::all(5);
  for (bool kd : {false, true}) {
    // Ties go to the smaller index; the query finds itself first.
    auto two = *knn_within(positions, q, all, 3, {}, kd, nullptr, ctx);
    EXPECT_EQ(two.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(two.distances, (std::vector<float>{0, 1, 1}));
    auto excluded = *knn_within(positions, q, all, 2, {std::nullopt, true}, kd, nullptr, ctx);
    EXPECT_EQ(excluded.indices, (std::vector<std::uint32_t>{1, 2}));
    // Fewer qualifying targets than slots: padded.
    auto near = *knn_within(positions, q, all, 6, {1.0f, true}, kd, nullptr, ctx);
    EXPECT_EQ(near.indices, (std::vector<std::uint32_t>{1, 2, 3, kNoNeighbor, kNoNeighbor, kNoNeighbor}));
    EXPECT_EQ(near.distances[5], kInf);
    // max_distance 0: only the exact position.
    EXPECT_EQ(knn_within(positions, q, all, 2, {0.0f, false}, kd, nullptr, ctx)->indices,
              (std::vector<std::uint32_t>{0, kNoNeighbor}));
    for (float bad : {-1.0f, kNaN}) {
      EXPECT_EQ(knn_within(positions, q, all, 2, {bad, false}, kd, nullptr, ctx).error(),
                SpatialError::invalid_cutoff());
    }
    auto none = *knn_within(positions, q, all, 0, {}, kd, nullptr, ctx);
    EXPECT_TRUE(none.indices.empty());
    EXPECT_EQ(none.k, 0u);
  }
}

TEST(KnnQuery, BruteForceChargesItsSlots) {
  const auto positions = testing::random_points(100, 0, 5, 3);
  const auto all = AtomSelection::all(100);
  // 100 queries x 4 slots x 8 bytes, beside the 400 bytes of the list.
  auto refused = knn_within(positions, all, all, 4, {}, false, nullptr, context_with(1, 400 + 3199));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(3200, 3199)));
  EXPECT_TRUE(knn_within(positions, all, all, 4, {}, false, nullptr, context_with(1, 400 + 3200)));
  // Beyond 2^61 - 1 slots: NumericRange before anything is allocated.
  EXPECT_EQ(knn_within(positions, all, all, std::uint64_t{1} << 60, {}, false, nullptr, context_with(1)).error(),
            SpatialError::numeric_range());
  // Slots that fit the count but not the memory: refused by the budget, not an abort.
  EXPECT_EQ(knn_within(positions, all, all, std::uint64_t{1} << 54, {}, false, nullptr, context_with(1)).error().kind,
            SpatialError::Kind::MemoryBudgetExceeded);
}

TEST(KnnQuery, BetweenTwoArrays) {
  const std::vector<Position> targets{{0, 0, 0}, {5, 0, 0}};
  const std::vector<Position> queries{{4, 0, 0}, {0, 0, 0}};
  const auto ctx = context_with(1);
  for (bool kd : {false, true}) {
    auto found = *knn_between(targets, queries, 1, {std::nullopt, true}, kd, nullptr, ctx);
    EXPECT_EQ(found.indices, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(found.distances, (std::vector<float>{1, 0}));
    auto empty_targets = *knn_between({}, queries, 2, {}, kd, nullptr, ctx);
    EXPECT_EQ(empty_targets.indices, std::vector<std::uint32_t>(4, kNoNeighbor));
    EXPECT_TRUE(knn_between(targets, {}, 2, {}, kd, nullptr, ctx)->indices.empty());
  }
  // 2^32 points together: no index for the last one. The span only names
  // reserved, inaccessible address space; nothing is read.
  const std::size_t count = (std::size_t{1} << 32) - 1;
  void* space = mmap(nullptr, count * sizeof(Position), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(space, MAP_FAILED);
  const Positions many(static_cast<const Position*>(space), count);
  EXPECT_EQ(knn_between(many, Positions(queries).first(1), 1, {}, false, nullptr, ctx).error(),
            SpatialError::atom_out_of_bounds(0xFFFFFFFFu));
  EXPECT_EQ(knn_between(Positions(queries).first(1), many, 1, {}, true, nullptr, ctx).error(),
            SpatialError::atom_out_of_bounds(0xFFFFFFFFu));
  munmap(space, count * sizeof(Position));
}

}  // namespace
}  // namespace korvalin::spatial
