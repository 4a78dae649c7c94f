#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/model/distance.hpp"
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

// The points hold a NaN atom, which both paths must skip when asked.
constexpr NonFiniteAtoms kSkip = NonFiniteAtoms::Skip;

TEST(KnnQuery, BothPathsAgree) {
    auto positions = testing::random_points(600, 0, 12, 17);
    positions[7] = {kNaN, 1, 1};
    positions[100] = positions[101];  // a tie at distance 0 from each other
    const PeriodicBox box = cubic_box(12);
    const auto queries = AtomSelection::range(50, 250);
    const auto targets = AtomSelection::range(0, 600);
    const auto ctx = context_with(4);
    for (const PeriodicBox* b : {static_cast<const PeriodicBox*>(nullptr), &box}) {
        for (const KnnOptions& options :
             {KnnOptions{std::nullopt, false, kSkip}, KnnOptions{2.0f, true, kSkip}, KnnOptions{0.5f, false, kSkip}}) {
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

// Enough queries to be searched in leaf order, each starting from the bound
// its predecessor leaves: on a lattice (ties everywhere) with repeated
// points, in a shuffled order with repeats, for the insertion buffer of small
// k and the heap of large k.
TEST(KnnQuery, LargeQueryListsMatchBruteForceWithTiesAndRepeats) {
    std::vector<Position> positions;
    for (int x = 0; x < 14; ++x) {
        for (int y = 0; y < 14; ++y) {
            for (int z = 0; z < 14; ++z) positions.push_back({float(x), float(y), float(z)});
        }
    }
    for (std::size_t i = 0; i < 60; ++i) positions.push_back(positions[i * 37]);
    positions[5] = {kNaN, 0, 0};
    const auto n = static_cast<std::uint32_t>(positions.size());
    std::vector<std::uint32_t> queries;
    for (std::uint32_t i = 0; i < 2200; ++i) queries.push_back((i * 7919u) % n);
    const auto all = AtomSelection::all(n);
    const PeriodicBox box = cubic_box(14);
    const auto ctx = context_with(3);
    for (const PeriodicBox* b : {static_cast<const PeriodicBox*>(nullptr), &box}) {
        auto tree = KdTree::build_in(positions, std::vector<std::uint32_t>(queries.begin(), queries.begin() + 1500), b,
                                     kKnnImageLimit, ctx);
        ASSERT_TRUE(tree);
        // The tree indexes a subset with repeats: the plain search finds every
        // entry, the periodic one each atom once.
        std::vector<std::uint32_t> targets(queries.begin(), queries.begin() + 1500);
        if (b) {
            std::sort(targets.begin(), targets.end());
            targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        }
        for (const KnnOptions& options : {KnnOptions{}, KnnOptions{std::nullopt, true}, KnnOptions{1.5f, true}}) {
            // Brute force for every query over the tree's entries, nearest first.
            std::vector<std::vector<std::pair<float, std::uint32_t>>> expected(queries.size());
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const std::uint32_t q = queries[i];
                if (!std::isfinite(positions[q][0])) continue;
                for (const std::uint32_t t : targets) {
                    if ((options.exclude_self && t == q) || !std::isfinite(positions[t][0])) continue;
                    const float d2 = b ? b->distance_squared(positions[q], positions[t])
                                       : euclidean_distance_squared(positions[q], positions[t]);
                    if (!options.max_distance || d2 <= *options.max_distance * *options.max_distance) {
                        expected[i].emplace_back(d2, t);
                    }
                }
                std::sort(expected[i].begin(), expected[i].end());
            }
            for (const std::uint64_t k : {1u, 17u, 70u}) {
                auto kd = tree->knn(queries, k, options, ctx);
                ASSERT_TRUE(kd) << kd.error().message();
                for (std::size_t i = 0; i < queries.size(); ++i) {
                    for (std::uint64_t slot = 0; slot < k; ++slot) {
                        const std::size_t at = i * k + slot;
                        const auto want = slot < expected[i].size() ? expected[i][slot] : std::pair{kInf, kNoNeighbor};
                        ASSERT_EQ(kd->indices[at], want.second) << "query " << i << " slot " << slot << " k " << k;
                        ASSERT_EQ(kd->distances[at], want.first) << "query " << i << " slot " << slot << " k " << k;
                    }
                }
            }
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
    void* space =
        mmap(nullptr, count * sizeof(Position), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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
