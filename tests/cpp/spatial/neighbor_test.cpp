/*
 * Exercises a neighbour list as a stored set of candidate pairs that outlives small movements. A
 * list is built from positions, two selections, a cutoff, an optional box and a skin; later calls
 * hand it the current positions and box, which can_reuse compares with those of the build. When
 * they differ too much, pairs refuses instead of answering. Where the answer itself is in
 * question, it is compared with a cell list built directly from the same positions.
 */
#include <gtest/gtest.h>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/unique.hpp"
#include "spatial/backends/neighbor.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::cubic_box;
using testing::iota;
using testing::kNaN;

// Both the list under test and the cell list it is compared with get these two grid settings, so a
// difference in results cannot come from them.
constexpr std::uint64_t kNeighborCells = 1'000'000;
constexpr float kNeighborGrowth = 2.0f;

// For inputs that must build. BuildChecks calls the builder itself, as it needs the errors.
NeighborList build_neighbors(Positions positions, std::span<const std::uint32_t> queries,
                             std::span<const std::uint32_t> targets, float cutoff, const PeriodicBox* box, float skin) {
    auto list = NeighborList::build_with_options(positions, queries, targets, cutoff, box, kNeighborCells,
                                                 kNeighborGrowth, skin);
    EXPECT_TRUE(list);
    return std::move(*list);
}

TEST(NeighborList, SkinOfOneAllowsHalfAUnitOfMovement) {
    std::vector<Position> positions{{0, 0, 0}, {2, 0, 0}, {5, 5, 5}};
    const auto all = iota(3);
    const NeighborList list = build_neighbors(positions, all, all, 2.0f, nullptr, 1.0f);
    // Atoms 0 and 1 are exactly 2 apart, so the cutoff is inclusive; the third atom is more than 7
    // from both.
    EXPECT_EQ(list.pairs(positions, nullptr, 2.0f)->size(), 1u);
    // Two atoms approaching each other by half the skin each close the gap by one whole skin,
    // hence the limit of 0.5, compared squared. A move of 0.5001 gives 0.2501 and is refused.
    positions[0] = {0.5f, 0, 0};  // 0.25 is not above 0.25
    EXPECT_TRUE(list.can_reuse(positions, nullptr));
    positions[0] = {0.5001f, 0, 0};
    EXPECT_FALSE(list.can_reuse(positions, nullptr));
    // The check is made again inside pairs, so a caller that skips can_reuse gets an error and not
    // a result with pairs missing.
    auto refused = list.pairs(positions, nullptr, 2.0f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SpatialError::skin_exceeded());
    EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(9001));
    EXPECT_EQ(refused.error().message(), "positions moved beyond the neighbour-list displacement skin");
}

TEST(NeighborList, RefusesNaNPositionsAndChangedBoxesOrCounts) {
    std::vector<Position> positions{{1, 1, 1}, {2, 1, 1}};
    const auto all = iota(2);
    const PeriodicBox box = cubic_box(10);
    const NeighborList periodic = build_neighbors(positions, all, all, 2.0f, &box, 1.0f);
    EXPECT_TRUE(periodic.can_reuse(positions, &box));
    EXPECT_FALSE(periodic.can_reuse(positions, nullptr));
    const PeriodicBox other = cubic_box(10.5);
    EXPECT_FALSE(periodic.can_reuse(positions, &other));
    const NeighborList plain = build_neighbors(positions, all, all, 2.0f, nullptr, 1.0f);
    EXPECT_FALSE(plain.can_reuse(positions, &box));
    std::vector<Position> more = positions;
    more.push_back({3, 3, 3});
    EXPECT_FALSE(plain.can_reuse(more, nullptr));
    // A NaN movement compares false with the limit, so a bare "greater than" would let this atom
    // pass as unmoved.
    positions[1] = {kNaN, 1, 1};
    EXPECT_FALSE(plain.can_reuse(positions, nullptr));
    EXPECT_EQ(plain.pairs(positions, nullptr, 1.0f).error(), SpatialError::skin_exceeded());
}

TEST(NeighborList, AtomsWithoutCoordinatesThenAndNowDoNotBlockReuse) {
    std::vector<Position> positions{{1, 1, 1}, {kNaN, 0, 0}, {2, 1, 1}};
    const auto all = iota(3);
    const NeighborList list = build_neighbors(positions, all, all, 2.0f, nullptr, 0.0f);
    auto pairs = list.pairs(positions, nullptr, 2.0f);
    ASSERT_TRUE(pairs);
    // Atoms 0 and 2, at distance 1; the atom without coordinates is in no pair.
    EXPECT_EQ(pairs->size(), 1u);
    positions[1] = {1.5f, 1, 1};  // gaining coordinates is movement
    EXPECT_FALSE(list.can_reuse(positions, nullptr));
}

TEST(NeighborList, SkinZeroRefusesAnyMovement) {
    auto positions = testing::random_points(400, 0, 12, 51);
    const auto all = iota(400);
    const NeighborList list = build_neighbors(positions, all, all, 2.0f, nullptr, 0.0f);
    const CellList cells =
        *CellList::build_with_options(positions, all, nullptr, 2.0f, kNeighborGrowth, kNeighborCells);
    // Equal as returned: neither side is sorted here first.
    EXPECT_EQ(*list.pairs(positions, nullptr, 2.0f),
              *cell::unique::pairs_same_selection_with_order(cells, all, true, 2.0f));
    // Floats between 8 and 16 are just under 1e-6 apart, so a step of 1e-5 is not lost in rounding
    // at that size.
    positions[17][1] += 1e-5f;
    EXPECT_FALSE(list.can_reuse(positions, nullptr));
}

TEST(NeighborList, CandidatesWithinTheSkinAreFoundAfterMoving) {
    // Built 2.5 apart with cutoff 2 and skin 1: a candidate; moved to 1.5.
    std::vector<Position> positions{{0, 0, 0}, {2.5f, 0, 0}};
    const auto all = iota(2);
    const NeighborList list = build_neighbors(positions, all, all, 2.0f, nullptr, 1.0f);
    // The candidate lies within 2 + 1 = 3, but pairs measures the present distance, and 2.5 is
    // above 2.
    EXPECT_TRUE(list.pairs(positions, nullptr, 2.0f)->empty());
    // Each atom moves exactly 0.5, the most that skin 1 allows, and both towards each other.
    positions[0] = {0.5f, 0, 0};
    positions[1] = {2.0f, 0, 0};
    const auto pairs = list.pairs(positions, nullptr, 2.0f);
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_FLOAT_EQ((*pairs)[0].distance_squared, 2.25f);
    // A smaller cutoff gives the subset, a larger one fails.
    EXPECT_TRUE(list.pairs(positions, nullptr, 1.0f)->empty());
    // The limit is the cutoff of the build, not cutoff plus skin: 2.5 is below 3 and still fails,
    // as the skin is there to cover movement.
    EXPECT_EQ(list.pairs(positions, nullptr, 2.5f).error(), SpatialError::invalid_cutoff());
}

TEST(NeighborList, TwoListsAndPeriodicMatchTheCellSearch) {
    const PeriodicBox box = cubic_box(15);
    auto positions = testing::random_points(900, 0, 15, 52);
    const auto all = iota(900);
    // Queries are 0 to 449 and targets 300 to 899, so atoms 300 to 449 are in both selections.
    const std::vector<std::uint32_t> queries(all.begin(), all.begin() + 450);
    const std::vector<std::uint32_t> targets(all.begin() + 300, all.end());
    // The cast gives both entries one type; a braced list of nullptr and a pointer has none to
    // deduce.
    for (const PeriodicBox* b : {static_cast<const PeriodicBox*>(nullptr), &box}) {
        const NeighborList list = build_neighbors(positions, queries, targets, 2.0f, b, 0.5f);
        const CellList cells =
            *CellList::build_with_options(positions, targets, b, 2.0f, kNeighborGrowth, kNeighborCells);
        const auto direct = *cells.pairs(queries, 2.0f);
        EXPECT_EQ(*list.pairs(positions, b, 2.0f), direct);
        // The lower index comes first, so a pair within the overlap has one form only. One end
        // must be a query and one a target: (10, 20) would fail for want of a target.
        for (const auto& [i, j] : list.candidates()) {
            EXPECT_LT(i, j);
            EXPECT_TRUE(i < 450 || j < 450);
            EXPECT_TRUE(i >= 300 || j >= 300);
        }
    }
}

TEST(NeighborList, BuildChecks) {
    const std::vector<Position> positions{{0, 0, 0}};
    const auto all = iota(1);
    auto fails = [&](float cutoff, float skin, std::uint64_t cells, float growth) {
        auto list = NeighborList::build_with_options(positions, all, all, cutoff, nullptr, cells, growth, skin);
        EXPECT_FALSE(list);
        return list ? SpatialError{} : list.error();
    };
    EXPECT_EQ(fails(-1.0f, 1.0f, 10, 2.0f), SpatialError::invalid_cutoff());
    EXPECT_EQ(fails(1.0f, -0.5f, 10, 2.0f), SpatialError::invalid_option(SpatialOption::NeighborSkinMinimum));
    EXPECT_EQ(fails(1.0f, kNaN, 10, 2.0f), SpatialError::invalid_option(SpatialOption::NeighborSkinMinimum));
    EXPECT_EQ(fails(1.0f, 1.0f, 0, 2.0f), SpatialError::invalid_option(SpatialOption::CellGridMaximumCellCount));
    EXPECT_EQ(fails(1.0f, 1.0f, 10, 0.5f), SpatialError::invalid_option(SpatialOption::CellGridEdgeGrowthFactor));
    // Each value is finite, but their sum of 6e38 is above the float maximum of about 3.4e38; the
    // error names the cutoff.
    EXPECT_EQ(fails(3e38f, 3e38f, 10, 2.0f), SpatialError::invalid_cutoff());
    // Negative zero compares equal to zero, so it is not taken for a negative cutoff or skin.
    EXPECT_TRUE(NeighborList::build_with_options(positions, all, all, -0.0f, nullptr, 10, 2.0f, -0.0f));
}

}  // namespace
}  // namespace korvalin::spatial
