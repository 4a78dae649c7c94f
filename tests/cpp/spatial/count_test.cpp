/*
 * Checks that counting atom pairs within a cutoff gives the same number on each backend in
 * kAllBackends, with and without a periodic box and for different worker counts. Most calls go
 * through one helper that picks the backend and skips non-finite atoms. Expected numbers come from
 * a few hand-placed points or from reference_pairs. The last test turns to errors: a bad cutoff,
 * an index out of bounds, an overflowing skin, a memory budget one byte too small and a cancelled
 * context.
 */
#include <gtest/gtest.h>

#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/queries/count.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using core::AtomSelection;
using testing::context_with;
using testing::cubic_box;
using testing::iota;
using testing::kNaN;
using testing::reference_pairs;
using testing::Scene;

using testing::kAllBackends;

using testing::list_of;

// Packs the arguments into one query; a null box means open space without wrapping. Failures come
// back inside the result, so a caller either dereferences it for the number or compares error().
SpatialResult<std::uint64_t> count(Positions positions, const PeriodicBox* box, const AtomSelection& q,
                                   const AtomSelection& t, float cutoff, SpatialBackend backend,
                                   const core::ExecutionContext& ctx) {
    // The scenes hold atoms without a finite position on purpose: every
    // backend must leave them out when asked to skip them.
    return count_pairs_within(
        {positions, box, q, t, ctx, {.backend = backend, .non_finite = NonFiniteAtoms::Skip}, cutoff});
}

// The points lie 0.5, 0.5 and about 0.707 apart, so at cutoff 1 all three pairs are in range.
// Queries {0, 1} against targets {1, 2} give 0-1, 0-2 and 1-2; atom 1 is in both selections but
// does not pair with itself. With {0, 1, 2} against {1, 2}, the pair 1-2 can be reached from
// either end and must still count once.
TEST(PairCount, OverlappingSelectionsCountEachPairOnce) {
    const std::vector<Position> positions{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}};
    const auto ctx = context_with(2);
    const PeriodicBox box = cubic_box(10);
    // The cast gives both list elements one type; a bare nullptr next to &box would not deduce.
    for (const PeriodicBox* b : {static_cast<const PeriodicBox*>(nullptr), &box}) {
        for (SpatialBackend backend : kAllBackends) {
            EXPECT_EQ(*count(positions, b, list_of({0, 1}), list_of({1, 2}), 1.0f, backend, ctx), 3u);
            EXPECT_EQ(*count(positions, b, list_of({0, 1, 2}), list_of({1, 2}), 1.0f, backend, ctx), 3u);
            // The same atoms as two forms: one selection.
            EXPECT_EQ(*count(positions, b, AtomSelection::all(3), AtomSelection::range(0, 3), 1.0f, backend, ctx), 3u);
            EXPECT_EQ(*count(positions, b, AtomSelection::empty(), AtomSelection::all(3), 1.0f, backend, ctx), 0u);
        }
    }
    // Across a face of a box of edge 10: one pair, on every backend.
    const std::vector<Position> faces{{0.5f, 2, 2}, {9.5f, 2, 2}};
    // The direct distance is 9 and the wrapped one is 1, so the pair is within the cutoff of 3
    // only if the backend wraps.
    for (SpatialBackend backend : kAllBackends) {
        EXPECT_EQ(*count(faces, &box, AtomSelection::all(2), AtomSelection::all(2), 3.0f, backend, ctx), 1u)
            << backend_name(backend);
    }
}

TEST(PairCount, MatchesTheReferenceOnEveryBackendAndWorkerCount) {
    for (const Scene& scene : testing::scenes()) {
        const PeriodicBox* box = scene.box_or_null();
        const auto n = static_cast<std::uint32_t>(scene.positions.size());
        std::vector<std::uint32_t> q;
        std::vector<std::uint32_t> t;
        for (std::uint32_t k = 0; k < n; ++k) {
            // The two selections overlap only in part: atom 1 is in both, 0 only in the targets,
            // 32 only in the queries and 40 in neither.
            if (k % 5 != 0) q.push_back(k);
            if (k % 2 == 1 || k < 30) t.push_back(k);
        }
        const auto one = reference_pairs(scene.positions, iota(n), iota(n), box, scene.cutoff).size();
        const auto two = reference_pairs(scene.positions, q, t, box, scene.cutoff).size();
        for (std::size_t workers : {1, 8}) {
            const auto ctx = context_with(workers);
            for (SpatialBackend backend : kAllBackends) {
                auto same = count(scene.positions, box, AtomSelection::all(n), AtomSelection::all(n), scene.cutoff,
                                  backend, ctx);
                ASSERT_TRUE(same) << scene.name << " " << backend_name(backend) << " " << same.error().message();
                EXPECT_EQ(*same, one) << scene.name << " " << backend_name(backend);
                EXPECT_EQ(*count(scene.positions, box, list_of(q), list_of(t), scene.cutoff, backend, ctx), two)
                    << scene.name << " " << backend_name(backend);
                // The result is a plain number, so nothing may stay charged to the context after
                // the call.
                EXPECT_EQ(ctx.memory()->used(), 0u);
            }
        }
    }
}

TEST(PairCount, CellWalkAndQueryWalkAgree) {
    // One cell of 256 atoms is walked by cell, one of 257 by query.
    for (std::uint32_t n : {257u, 258u}) {
        // The cube's edge of 0.9 is shorter than the cutoff of 1, which lets the whole set fall
        // into a single cell.
        auto positions = testing::random_points(n, 0, 0.9f, n);
        // This atom is left out of the grid, so n of 257 and 258 leave 256 and 257 atoms in the
        // cell, one on each side of the switch.
        positions[3] = {0.2f, kNaN, 0.2f};
        const auto expected = reference_pairs(positions, iota(n), iota(n), nullptr, 1.0f).size();
        ASSERT_GT(expected, 1000u);
        const auto list = CellList::build_with_options(positions, iota(n), nullptr, 1.0f, 2.0f, 1'000'000);
        // Confirms that all finite atoms really share one cell; otherwise the counts below would
        // not exercise the switch between the two walks.
        EXPECT_EQ(list->max_occupancy(), n - 1);
        for (std::size_t workers : {1, 4}) {
            EXPECT_EQ(*count(positions, nullptr, AtomSelection::all(n), AtomSelection::all(n), 1.0f,
                             SpatialBackend::CellList, context_with(workers)),
                      expected);
        }
    }
}

TEST(PairCount, Failures) {
    const auto positions = testing::random_points(300, 0, 10, 6);
    const auto all = AtomSelection::all(300);
    // The cutoff first, even with an index past the positions.
    const auto past = AtomSelection::range(0, 301);
    EXPECT_EQ(count(positions, nullptr, past, past, kNaN, SpatialBackend::Auto, context_with(1)).error(),
              SpatialError::invalid_cutoff());
    // With a valid cutoff the same selection now fails on its index: positions end at 299, so 300
    // is the first one outside.
    EXPECT_EQ(count(positions, nullptr, past, past, 1.0f, SpatialBackend::Auto, context_with(1)).error(),
              SpatialError::atom_out_of_bounds(300));
    // A neighbour list whose skin overflows.
    SpatialOptions skin{.backend = SpatialBackend::NeighborList};
    // The ratio itself is a finite float, but multiplied by the cutoff of 10 it passes the float
    // maximum of about 3.4e38.
    skin.neighbor_skin.cutoff_ratio = 3e38f;
    const auto ctx = context_with(1);
    EXPECT_EQ(count_pairs_within({positions, nullptr, all, all, ctx, skin, 10.0f}).error(),
              SpatialError::invalid_option(SpatialOption::NeighborSkinCutoffRatio));

    // Room for the lists and the grid (one cell, whose build estimate is 8
    // bytes above what it keeps) but 87 bytes beyond them: the cell-list count
    // cannot open a window of one 88-byte block; brute force needs none.
    const auto cube = testing::random_points(300, 0, 0.9f, 6);
    const auto grid = CellList::build_with_options(cube, iota(300), nullptr, 1.0f, 2.0f, 1'000'000);
    ASSERT_EQ(grid->dims(), (CellDims{1, 1, 1}));
    // Queries and targets are the same selection, so its 300 four-byte indices are charged once,
    // not twice.
    const std::uint64_t fixed = 4 * 300 + grid->held_bytes();
    const auto tight = context_with(1, fixed + 87);
    auto refused = count(cube, nullptr, all, all, 1.0f, SpatialBackend::CellList, tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(88, 87)));
    EXPECT_EQ(*count(cube, nullptr, all, all, 1.0f, SpatialBackend::BruteForce, tight),
              reference_pairs(cube, iota(300), iota(300), nullptr, 1.0f).size());
    // One byte more than the refused budget is enough, which pins the limit exactly.
    EXPECT_TRUE(count(cube, nullptr, all, all, 1.0f, SpatialBackend::CellList, context_with(1, fixed + 88)));

    // The token is set before the call, so the count has to report cancellation instead of a
    // number.
    auto cancelled = context_with(1);
    cancelled.cancellation().cancel();
    EXPECT_EQ(count(positions, nullptr, all, all, 1.0f, SpatialBackend::BruteForce, cancelled).error(),
              SpatialError::cancelled());
}

}  // namespace
}  // namespace korvalin::spatial
