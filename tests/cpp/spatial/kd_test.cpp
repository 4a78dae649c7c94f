/*
 * Builds k-d trees over small sets of atom positions and checks their layout, their memory charges
 * and the radius and nearest-neighbour searches that walk them. Helpers build a tree, check its
 * split rules and produce expected results by full scans, which the search tests compare exactly
 * with the tree's answers. A context carries the worker count, the memory budget and the
 * cancellation flag, so one search can be repeated under different limits. The last test drives
 * the neighbour heap directly, without a tree.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/backends/kd/knn.hpp"
#include "spatial/backends/kd/search.hpp"
#include "spatial/backends/kd/traverse.hpp"
#include "spatial/model/distance.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::context_with;
using testing::cubic_box;
using testing::iota;
using testing::kInf;
using testing::kNaN;
using testing::reference_pairs;
using testing::Scene;

// High enough for 15 images per axis (3375) and too low for 17 (4913), which the periodic tests
// rely on. Tests of the limit itself pass 0 or 124 instead.
constexpr std::uint64_t kImages = 4096;

// Unwraps the build result, so tests that aren't about build errors can hold the tree as a plain
// value. It needs no context and charges no test budget.
KdTree plain_tree(Positions positions, std::span<const std::uint32_t> indices, const PeriodicBox* box = nullptr,
                  std::uint64_t images = kImages) {
    auto tree = KdTree::build_parallel(positions, indices, box, images, nullptr);
    EXPECT_TRUE(tree);
    return std::move(*tree);
}

// Every internal node splits its range at the middle: no larger coordinate
// on the left, no smaller on the right, and the value is the smallest of the
// right part (the entry that stood at the middle when the node was split).
void expect_valid_tree(const KdTree& tree) {
    // Nodes are numbered level by level, the children of n being 2n + 1 and 2n + 2. All internal
    // nodes come first, so a number at or past this count is a leaf. With 3 internal nodes, 0 to 2
    // split and 3 to 6 are leaves.
    const std::size_t internal = tree.internal_nodes();
    struct Node {
        std::size_t node, start, end;
    };
    // The root covers every entry. The tree must not be empty: its root would then be a leaf with
    // no entries and fail the check below.
    std::vector<Node> todo{{0, 0, tree.size()}};
    while (!todo.empty()) {
        const Node n = todo.back();
        todo.pop_back();
        if (n.node >= internal) {
            EXPECT_LE(n.end - n.start, kKdLeafSize);
            EXPECT_GT(n.end, n.start);
            continue;
        }
        const std::uint8_t axis = tree.split_axes()[n.node];
        const float v = tree.split_values()[n.node];
        const std::span<const float> column = axis == 0 ? tree.xs() : (axis == 1 ? tree.ys() : tree.zs());
        // Rounding down gives the odd entry to the right: 65 entries split into 32 and 33, and the
        // 33 into 16 and 17. Node ranges aren't stored, so this must repeat the builder's
        // arithmetic exactly.
        const std::size_t mid = n.start + (n.end - n.start) / 2;
        // Equality is allowed on both sides, since equal coordinates may straddle the middle. A
        // search that dropped one side when the query lies exactly on the split value could lose
        // matches.
        for (std::size_t k = n.start; k < mid; ++k) EXPECT_LE(column[k], v);
        for (std::size_t k = mid; k < n.end; ++k) EXPECT_GE(column[k], v);
        // Deeper splits reorder the right part, so the split entry need not still stand at mid.
        // Its value remains the minimum of that part, whatever the order.
        EXPECT_EQ(*std::min_element(column.begin() + mid, column.begin() + n.end), v);
        todo.push_back({2 * n.node + 1, n.start, mid});
        todo.push_back({2 * n.node + 2, mid, n.end});
    }
}

// A tree can be empty because no index was given or because no listed position is finite. Both
// succeed, keep no reservation and answer queries with empty results rather than errors.
TEST(KdTreeBuild, EmptyTrees) {
    const std::vector<Position> positions{{kNaN, 0, 0}, {0, kInf, 0}};
    const auto ctx = context_with(1);
    for (const std::vector<std::uint32_t>& indices : {std::vector<std::uint32_t>{}, iota(2)}) {
        auto tree = KdTree::build_in(positions, indices, nullptr, kImages, ctx);
        ASSERT_TRUE(tree);
        EXPECT_FALSE(tree->non_empty());
        EXPECT_EQ(tree->size(), 0u);
        EXPECT_EQ(tree->internal_nodes(), 0u);
        EXPECT_EQ(tree->reserved_bytes(), 0u);
        EXPECT_TRUE(tree->pairs(iota(2), 5.0f)->empty());
        // Two queries with two slots each give four slots, all padding.
        const auto knn = tree->knn(iota(2), 2, {}, ctx);
        EXPECT_EQ(knn->indices, (std::vector<std::uint32_t>(4, kNoNeighbor)));
    }
}

TEST(KdTreeBuild, Depths) {
    const auto positions = testing::random_points(100, 0, 10, 5);
    // Halving goes on until the larger half fits in 32 entries, and d levels give 2^d - 1 nodes.
    // 64 splits once into 32 and 32. 65 leaves a 33, so every branch goes one level deeper: 3
    // nodes.
    const std::pair<std::uint32_t, std::size_t> cases[] = {{1, 0}, {32, 0}, {33, 1}, {64, 1}, {65, 3}, {100, 3}};
    for (const auto& [n, nodes] : cases) {
        const KdTree tree = plain_tree(positions, iota(n));
        EXPECT_EQ(tree.internal_nodes(), nodes) << n;
        expect_valid_tree(tree);
    }
    EXPECT_EQ(kd::depth_for(0), 0u);
    EXPECT_EQ(kd::depth_for(33), 1u);
    EXPECT_EQ(kd::depth_for(65), 2u);
    // 2^40 entries over leaves of 2^5 need 35 halvings. The count must be held in 64 bits to get
    // here.
    EXPECT_EQ(kd::depth_for(1ull << 40), 35u);
}

TEST(KdTreeBuild, SplitSliceChoosesTheWidestAxisAndTheMedian) {
    // The extents are 4 in x, 10 in y and 0 in z, so y is split. Five entries put the middle at 2,
    // and the sorted y values -5, 0, 1, 2, 5 have 1 there.
    std::vector<KdEntry> run{{0, 5, 0, 0}, {1, -5, 0, 1}, {2, 0, 0, 2}, {3, 1, 0, 3}, {4, 2, 0, 4}};
    const kd::Split split = kd::split_slice(run);
    EXPECT_EQ(split.axis, 1);
    EXPECT_EQ(split.mid, 2u);
    EXPECT_EQ(split.value, 1.0f);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_LE(run[k].y, 1.0f);
    for (std::size_t k = 2; k < 5; ++k) EXPECT_GE(run[k].y, 1.0f);
    // Ties go to the lower axis; -0 orders before +0.
    std::vector<KdEntry> flat{{0.0f, 0, 0, 0}, {-0.0f, 0, 0, 1}, {0.0f, 0, 0, 2}};
    // All extents are zero here. The middle of three is 1, so the left part holds one entry, and
    // it must be atom 1 with its -0. A plain less-than sees the zeros as equal and would not
    // settle which entry goes left.
    const kd::Split zero = kd::split_slice(flat);
    EXPECT_EQ(zero.axis, 0);
    EXPECT_EQ(flat[0].index, 1u);
}

// The order of checks decides which error is reported when several apply: cancellation comes
// before the index check, and argument errors come before the memory budget.
TEST(KdTreeBuild, ChecksComeBeforeTheReservation) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 1, 1}};
    const std::vector<std::uint32_t> bad{0, 2};
    auto ctx = context_with(1, 1);  // too small for any tree
    // The budget of one byte would refuse this build too, so getting the index error shows that
    // the indices are checked first.
    EXPECT_EQ(KdTree::build_in(positions, bad, nullptr, kImages, ctx).error(), SpatialError::atom_out_of_bounds(2));
    EXPECT_EQ(KdTree::build_in(positions, iota(2), nullptr, 0, ctx).error(),
              SpatialError::invalid_option(SpatialOption::KdPeriodicMaximumImageCount));
    // A limit of zero is refused even without a box, where no images are needed.
    EXPECT_EQ(KdTree::build_parallel(positions, iota(2), nullptr, 0, nullptr).error(),
              SpatialError::invalid_option(SpatialOption::KdPeriodicMaximumImageCount));
    auto refused = KdTree::build_in(positions, iota(2), nullptr, kImages, ctx);
    ASSERT_FALSE(refused);
    // Building takes 32 bytes for each index given, so two atoms ask for 64. A single leaf adds
    // nothing for split nodes.
    EXPECT_EQ(refused.error(), SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(64, 1)));
    ctx.cancellation().cancel();
    // The same bad index now yields the cancellation error, so the flag is read before the
    // indices.
    EXPECT_EQ(KdTree::build_in(positions, bad, nullptr, kImages, ctx).error(), SpatialError::cancelled());
    // Refused requests must not count as use, and no request in this test was granted.
    EXPECT_EQ(ctx.memory()->peak_used(), 0u);
}

TEST(KdTreeBuild, ReservationLoweredToTheTree) {
    auto positions = testing::random_points(1000, 0, 10, 6);
    // This atom is left out of the tree but still counts towards the space reserved while
    // building.
    positions[7] = {kNaN, 0, 0};
    const auto ctx = context_with(1);
    {
        auto tree = KdTree::build_in(positions, iota(1000), nullptr, kImages, ctx);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->size(), 999u);
        // The larger half goes 999, 500, 250, 125, 63, 32, which is five levels and 2^5 - 1 = 31
        // nodes.
        EXPECT_EQ(tree->internal_nodes(), 31u);
        // An entry keeps three float coordinates and a 32-bit id, 16 bytes, and a node a float
        // value and a one-byte axis, 5 bytes. The reservation falls from 32,155 bytes during the
        // build to 16,139 afterwards.
        EXPECT_EQ(tree->reserved_bytes(), 16u * 999 + 5 * 31);
        EXPECT_EQ(ctx.memory()->peak_used(), 32u * 1000 + 5 * 31);
    }
    // The tree holds its reservation for as long as it lives, so the inner block has to end before
    // this reads zero.
    EXPECT_EQ(ctx.memory()->used(), 0u);
}

TEST(KdTreeBuild, ParallelSplitsEqualTheSequentialBuild) {
    const auto positions = testing::random_points(16384, -50, 50, 8);
    // 16384 halves evenly down to its leaves, while 16383 gives uneven halves from the first split
    // on.
    for (std::uint32_t n : {16383u, 16384u}) {
        const KdTree sequential = plain_tree(positions, iota(n));
        for (std::size_t workers : {2, 3, 8}) {
            const auto ctx = context_with(workers);
            auto parallel = KdTree::build_in(positions, iota(n), nullptr, kImages, ctx);
            ASSERT_TRUE(parallel);
            // The arrays must match element by element, including the order of entries inside
            // leaves. Otherwise the worker count could change the order in which a search meets
            // its results.
            EXPECT_TRUE(std::ranges::equal(parallel->split_values(), sequential.split_values())) << n << " " << workers;
            EXPECT_TRUE(std::ranges::equal(parallel->split_axes(), sequential.split_axes()));
            EXPECT_TRUE(std::ranges::equal(parallel->ids(), sequential.ids()));
            EXPECT_TRUE(std::ranges::equal(parallel->xs(), sequential.xs()));
        }
    }
}

TEST(KdTreeBuild, IdenticalPositions) {
    // Every axis has zero extent and every comparison is a tie, so only the position in the range
    // can divide the entries. Splitting by value alone would never make progress.
    const std::vector<Position> positions(100, Position{1, 2, 3});
    const KdTree tree = plain_tree(positions, iota(100));
    expect_valid_tree(tree);
    const auto pairs = tree.pairs(iota(100), 0.0f);
    EXPECT_EQ(pairs->size(), 100u * 99 / 2);
    std::vector<std::uint32_t> found;
    // This walks the tree from a bare point instead of an atom. All 100 entries are reported,
    // whereas a pair search never pairs an atom with itself.
    RadiusCollector collector = *tree.radius_collector(0.0f);
    CandidateSink sink{false, 0, &found, 0.0f};
    tree.traverse({1, 2, 3}, collector.stack, sink);
    EXPECT_EQ(found.size(), 100u);
}

TEST(KdTreeBuild, PeriodicTreesStoreWrappedCoordinates) {
    const PeriodicBox box = cubic_box(10);
    const std::vector<Position> positions{{10.5f, 3, 3}, {-2, 12, 25}, {5, 5, 5}};
    const KdTree tree = plain_tree(positions, iota(3), &box);
    const auto ids = tree.ids();
    // Building reorders the entries, so atom 0 has to be found through the ids before its
    // coordinate can be read.
    const std::size_t at = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), 0u) - ids.begin());
    EXPECT_NEAR(tree.xs()[at], 0.5f, 1e-5f);
    for (int k = 0; k < 3; ++k) {
        // Atom 1 at (-2, 12, 25) is far outside the box and wraps to about (8, 2, 5), so unwrapped
        // storage would break these bounds.
        EXPECT_GE(tree.bounds_min()[k], 0.0f);
        EXPECT_LE(tree.bounds_max()[k], 10.0f);
    }
}

TEST(KdTreeSearch, CutoffsAndQueries) {
    const std::vector<Position> positions{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {kNaN, 0, 0}};
    const KdTree tree = plain_tree(positions, iota(4));
    using Keys = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // Drops the distances so that the expected lists below need only the atom indices.
    auto keys = [](const std::vector<NeighborPair>& pairs) {
        Keys out;
        for (const auto& p : pairs) out.emplace_back(p.i, p.j);
        return out;
    };
    EXPECT_EQ(keys(*tree.pairs(iota(4), 0.0f)), (Keys{{0, 1}}));
    // Negative zero is not below zero, so it must pass the cutoff check and act as zero.
    EXPECT_EQ(keys(*tree.pairs(iota(4), -0.0f)), (Keys{{0, 1}}));
    EXPECT_EQ(keys(*tree.pairs(iota(4), 1.0f)), (Keys{{0, 1}, {0, 2}, {1, 2}}));  // inclusive
    // Both atoms are queries and each finds the other, but the pair is listed once.
    EXPECT_EQ(keys(*tree.pairs(std::vector<std::uint32_t>{0, 1}, 0.5f)), (Keys{{0, 1}}));
    EXPECT_TRUE(tree.pairs({}, 1.0f)->empty());
    // A query atom with a NaN coordinate is valid input that has no neighbours. Only an index past
    // the positions is an error.
    EXPECT_TRUE(tree.pairs(std::vector<std::uint32_t>{3}, 100.0f)->empty());
    for (float bad : {-1.0f, kNaN, kInf}) EXPECT_EQ(tree.pairs(iota(2), bad).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(tree.pairs(std::vector<std::uint32_t>{0, 9}, 1.0f).error(), SpatialError::atom_out_of_bounds(9));
    const auto ctx = context_with(2);
    EXPECT_EQ(tree.pairs_in(kNaN, iota(2), true, true, ctx).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(tree.pairs_in(1.0f, std::vector<std::uint32_t>{4}, true, true, ctx).error(),
              SpatialError::atom_out_of_bounds(4));
}

TEST(KdTreeSearch, PeriodicImages) {
    const PeriodicBox box = cubic_box(10);
    // The atoms are 9 apart inside the box but 1 apart through its face, so only the image lies
    // within the cutoff of 3.
    const std::vector<Position> positions{{0.5f, 4, 4}, {9.5f, 4, 4}};
    const KdTree tree = plain_tree(positions, iota(2), &box);
    const auto pairs = tree.pairs(iota(2), 3.0f);
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_FLOAT_EQ((*pairs)[0].distance_squared, 1.0f);

    const RadiusCollector zero = *tree.radius_collector(0.0f);
    // The counts in this test fit n = cutoff / edge + 2 images each way and (2n + 1)^3 in all.
    // Cutoff 0 gives n = 2 and 125, 50 gives 7 and 3375, 60 gives 8 and 4913.
    EXPECT_EQ(zero.translations.size(), 125u);
    EXPECT_EQ(zero.translations.front(), (Vec3d{0, 0, 0}));
    // 15^3 images are allowed, 17^3 are not.
    EXPECT_EQ(tree.radius_collector(50.0f)->translations.size(), 3375u);
    auto refused = tree.radius_collector(60.0f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SpatialError::periodic_image_limit(4913, 4096));

    const PeriodicBox unit = cubic_box(1);
    // The same atoms in a box of edge 1 need n = 12 for a cutoff of 10, which is 25^3 = 15625
    // images.
    const KdTree small = plain_tree(positions, iota(2), &unit);
    auto failed = small.pairs(iota(2), 10.0f);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), SpatialError::periodic_image_limit(15625, 4096));
    EXPECT_EQ(failed.error().message(), "periodic k-d query requires 15625 images but the configured limit is 4096");
    EXPECT_EQ(small.pairs_in(10.0f, iota(2), true, true, context_with(1)).error(), failed.error());
}

TEST(KdTreeSearch, TranslationsAreSortedByLength) {
    const PeriodicBox box = *PeriodicBox::from_cell(10, 12, 14, 80, 90, 100);
    const std::vector<Position> positions{{1, 1, 1}};
    const KdTree tree = plain_tree(positions, iota(1), &box);
    std::vector<Vec3d> translations;
    ASSERT_TRUE(tree.image_translations(1, 2, 1, translations));
    // Ranges of 1, 2 and 1 each way give 3 x 5 x 3 translations.
    EXPECT_EQ(translations.size(), 45u);
    EXPECT_EQ(translations.front(), (Vec3d{0, 0, 0}));
    for (std::size_t k = 1; k < translations.size(); ++k) {
        const auto& a = translations[k - 1];
        const auto& b = translations[k];
        // The sums are grouped explicitly because floating-point addition depends on the order.
        // Another grouping could round near-equal lengths differently and make a sorted list look
        // unsorted.
        EXPECT_LE((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2], (b[0] * b[0] + b[1] * b[1]) + b[2] * b[2]);
    }
    const KdTree plain = plain_tree(positions, iota(1));
    // The vector still holds the 45 translations from above, so this also shows that the call
    // replaces its contents instead of appending.
    ASSERT_TRUE(plain.image_translations(1, 1, 1, translations));
    EXPECT_TRUE(translations.empty());
}

std::vector<Scene> scenes() {
    std::vector<Scene> out;
    auto plain = testing::random_points(3000, -10, 15, 21);
    plain[10] = {kNaN, 0, 0};
    out.push_back({"plain", plain, std::nullopt, 2.0f});
    out.push_back({"orthorhombic", testing::random_points(900, 0, 12, 22), cubic_box(12), 2.5f});
    out.push_back(
        {"triclinic", testing::random_points(400, -3, 13, 23), *PeriodicBox::from_cell(10, 11, 12, 70, 80, 85), 3.0f});
    return out;
}

TEST(KdTreeSearch, PairsMatchTheReference) {
    for (const Scene& scene : scenes()) {
        const PeriodicBox* box = scene.box_or_null();
        const auto all = iota(static_cast<std::uint32_t>(scene.positions.size()));
        // The tree leaves out the first 50 atoms while the queries still include 0, 5, up to 45. A
        // query atom need not be an entry of the tree.
        std::vector<std::uint32_t> targets(all.begin() + 50, all.end());
        std::vector<std::uint32_t> queries;
        for (std::uint32_t k = 0; k < all.size(); k += 5) queries.push_back(k);
        const KdTree tree = plain_tree(scene.positions, targets, box);
        const auto expected = reference_pairs(scene.positions, queries, targets, box, scene.cutoff);
        // Guards against a comparison of two nearly empty lists, which would pass without testing
        // much.
        ASSERT_GT(expected.size(), 50u) << scene.name;
        EXPECT_EQ(*tree.pairs(queries, scene.cutoff), expected) << scene.name;

        const KdTree whole = plain_tree(scene.positions, all, box);
        const auto unique = reference_pairs(scene.positions, all, all, box, scene.cutoff);
        for (std::size_t workers : {1, 3}) {
            const auto ctx = context_with(workers);
            EXPECT_EQ(*whole.pairs_in(scene.cutoff, all, true, true, ctx), unique) << scene.name;
            auto unsorted = *whole.pairs_in(scene.cutoff, all, false, false, ctx);
            EXPECT_EQ(unsorted.size(), 2 * unique.size());  // each pair from both ends
            // Sorts the list and merges the two copies of each pair, so it can be compared with
            // the reference.
            brute::canonicalise(unsorted);
            EXPECT_EQ(unsorted, unique);
            // The pair list is still alive here, so results handed to the caller are no longer
            // charged to the budget.
            EXPECT_EQ(ctx.memory()->used(), 0u);
        }
    }
}

TEST(KdTreeSearch, QueriesCloseTogetherShareOneWalk) {
    // Consecutive chain atoms are searched in groups; random ones alone.
    for (const auto& positions : {testing::chain(3000, 5), testing::random_points(3000, 0, 12, 6)}) {
        auto atoms = positions;
        // A NaN atom in the middle of the chain interrupts a run of neighbouring queries, and its
        // group must still answer the others.
        atoms[17] = {kNaN, 0, 0};
        const auto all = iota(3000);
        std::vector<std::uint32_t> some;
        for (std::uint32_t k = 0; k < 3000; k += 3) some.push_back(k);
        const KdTree tree = plain_tree(atoms, all);
        const auto ctx = context_with(2);
        const auto unique = reference_pairs(atoms, all, all, nullptr, 2.0f);
        EXPECT_EQ(*tree.pairs_in(2.0f, all, true, true, ctx), unique);
        // With unique pairs requested, the result comes out in sorted order whichever way the last
        // flag is set.
        EXPECT_EQ(*tree.pairs_in(2.0f, all, true, false, ctx), unique);
        // Every query's partners, ascending, each as (smaller, larger).
        std::vector<NeighborPair> ordered;
        // The order follows the query and then its partner, not the pair as written. Query 3 with
        // partner 0 gives (0, 3), placed after everything found for query 0. A pair of two queries
        // appears twice.
        for (std::uint32_t q : some) {
            if (!is_finite(atoms[q])) continue;
            for (std::uint32_t j = 0; j < 3000; ++j) {
                if (j == q || !is_finite(atoms[j])) continue;
                const float d2 = euclidean_distance_squared(atoms[q], atoms[j]);
                if (d2 <= 4.0f) ordered.push_back({std::min(q, j), std::max(q, j), d2});
            }
        }
        auto both = *tree.pairs_in(2.0f, some, false, true, ctx);
        EXPECT_EQ(both, ordered);
        // In a periodic box, with images of the chain crossing its faces.
        const PeriodicBox box = testing::cubic_box(9);
        const KdTree periodic = plain_tree(atoms, all, &box);
        EXPECT_EQ(*periodic.pairs_in(2.0f, all, true, true, ctx), reference_pairs(atoms, all, all, &box, 2.0f));
        auto around = *periodic.pairs_in(2.0f, some, false, true, ctx);
        // Only the set of pairs is compared in the periodic case, since this call discards the
        // order in which they were returned.
        brute::canonicalise(around);
        EXPECT_EQ(around, reference_pairs(atoms, some, all, &box, 2.0f));
        brute::canonicalise(both);
        EXPECT_EQ(both, reference_pairs(atoms, some, all, nullptr, 2.0f));
    }
}

TEST(KdTreeSearch, WindowedPairsRunInBlocksInQueryOrder) {
    const auto positions = testing::random_points(2049, 0, 30, 31);
    const auto all = iota(2049);
    const KdTree tree = plain_tree(positions, all);
    for (std::size_t workers : {1, 4}) {
        const auto ctx = context_with(workers);
        auto windowed = tree.pairs_in(2.0f, all, true, true, ctx);
        ASSERT_TRUE(windowed);
        EXPECT_EQ(*windowed, *tree.pairs(all, 2.0f));
        // Two blocks of 786,432 declared bytes were reserved together.
        EXPECT_GE(ctx.memory()->peak_used(), 2 * kd::kPairBlockBytes);
        EXPECT_LT(ctx.memory()->peak_used(), 3 * kd::kPairBlockBytes);
    }
    // The budget covers exactly one block. The request is for more than that, so it is refused as
    // a whole instead of falling back to one block at a time.
    auto tight = context_with(2, kd::kPairBlockBytes);
    auto refused = tree.pairs_in(2.0f, all, true, true, tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpatialError::Kind::MemoryBudgetExceeded);
    EXPECT_GT(refused.error().memory.requested, kd::kPairBlockBytes);
    auto cancelled = context_with(2);
    cancelled.cancellation().cancel();
    EXPECT_EQ(tree.pairs_in(2.0f, all, true, true, cancelled).error(), SpatialError::cancelled());
}

// The k nearest by a full scan, as the kd search must report them.
KnnResult reference_knn(Positions positions, std::span<const std::uint32_t> queries,
                        std::span<const std::uint32_t> targets, std::uint64_t k, const KnnOptions& options,
                        const PeriodicBox* box) {
    // Results are flat, with k slots for each query in query order, so slot s of the query at
    // position i stands at i * k + s.
    KnnResult out;
    out.k = k;
    // Distances are compared squared, so the bound is squared as well. Without a bound, infinity
    // lets every finite distance through.
    const float limit = options.max_distance ? *options.max_distance * *options.max_distance : kInf;
    for (std::uint32_t q : queries) {
        std::vector<std::pair<float, std::uint32_t>> found;
        // A query that isn't finite skips the scan, and its k slots are then filled with padding.
        // Dropping it would shift the slots of all later queries.
        if (is_finite(positions[q])) {
            for (std::uint32_t t : targets) {
                if ((options.exclude_self && t == q) || !is_finite(positions[t])) continue;
                const float d2 = pair_distance_squared(box, positions[q], positions[t]);
                if (d2 <= limit) found.emplace_back(d2, t);
            }
        }
        // Pairs sort by distance and then by index, which is the tie rule the tree search has to
        // follow.
        std::sort(found.begin(), found.end());
        for (std::uint64_t s = 0; s < k; ++s) {
            out.indices.push_back(s < found.size() ? found[s].second : kNoNeighbor);
            out.distances.push_back(s < found.size() ? found[s].first : kInf);
        }
    }
    return out;
}

TEST(KdTreeKnn, MatchesAFullScan) {
    for (const Scene& scene : scenes()) {
        const PeriodicBox* box = scene.box_or_null();
        const auto all = iota(static_cast<std::uint32_t>(scene.positions.size()));
        const KdTree tree = plain_tree(scene.positions, all, box);
        std::vector<std::uint32_t> queries;
        for (std::uint32_t k = 0; k < all.size(); k += 7) queries.push_back(k);
        // The first field is the largest distance and the second excludes the query itself. The
        // set covers no bound with and without self, and two bounds, the tighter one with self.
        const KnnOptions variants[] = {{}, {std::nullopt, true}, {1.5f, true}, {0.7f, false}};
        for (const KnnOptions& options : variants) {
            for (std::uint64_t k : {1, 8}) {
                const auto expected = reference_knn(scene.positions, queries, all, k, options, box);
                auto got = tree.knn(queries, k, options, context_with(2));
                ASSERT_TRUE(got) << scene.name;
                EXPECT_EQ(*got, expected) << scene.name << " k " << k;
            }
        }
    }
}

TEST(KdTreeKnn, SameResultForEveryWorkerCount) {
    const auto positions = testing::random_points(5000, 0, 40, 41);
    const auto all = iota(5000);
    const KdTree tree = plain_tree(positions, all);
    const auto one = tree.knn(all, 6, {std::nullopt, true}, context_with(1));
    ASSERT_TRUE(one);
    // 5000 queries with 6 slots each.
    EXPECT_EQ(one->indices.size(), 30000u);
    for (std::size_t workers : {2, 8}) {
        const auto ctx = context_with(workers);
        EXPECT_EQ(*tree.knn(all, 6, {std::nullopt, true}, ctx), *one);
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
}

TEST(KdTreeKnn, SlotsTiesAndSelf) {
    // Atoms 1, 2, 3 at distance 2 from atom 0; atom 4 at distance 3.
    const std::vector<Position> positions{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {3, 0, 0}, {kNaN, 0, 0}};
    const KdTree tree = plain_tree(positions, iota(6));
    const auto ctx = context_with(1);
    const std::vector<std::uint32_t> origin{0};
    // Atoms 1, 2 and 3 tie for two slots, so the smaller indices win.
    auto two = tree.knn(origin, 2, {std::nullopt, true}, ctx);
    EXPECT_EQ(two->indices, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(two->distances, (std::vector<float>{4.0f, 4.0f}));  // squared
    auto with_self = tree.knn(origin, 2, {}, ctx);
    EXPECT_EQ(with_self->indices, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(with_self->distances[0], 0.0f);
    // The bound is inclusive: atoms 1 to 3 have a squared distance of 4, equal to 2 squared, and
    // atom 4 has 9. That leaves four of the seven slots as padding.
    auto padded = tree.knn(origin, 7, {2.0f, true}, ctx);
    EXPECT_EQ(padded->indices,
              (std::vector<std::uint32_t>{1, 2, 3, kNoNeighbor, kNoNeighbor, kNoNeighbor, kNoNeighbor}));
    EXPECT_EQ(padded->distances[3], kInf);
    auto exact = tree.knn(origin, 3, {0.0f, false}, ctx);
    EXPECT_EQ(exact->indices, (std::vector<std::uint32_t>{0, kNoNeighbor, kNoNeighbor}));
    // Atom 5 has a NaN coordinate, so it gets padding and not even itself as a neighbour.
    auto lost = tree.knn(std::vector<std::uint32_t>{5}, 2, {}, ctx);
    EXPECT_EQ(lost->indices, (std::vector<std::uint32_t>{kNoNeighbor, kNoNeighbor}));

    // Covers zero slots for one query and three slots for no queries. Both succeed with no
    // entries, and the result still records the k that was asked for.
    for (std::uint64_t k : {0, 3}) {
        auto none = tree.knn(k == 0 ? origin : std::vector<std::uint32_t>{}, k, {}, ctx);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->indices.empty());
        EXPECT_EQ(none->k, k);
    }
}

TEST(KdTreeKnn, Errors) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 0, 0}};
    const KdTree tree = plain_tree(positions, iota(2));
    const auto ctx = context_with(1);
    // Infinity is refused as a distance. An unbounded search is requested by leaving the bound
    // unset.
    for (float bad : {-1.0f, kNaN, kInf}) {
        EXPECT_EQ(tree.knn(iota(2), 1, {bad, false}, ctx).error(), SpatialError::invalid_cutoff());
    }
    EXPECT_TRUE(tree.knn(iota(2), 1, {-0.0f, false}, ctx));
    EXPECT_EQ(tree.knn(std::vector<std::uint32_t>{2}, 1, {}, ctx).error(), SpatialError::atom_out_of_bounds(2));
    // A slot takes 8 bytes, an index and a distance, so 2^61 slots would need 2^64 bytes, one more
    // than 64 bits can hold.
    EXPECT_EQ(tree.knn(iota(2), 1ull << 60, {}, ctx).error(), SpatialError::numeric_range());  // 2^61 slots
    EXPECT_EQ(tree.knn(iota(2), ~0ull, {}, ctx).error(), SpatialError::numeric_range());       // overflows
    // Two queries make 2^61 - 2 slots, or 2^64 - 16 bytes. That still fits in 64 bits, so the
    // refusal comes from the budget and not from the range check.
    auto refused = tree.knn(iota(2), (1ull << 60) - 1, {}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpatialError::Kind::MemoryBudgetExceeded);
    auto cancelled = context_with(1);
    cancelled.cancellation().cancel();
    EXPECT_EQ(tree.knn(iota(2), 1, {}, cancelled).error(), SpatialError::cancelled());
}

TEST(KdTreeKnn, PeriodicNeighboursReportedOnce) {
    const PeriodicBox box = cubic_box(10);
    const std::vector<Position> positions{{0.5f, 5, 5}, {9.5f, 5, 5}};
    const auto ctx = context_with(1);
    const KdTree tree = plain_tree(positions, iota(2), &box);
    auto nearest = tree.knn(iota(2), 1, {std::nullopt, true}, ctx);
    EXPECT_EQ(nearest->indices, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_FLOAT_EQ(nearest->distances[0], 1.0f);
    EXPECT_FLOAT_EQ(nearest->distances[1], 1.0f);
    // Images of both atoms surround the query, but an atom may fill only one slot. With two atoms
    // for three slots, the last stays empty.
    auto both = tree.knn(std::vector<std::uint32_t>{0}, 3, {std::nullopt, false}, ctx);
    EXPECT_EQ(both->indices, (std::vector<std::uint32_t>{0, 1, kNoNeighbor}));

    // The search needs 5 images per axis, 125 in all, and the limit is one less. The tree still
    // builds, as the limit is enforced when a query runs.
    const KdTree limited = plain_tree(positions, iota(2), &box, 124);
    auto refused = limited.knn(iota(2), 1, {}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SpatialError::periodic_image_limit(125, 124));
    EXPECT_EQ(refused.error().message(), "periodic k-d query requires 125 images but the configured limit is 124");
}

TEST(KnnHeap, KeepsTheKSmallestWithTiesToTheSmallerIndex) {
    KnnHeap heap;
    heap.reset(3, kInf, false);
    // All five tie, so the three smallest indices 1, 4 and 7 stay. Atom 2 at 0.5 then pushes out
    // 7, and atom 3 at 7.0 is too far to enter, which leaves 2, 1, 4 once sorted.
    for (std::uint32_t i : {9u, 4u, 7u, 1u, 8u}) heap.push(i, 1.0f);
    heap.push(2, 0.5f);
    heap.push(3, 7.0f);
    heap.sort_in_place();
    ASSERT_EQ(heap.items().size(), 3u);
    EXPECT_EQ(heap.items()[0].index, 2u);
    EXPECT_EQ(heap.items()[1].index, 1u);
    EXPECT_EQ(heap.items()[2].index, 4u);

    // Resetting drops the earlier contents. With the last argument true, pushing an index again
    // keeps one item at its smallest distance.
    heap.reset(2, 5.0f, true);
    EXPECT_EQ(heap.limit(), 5.0f);
    heap.push(6, 6.0f);  // beyond the bound
    heap.push(3, 4.0f);
    heap.push(3, 2.0f);  // the same atom again, nearer
    // Farther than the 2.0 already held for this atom, so nothing changes.
    heap.push(3, 3.0f);
    EXPECT_EQ(heap.items().size(), 1u);
    heap.push(8, 1.0f);
    // Until the heap is full the limit is the bound given to reset, here 5. Once both slots are
    // taken it is the worst distance kept, so a search can prune more as it goes.
    EXPECT_EQ(heap.limit(), 2.0f);
    heap.sort_in_place();
    EXPECT_EQ(heap.items()[0].index, 8u);
    EXPECT_EQ(heap.items()[1].distance_squared, 2.0f);
}

}  // namespace
}  // namespace korvalin::spatial
