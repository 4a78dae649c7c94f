/*
 * Checks the brute-force pair search, the canonicalising sort and the merge of sorted pair blocks
 * against answers worked out by hand or sorted with the standard library. The searches take
 * squared cutoffs, and their last argument chooses between sorted output without repeats and pairs
 * in the order of the queries. Many expectations compare index pairs through a helper that drops
 * the distances, so distances are checked separately where they matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/ordered_merge.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::context_with;
using testing::kInf;
using testing::kNaN;

using Keys = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Leaves distance_squared out, so lists compare by index and order alone; a wrong distance goes
// unnoticed unless a test looks at it separately.
Keys keys(const std::vector<NeighborPair>& pairs) {
    Keys out;
    for (const auto& p : pairs) out.emplace_back(p.i, p.j);
    return out;
}

TEST(BrutePairs, EachPairOnceSmallerIndexFirst) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<std::uint32_t> all{0, 1, 2};
    const auto pairs = brute::pairs_with_mode(positions, all, all, 4.0f, nullptr, true);
    EXPECT_EQ(keys(pairs), (Keys{{0, 1}, {0, 2}, {1, 2}}));
    // Atoms 1 and 2 differ by 1 on x and by 1 on y, giving 1 + 1 = 2.
    EXPECT_EQ(pairs[2].distance_squared, 2.0f);
    // Queries in any order, targets ascending: the same pairs.
    const std::vector<std::uint32_t> reversed{2, 1, 0};
    EXPECT_EQ(brute::pairs_with_mode(positions, reversed, all, 4.0f, nullptr, true), pairs);
    EXPECT_TRUE(brute::pairs_with_mode(positions, {}, all, 4.0f, nullptr, true).empty());
    EXPECT_TRUE(brute::pairs_with_mode(positions, all, {}, 4.0f, nullptr, true).empty());
}

TEST(BrutePairs, InclusiveCutoffAndCoincidentAtoms) {
    const std::vector<Position> positions{{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 2.0001f, 0}};
    const auto all = testing::iota(4);
    // Atom 1 lies exactly 2 from atom 0, squared 4, and is kept; atom 3 at 2.0001 squares to about
    // 4.0004 and falls out. Atoms 0 and 2 share a position and still form a pair.
    EXPECT_EQ(keys(brute::pairs_with_mode(positions, all, all, 4.0f, nullptr, true)), (Keys{{0, 1}, {0, 2}, {1, 2}}));
    const auto zero = brute::pairs_with_mode(positions, all, all, 0.0f, nullptr, true);
    EXPECT_EQ(keys(zero), (Keys{{0, 2}}));
    EXPECT_EQ(zero[0].distance_squared, 0.0f);
}

TEST(BrutePairs, SkipsNonFiniteAndOutOfRangeAtoms) {
    // More than eight targets so the blocked loop runs.
    std::vector<Position> positions(12, Position{0, 0, 0});
    positions[3] = {kNaN, 0, 0};
    positions[5] = {0, kInf, 0};
    std::vector<std::uint32_t> all = testing::iota(12);
    all.push_back(40);  // past the array
    // Even an infinite cutoff pairs no atom with an infinite coordinate.
    for (float c2 : {1.0f, kInf}) {
        const auto pairs = brute::pairs_with_mode(positions, all, all, c2, nullptr, true);
        EXPECT_EQ(pairs.size(), 45u);  // 10 finite atoms: 10 * 9 / 2
        for (const auto& p : pairs) {
            EXPECT_NE(p.i, 3u);
            EXPECT_NE(p.j, 3u);
            EXPECT_NE(p.i, 5u);
            EXPECT_NE(p.j, 5u);
            // Index 40 is among both queries and targets, yet must be skipped rather than looked
            // up in the 12 positions.
            EXPECT_LT(p.j, 12u);
        }
    }
}

TEST(BrutePairs, MinimumImage) {
    const PeriodicBox box = testing::cubic_box(10);
    const std::vector<Position> positions{{0.5f, 3, 3}, {9.5f, 3, 3}};
    const auto all = testing::iota(2);
    // The x separation of 9 becomes 9 - 10 = -1 through the boundary, so the squared distance 1 is
    // within 2.25. Without the box it is 81 and nothing is found.
    const auto pairs = brute::pairs_with_mode(positions, all, all, 1.5f * 1.5f, &box, true);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_FLOAT_EQ(pairs[0].distance_squared, 1.0f);
    EXPECT_TRUE(brute::pairs_with_mode(positions, all, all, 2.25f, nullptr, true).empty());
}

TEST(BrutePairs, UnorderedModeKeepsQueryOrder) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const std::vector<std::uint32_t> queries{2, 0, 1};
    const auto all = testing::iota(3);
    // Query 2 comes first but adds nothing, since each pair here is reported by its smaller index;
    // queries 0 and 1 then give theirs in turn.
    EXPECT_EQ(keys(brute::pairs_with_mode(positions, queries, all, 100.0f, nullptr, false)),
              (Keys{{0, 1}, {0, 2}, {1, 2}}));
    const std::vector<std::uint32_t> twice{1, 0, 1};
    // Atom 1 is queried twice, so (1, 2) comes out twice; the ordered call below has to drop the
    // repeat.
    EXPECT_EQ(keys(brute::pairs_with_mode(positions, twice, all, 100.0f, nullptr, false)),
              (Keys{{1, 2}, {0, 1}, {0, 2}, {1, 2}}));
    EXPECT_EQ(keys(brute::pairs_with_mode(positions, twice, all, 100.0f, nullptr, true)),
              (Keys{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(Canonicalise, SortsAndDropsRepeats) {
    std::vector<NeighborPair> pairs{{2, 3, 1}, {0, 5, 1}, {2, 3, 1}, {0, 1, 1}};
    brute::canonicalise(pairs);
    EXPECT_EQ(keys(pairs), (Keys{{0, 1}, {0, 5}, {2, 3}}));
}

TEST(Canonicalise, LargeListsMatchAPlainSort) {
    // Dense first indices (counting sort) and sparse ones (comparison sort).
    for (std::uint32_t spread : {5000u, 4000000000u}) {
        std::mt19937 rng(spread);
        std::vector<NeighborPair> pairs(20000);
        for (auto& p : pairs) {
            // With the larger spread, j is at most 3999999999 + 1 + 49 = 4000000049, below 2^32,
            // so the sum cannot wrap and i < j holds.
            p.i = static_cast<std::uint32_t>(rng() % spread);
            p.j = p.i + 1 + static_cast<std::uint32_t>(rng() % 50);
        }
        pairs.insert(pairs.end(), pairs.begin(), pairs.begin() + 300);  // repeats
        Keys expected = keys(pairs);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        brute::canonicalise(pairs);
        EXPECT_EQ(keys(pairs), expected);
        EXPECT_TRUE(brute::is_canonical(pairs));
    }
}

TEST(OrderedMerge, Chunks) {
    using cell::ordered_merge::chunk_count;
    using cell::ordered_merge::chunk_range;
    // A chunk covers 8192 items and the last is cut at the total: of 8193 items, chunk 1 holds
    // just item 8192. Zero items still make one chunk, with an empty range.
    EXPECT_EQ(chunk_count(0), 1u);
    EXPECT_EQ(chunk_count(8192), 1u);
    EXPECT_EQ(chunk_count(8193), 2u);
    EXPECT_EQ(chunk_range(0, 1, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(chunk_range(0, 2, 8193), (std::pair<std::uint64_t, std::uint64_t>{0, 8192}));
    EXPECT_EQ(chunk_range(1, 2, 8193), (std::pair<std::uint64_t, std::uint64_t>{8192, 8193}));
}

TEST(OrderedMerge, InterleavedBlocksMergeAscending) {
    // The first indices 0, 9000 and 5, 8191 interleave, so joining the blocks end to end would not
    // be sorted. 8191 and 9000 also lie on either side of the chunk edge at 8192.
    const std::vector<std::vector<NeighborPair>> blocks{{{0, 1, 1}, {9000, 9001, 1}}, {{5, 6, 1}, {8191, 9000, 1}}};
    for (std::size_t workers : {1, 4}) {
        const auto ctx = context_with(workers);
        auto merged = cell::ordered_merge::merge_sorted_blocks(blocks, 9002, ctx);
        ASSERT_TRUE(merged);
        EXPECT_EQ(keys(*merged), (Keys{{0, 1}, {5, 6}, {8191, 9000}, {9000, 9001}}));
        // The merged list is still alive here, so the pairs handed back must not remain counted
        // against the budget.
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
    const auto ctx = context_with(1);
    EXPECT_TRUE(cell::ordered_merge::merge_sorted_blocks({}, 0, ctx)->empty());
}

TEST(OrderedMerge, RepeatsAcrossBlocksKeptOnceAndWindowFailures) {
    const std::vector<std::vector<NeighborPair>> blocks{{{1, 2, 1}, {3, 4, 1}}, {{1, 2, 1}}};
    const auto ctx = context_with(2);
    EXPECT_EQ(keys(*cell::ordered_merge::merge_sorted_blocks(blocks, 10, ctx)), (Keys{{1, 2}, {3, 4}}));

    auto small = context_with(2, 64);
    auto refused = cell::ordered_merge::merge_sorted_blocks(blocks, 10, small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpatialError::Kind::MemoryBudgetExceeded);

    auto cancelled = context_with(2);
    cancelled.cancellation().cancel();
    EXPECT_EQ(cell::ordered_merge::merge_sorted_blocks(blocks, 10, cancelled).error(), SpatialError::cancelled());
}

}  // namespace
}  // namespace korvalin::spatial
