/*
 * Checks the search that hands each pair to a visitor instead of returning a list. Visit::run
 * wraps visit_indices and collects the pairs as they arrive; visit_keys then drops the distances
 * where the order is the point, and sorted drops the order where the set of pairs is. Results are
 * compared with short written lists, a scalar loop or reference_pairs. A pair arrives with its
 * smaller atom first, whichever list that atom came from.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "spatial/backends/cell/search_detail.hpp"
#include "spatial/queries/visit.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::context_with;
using testing::cubic_box;
using testing::iota;
using testing::kNaN;
using testing::reference_pairs;
using testing::Scene;

using Keys = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr SpatialBackend kVisitBackends[] = {SpatialBackend::BruteForce, SpatialBackend::CellList,
                                             SpatialBackend::KdTree, SpatialBackend::NeighborList};

// Visits with one backend and collects the pairs in visit order.
struct Visit {
    Positions positions;
    // Borrowed, not owned: the box must outlive the visit. Null means no periodic images.
    const PeriodicBox* box = nullptr;
    SpatialOptions options{};
    // When null, run makes a context of its own with one worker.
    const core::ExecutionContext* context = nullptr;

    SpatialResult<std::vector<NeighborPair>> run(std::span<const std::uint32_t> queries,
                                                 std::span<const std::uint32_t> targets, float cutoff) const {
        // The atoms come from the two index lists, so the selections in the request are left
        // empty.
        const core::AtomSelection none;
        const auto fallback = context_with(1);
        const PairSearchRequest request{positions, box, none, none, context ? *context : fallback, options, cutoff};
        std::vector<NeighborPair> out;
        auto done = visit_indices(request, queries, targets,
                                  [&](std::uint32_t i, std::uint32_t j, float d2) { out.push_back({i, j, d2}); });
        // Pairs collected before an error are dropped. The cancellation test needs them and
        // therefore calls visit_indices itself.
        if (!done) return std::unexpected(done.error());
        return out;
    }
    // Changes a copy, so one base visit can serve a loop over backends without a choice carrying
    // over to the next round.
    Visit with(SpatialBackend backend) const {
        Visit copy = *this;
        copy.options.backend = backend;
        return copy;
    }
};

Keys visit_keys(const std::vector<NeighborPair>& pairs) {
    Keys out;
    for (const auto& p : pairs) out.emplace_back(p.i, p.j);
    return out;
}

// Sorting keeps duplicates, so a pair visited twice makes the list longer than the reference and
// the comparison fails.
std::vector<NeighborPair> sorted(std::vector<NeighborPair> pairs) {
    std::sort(pairs.begin(), pairs.end(),
              [](const NeighborPair& a, const NeighborPair& b) { return std::pair(a.i, a.j) < std::pair(b.i, b.j); });
    return pairs;
}

TEST(PairVisit, BruteForceOrderAndTheUniquenessRule) {
    // Atoms 0..3 all within 1 of each other.
    const std::vector<Position> positions{{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}};
    const Visit visit{positions, nullptr, {.backend = SpatialBackend::BruteForce}};
    const std::vector<std::uint32_t> queries{1, 2, 3};
    const std::vector<std::uint32_t> targets{1, 2};
    // Query 2 meets target 1, but that pair is delivered from query 1.
    EXPECT_EQ(visit_keys(*visit.run(queries, targets, 1.0f)), (Keys{{1, 2}, {1, 3}, {2, 3}}));
    // One list, even as two arrays with the same contents.
    std::vector<Position> spaced(10, Position{0, 0, 0});
    const std::vector<std::uint32_t> list{3, 5, 9};
    // The ten atoms coincide, so every pair is in reach and the indices alone decide. The copy has
    // its own storage but equal contents, and must not bring any pair a second time.
    const std::vector<std::uint32_t> copy = list;
    const Visit spaced_visit{spaced, nullptr, {.backend = SpatialBackend::BruteForce}};
    EXPECT_EQ(visit_keys(*spaced_visit.run(list, list, 1.0f)), (Keys{{3, 5}, {3, 9}, {5, 9}}));
    EXPECT_EQ(visit_keys(*spaced_visit.run(list, copy, 1.0f)), (Keys{{3, 5}, {3, 9}, {5, 9}}));
    const std::vector<std::uint32_t> lone{5};
    EXPECT_TRUE(spaced_visit.run(lone, lone, 1.0f)->empty());
}

TEST(PairVisit, BlocksOfEightMatchAScalarScan) {
    // Partner ranges of 7, 8 and 9 atoms: all tail, one block, a block and a
    // one-atom tail.
    const auto positions = testing::random_points(10, 0, 2, 5);
    // Atom 0 has n - 1 partners, which gives the three lengths. Later atoms have fewer, so shorter
    // tails are covered on the way.
    for (std::uint32_t n : {8u, 9u, 10u}) {
        const auto list = iota(n);
        std::vector<NeighborPair> scalar;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = i + 1; j < n; ++j) {
                const float d2 = euclidean_distance_squared(positions[i], positions[j]);
                if (d2 <= 1.5f * 1.5f) scalar.push_back({i, j, d2});
            }
        }
        const Visit visit{positions, nullptr, {.backend = SpatialBackend::BruteForce}};
        const auto visited = *visit.run(list, list, 1.5f);
        // The sizes must agree before the loop indexes both lists. The order is compared too: i
        // rising, and j rising for each i.
        ASSERT_EQ(visited.size(), scalar.size()) << n;
        for (std::size_t k = 0; k < scalar.size(); ++k) {
            EXPECT_EQ(visit_keys({visited[k]}), visit_keys({scalar[k]}));
            // The bits are compared and not just the values, so a block must round d^2 exactly as
            // the scalar function does.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(visited[k].distance_squared),
                      std::bit_cast<std::uint32_t>(scalar[k].distance_squared));
        }
    }
}

TEST(PairVisit, ChecksInOrder) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 0, 0}};
    const auto all = iota(2);
    Visit visit{positions, nullptr, {.backend = SpatialBackend::BruteForce}};
    // A factor of 1 would leave a cell edge as large as it was, and it is rejected.
    visit.options.cell_grid.edge_growth_factor = 1.0f;
    // An option the backend never uses is still checked; a bad cutoff comes first.
    auto bad_option = visit.run(all, all, 1.0f);
    ASSERT_FALSE(bad_option);
    EXPECT_EQ(bad_option.error().message(), "invalid spatial option: cell_grid.edge_growth_factor");
    // The bad growth factor is still set, so this error shows that the cutoff is looked at first.
    // Empty lists on the next line do not skip the check either.
    EXPECT_EQ(visit.run(all, all, kNaN).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(visit.run({}, {}, -1.0f).error(), SpatialError::invalid_cutoff());
    EXPECT_TRUE(Visit{positions}.run(all, all, -0.0f));

    // A neighbour list whose skin overflows.
    Visit skin{positions, nullptr, {.backend = SpatialBackend::NeighborList}};
    // 3e38 is a finite float, the largest being about 3.4e38, but multiplied by the cutoff of 10
    // it no longer is. The error names the ratio, although the overflow depends on the cutoff as
    // well.
    skin.options.neighbor_skin.cutoff_ratio = 3e38f;
    EXPECT_EQ(skin.run(all, all, 10.0f).error(), SpatialError::invalid_option(SpatialOption::NeighborSkinCutoffRatio));
}

TEST(PairVisit, IndicesPastThePositions) {
    const std::vector<Position> positions{{0, 0, 0}, {0.5f, 0, 0}, {0.9f, 0, 0}};
    const std::vector<std::uint32_t> queries{0, 1};
    const std::vector<std::uint32_t> targets{1, 2, 3};  // 3 == n
    const Visit visit{positions};
    // Brute force passes over target 3 and gives the pairs of the remaining atoms, while the two
    // indexed backends below fail on the same lists.
    EXPECT_EQ(visit_keys(*visit.with(SpatialBackend::BruteForce).run(queries, targets, 1.0f)),
              (Keys{{0, 1}, {0, 2}, {1, 2}}));
    for (SpatialBackend backend : {SpatialBackend::CellList, SpatialBackend::KdTree}) {
        auto failed = visit.with(backend).run(queries, targets, 1.0f);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "atom 3 is outside the coordinate array");
        // A query past the positions fails before any visit.
        EXPECT_EQ(visit.with(backend).run(targets, queries, 1.0f).error(), SpatialError::atom_out_of_bounds(3));
    }
}

TEST(PairVisit, EveryBackendVisitsEachPairOnce) {
    for (const Scene& scene : testing::scenes()) {
        auto positions = scene.positions;
        // Atom 11 ends up in both lists below. The options leave the handling of non-finite atoms
        // at its default, and the visit must succeed without any pair of this atom.
        positions[11] = {0, kNaN, 0};
        const PeriodicBox* box = scene.box_or_null();
        const auto n = static_cast<std::uint32_t>(positions.size());
        const auto all = iota(n);
        // Overlapping lists: every pair of atoms both in both lists once.
        std::vector<std::uint32_t> queries;
        // Atoms 2 and 4 are in both lists, so their pair can be met as query 2 with target 4 and
        // as query 4 with target 2. It has to arrive once.
        std::vector<std::uint32_t> targets;
        for (std::uint32_t k = 0; k < n; ++k) {
            if (k % 3 != 0) queries.push_back(k);
            if (k % 2 == 0 || k < 50) targets.push_back(k);
        }
        const auto one = reference_pairs(positions, all, all, box, scene.cutoff);
        const auto two = reference_pairs(positions, queries, targets, box, scene.cutoff);
        const Visit visit{positions, box};
        for (SpatialBackend backend : kVisitBackends) {
            auto same = visit.with(backend).run(all, all, scene.cutoff);
            ASSERT_TRUE(same) << scene.name << " " << backend_name(backend) << " " << same.error().message();
            for (const auto& p : *same) ASSERT_LT(p.i, p.j);
            EXPECT_EQ(sorted(*same), one) << scene.name << " " << backend_name(backend);
            auto cross = visit.with(backend).run(queries, targets, scene.cutoff);
            ASSERT_TRUE(cross) << scene.name << " " << backend_name(backend);
            EXPECT_EQ(sorted(*cross), two) << scene.name << " " << backend_name(backend);
        }
        // "neighbor-list" runs the cell list, visit for visit.
        EXPECT_EQ(*visit.with(SpatialBackend::NeighborList).run(queries, targets, scene.cutoff),
                  *visit.with(SpatialBackend::CellList).run(queries, targets, scene.cutoff));
    }
}

TEST(PairVisit, CellListVisitOrder) {
    // Same selection: occupied cells ascending, inner pairs before the forward
    // neighbours; here cell 0 holds atoms 2 and 3, cell 1 atoms 0 and 1.
    const std::vector<Position> positions{{1.2f, 0, 0}, {1.4f, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}};
    const auto all = iota(4);
    const Visit visit{positions, nullptr, {.backend = SpatialBackend::CellList}};
    // Cell 0 gives its inner pair (2, 3), then its pairs with cell 1: atom 3 is 0.7 from atom 0
    // and 0.9 from atom 1, while atom 2 is over 1 from both. The inner pair (0, 1) of cell 1 comes
    // last.
    EXPECT_EQ(visit_keys(*visit.run(all, all, 1.0f)), (Keys{{2, 3}, {0, 3}, {1, 3}, {0, 1}}));
    // Two lists: query order, then stencil order, then member order.
    const std::vector<std::uint32_t> queries{0, 3};
    const std::vector<std::uint32_t> targets{1, 2};
    // Query 0 reaches target 1 but not target 2, which is 1.2 away. Query 3 meets target 2 in cell
    // 0 before target 1 in cell 1, although the target list has them the other way round.
    EXPECT_EQ(visit_keys(*visit.run(queries, targets, 1.0f)), (Keys{{0, 1}, {2, 3}, {1, 3}}));
}

TEST(PairVisit, PeriodicGrid) {
    // Distinct stencil cells per query on a box of edge 10.
    const PeriodicBox box = cubic_box(10);
    const std::vector<Position> one{{1, 1, 1}};
    // A cutoff of 4 leaves two cells along an edge of 10, where the left and right neighbours are
    // the same cell, so 2^3 = 8 are due and not 27. Cutoffs of 3 and 2 give three and five cells
    // an edge, enough for 27 distinct ones.
    const std::pair<float, std::size_t> reach[] = {{4.0f, 8}, {3.0f, 27}, {2.0f, 27}};
    for (const auto& [cutoff, cells] : reach) {
        auto list = CellList::build_with_options(one, iota(1), &box, cutoff, 2.0f, 1'000'000);
        ASSERT_TRUE(list);
        std::size_t visits = 0;
        auto walked = cell::detail::for_each_periodic_cell(
            *list, one[0], [&](std::uint64_t, std::uint64_t, const auto&) { ++visits; });
        ASSERT_TRUE(walked);
        EXPECT_EQ(visits, cells) << cutoff;
    }
    EXPECT_EQ(*cell::periodic_grid::periodic_dimensions(box, 1'000'000, 2.0f, 2.0f), (CellDims{5, 5, 5}));

    // A coarsened grid visits the same pairs.
    const PeriodicBox wide = cubic_box(100);
    // Cells of edge 0.5 would be 200 along each axis and 8 million in all, above the million
    // allowed. At twice the edge there are 100 along each axis, which is exactly a million.
    EXPECT_EQ(*cell::periodic_grid::periodic_dimensions(wide, 1'000'000, 0.5f, 2.0f), (CellDims{100, 100, 100}));
    // Pairs 0.3 apart, a third of them across a face of the box.
    auto positions = testing::random_points(3000, 0, 100, 8);
    for (std::size_t k = 0; k < 1000; ++k) {
        positions[k + 1000] = {positions[k][0] + 0.3f, positions[k][1], positions[k][2]};
        // A step of 99.7 in a box of 100 is 0.3 back through the face. The atom may lie outside
        // the box, so its coordinate has to be wrapped for the pair to be found.
        if (k % 3 == 0) positions[k + 1000][0] = positions[k][0] + 99.7f;
    }
    const auto all = iota(3000);
    const Visit visit{positions, &wide, {.backend = SpatialBackend::CellList}};
    const auto expected = reference_pairs(positions, all, all, &wide, 0.5f);
    // Keeps the comparison from passing on nearly empty lists: the 1000 pairs made above are 0.3
    // apart, inside the cutoff of 0.5.
    ASSERT_GT(expected.size(), 900u);
    EXPECT_EQ(sorted(*visit.run(all, all, 0.5f)), expected);

    // Within the cutoff through two images: once, at the shorter distance.
    const std::vector<Position> pair{{1, 0, 0}, {5, 0, 0}};
    for (SpatialBackend backend : kVisitBackends) {
        // The atoms are 4 apart directly and 6 through the face, and both distances are within the
        // cutoff. One pair with 4 x 4 = 16 is due, without a second one of 36.
        const auto found = *Visit{pair, &box, {.backend = backend}}.run(iota(2), iota(2), 6.0f);
        ASSERT_EQ(found.size(), 1u) << backend_name(backend);
        EXPECT_EQ(found[0].distance_squared, 16.0f);
    }
}

TEST(PairVisit, KdTreeCancellationOrderAndEnlargedRadius) {
    const auto positions = testing::random_points(400, 0, 10, 12);
    const auto all = iota(400);
    const core::AtomSelection none;
    auto ctx = context_with(1);
    const PairSearchRequest request{positions, nullptr, none, none, ctx, {.backend = SpatialBackend::KdTree}, 3.0f};
    // The token set by the visitor stops the search before the next query.
    std::vector<NeighborPair> seen;
    auto stopped = visit_indices(request, all, all, [&](std::uint32_t i, std::uint32_t j, float d2) {
        seen.push_back({i, j, d2});
        ctx.cancellation().cancel();
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "spatial operation cancelled");
    ASSERT_FALSE(seen.empty());
    // Further pairs of the running query may arrive after the cancel. They share i, because a
    // smaller partner would have found this atom earlier, as a query of its own.
    for (const auto& p : seen) EXPECT_EQ(p.i, seen[0].i);  // only the first query's pairs
    EXPECT_EQ(ctx.memory()->used(), 0u);

    // Periodic: each query's partners in ascending index.
    const PeriodicBox box = cubic_box(10);
    const Visit periodic{positions, &box, {.backend = SpatialBackend::KdTree}};
    const std::vector<std::uint32_t> query{7};
    const auto found = *periodic.run(query, all, 3.0f);
    // A list of one or none would count as sorted whatever the visit order, so several partners
    // are required.
    ASSERT_GT(found.size(), 3u);
    std::vector<std::uint32_t> partners;
    // Atom 7 is i beside a larger partner and j beside a smaller one; the other atom is the
    // partner.
    for (const auto& p : found) partners.push_back(p.i == 7 ? p.j : p.i);
    EXPECT_TRUE(std::is_sorted(partners.begin(), partners.end()));

    // A target beyond the cutoff but within 1.0001 r + 0.0001 is not visited.
    const std::vector<Position> near{{0, 0, 0}, {1.00005f, 0, 0}, {0.99999f, 0, 0}};
    // For r = 1 the wider limit is 1.0002. Atom 1 at 1.00005 lies between the two limits and must
    // be left out, while atom 2 at 0.99999 is kept.
    const auto kd = *Visit{near, &box, {.backend = SpatialBackend::KdTree}}.run(iota(1), iota(3), 1.0f);
    EXPECT_EQ(visit_keys(kd), (Keys{{0, 2}}));
}

}  // namespace
}  // namespace korvalin::spatial
