/*
 * Checks how a backend is chosen and that the pair search gives the right pairs whichever one
 * runs. The size of the two lists suggests a backend, a crowding estimate can then turn the cell
 * list into the kd-tree, and a backend named in the options is kept. Most searches are compared
 * with reference_pairs, which tests the pairs one by one, so the backends are judged against the
 * same list. The memory checks read the context after a search, when its use must be back at zero.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "spatial/planning/backend_choice.hpp"
#include "spatial/queries/crowding.hpp"
#include "spatial/queries/search.hpp"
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

PairSearchOptions with(SpatialBackend backend, PairOrder order = PairOrder::Sorted) {
    PairSearchOptions options;
    options.spatial.backend = backend;
    // The scenes hold a NaN atom, which every backend must skip when asked.
    options.spatial.non_finite = NonFiniteAtoms::Skip;
    options.order = order;
    return options;
}

using testing::list_of;

// The table pins three limits. Brute force takes up to 250,000 pairs: 500 x 500 is in, 250,001 x 1
// is out. The kd-tree needs 20,000 targets, so 13 x 19,999 stays on the cell list. It also needs
// more than 8 targets per query: 2,499 x 8 = 19,992 is under 20,000, but 2,500 x 8 is not.
TEST(BackendChoice, SizeRulesWithTheDefaults) {
    const SpatialOptions defaults;
    struct Case {
        std::uint64_t q, t;
        SpatialBackend backend;
    };
    const Case cases[] = {
        {400, 600, SpatialBackend::BruteForce},   {1'000, 10'000, SpatialBackend::CellList},
        {2'000, 100'000, SpatialBackend::KdTree}, {20'000, 100'000, SpatialBackend::CellList},
        {2'499, 20'000, SpatialBackend::KdTree},  {2'500, 20'000, SpatialBackend::CellList},
        {500, 500, SpatialBackend::BruteForce},   {250'001, 1, SpatialBackend::CellList},
        {13, 19'999, SpatialBackend::CellList},   {0, 1ull << 40, SpatialBackend::BruteForce},
    };
    for (const Case& c : cases) EXPECT_EQ(*choose_by_size(c.q, c.t, defaults), c.backend) << c.q << " x " << c.t;
    // Equal lists never get the kd-tree.
    for (std::uint64_t n : {1ull, 600ull, 20'000ull, 1'000'000ull, 1ull << 31}) {
        EXPECT_NE(*choose_by_size(n, n, defaults), SpatialBackend::KdTree) << n;
    }
    // q x t beyond 64 bits fails under "auto" only.
    EXPECT_EQ(choose_by_size(1ull << 32, 1ull << 32, defaults).error(), SpatialError::numeric_range());
    EXPECT_EQ(plan_backend(defaults, 1.0f, 1ull << 32, 1ull << 32).error(), SpatialError::numeric_range());
    SpatialOptions named;
    named.backend = SpatialBackend::CellList;
    EXPECT_EQ(plan_backend(named, 1.0f, 1ull << 32, 1ull << 32)->resolved, SpatialBackend::CellList);
    named.backend = SpatialBackend::NeighborList;
    // The plan for a neighbour list also carries its skin, which is 2 for a cutoff of 10.
    const auto skinned = plan_backend(named, 10.0f, 1, 1);
    EXPECT_EQ(skinned->resolved, SpatialBackend::NeighborList);
    EXPECT_EQ(skinned->skin, 2.0f);
}

TEST(PairSearch, BrutePairLimitAndCheckOrder) {
    const auto positions = testing::random_points(1000, 0, 5, 2);
    const auto ctx = context_with(1);
    // 500 x 500 = 250,000 pairs: brute force; one more query: an index. Both
    // give the reference pairs.
    for (std::uint32_t q : {500u, 501u}) {
        // With 501 queries atom 500 is in both lists, and it must not be paired with itself.
        const auto queries = iota(q);
        std::vector<std::uint32_t> targets;
        for (std::uint32_t k = 500; k < 1000; ++k) targets.push_back(k);
        EXPECT_EQ(plan_pair_search(positions, targets, q, 1.0f, {})->resolved,
                  q == 500 ? SpatialBackend::BruteForce : SpatialBackend::CellList);
        EXPECT_EQ(*pairs_with_order(positions, list_of(queries), list_of(targets), nullptr, 1.0f, {}, ctx),
                  reference_pairs(positions, queries, targets, nullptr, 1.0f));
    }
    // The cutoff is checked before the selections; the selections before the options.
    const auto past = AtomSelection::range(0, 1001);
    // The selection asks for 1001 atoms of 1000 and is wrong in itself, so getting the cutoff
    // error shows which check runs first.
    EXPECT_EQ(pairs_with_order(positions, past, past, nullptr, kNaN, {}, ctx).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(pairs_with_order(positions, past, past, nullptr, -1.0f, {}, ctx).error(), SpatialError::invalid_cutoff());
    // Now the cutoff is valid while the selection and the option are both wrong, and the selection
    // is reported. Once the selection is valid too, the same options fail by name.
    PairSearchOptions bad;
    bad.spatial.kd_query_ratio = 0;
    EXPECT_EQ(pairs_with_order(positions, past, past, nullptr, 1.0f, bad, ctx).error(),
              SpatialError::atom_out_of_bounds(1000));
    EXPECT_EQ(
        pairs_with_order(positions, AtomSelection::all(10), AtomSelection::all(10), nullptr, 1.0f, bad, ctx).error(),
        SpatialError::invalid_option(SpatialOption::KdQueryRatio));
    // Cutoff 0: coincident atoms only.
    const std::vector<Position> twice{{1, 1, 1}, {1, 1, 1}, {1, 1, 1.5f}};
    for (SpatialBackend backend : kAllBackends) {
        // -0.0f is accepted because it is not below zero. Atom 2 is 0.5 away and stays out, and
        // since both selections hold the same atoms the one pair comes back once.
        const auto found =
            pairs_with_order(twice, AtomSelection::all(3), AtomSelection::all(3), nullptr, -0.0f, with(backend), ctx);
        EXPECT_EQ(*found, (std::vector<NeighborPair>{{0, 1, 0.0f}})) << backend_name(backend);
    }
}

TEST(PairSearch, EveryBackendAndOrderMatchesTheReference) {
    for (const Scene& scene : testing::scenes()) {
        const PeriodicBox* box = scene.box_or_null();
        const auto n = static_cast<std::uint32_t>(scene.positions.size());
        const auto all = AtomSelection::all(n);
        std::vector<std::uint32_t> q;
        std::vector<std::uint32_t> t;
        for (std::uint32_t k = 0; k < n; ++k) {
            // The lists overlap in part: atoms 0 and 2 are in both, so the pair (0, 2) can be met
            // from either side and must still be reported once.
            if (k % 3 != 1) q.push_back(k);
            if (k % 2 == 0) t.push_back(k);
        }
        const auto one = reference_pairs(scene.positions, iota(n), iota(n), box, scene.cutoff);
        const auto two = reference_pairs(scene.positions, q, t, box, scene.cutoff);
        for (std::size_t workers : {1, 4}) {
            const auto ctx = context_with(workers);
            for (SpatialBackend backend : kAllBackends) {
                const std::string label = std::string(scene.name) + " " + std::string(backend_name(backend));
                auto sorted = pairs_with_order(scene.positions, all, all, box, scene.cutoff, with(backend), ctx);
                ASSERT_TRUE(sorted) << label << " " << sorted.error().message();
                EXPECT_EQ(*sorted, one) << label;
                auto loose = *pairs_with_order(scene.positions, all, all, box, scene.cutoff,
                                               with(backend, PairOrder::Unsorted), ctx);
                // For one selection the unsorted order is free, so the pairs are put in canonical
                // order before the comparison. The call with two selections below is compared as
                // it comes.
                brute::canonicalise(loose);
                EXPECT_EQ(loose, one) << label;
                // Two selections come back canonical in either order.
                EXPECT_EQ(*pairs_with_order(scene.positions, list_of(q), list_of(t), box, scene.cutoff,
                                            with(backend, PairOrder::Unsorted), ctx),
                          two)
                    << label;
                // The backends share this context, so a reservation left behind would show up
                // under the label of the backend that made it.
                EXPECT_EQ(ctx.memory()->used(), 0u) << label;
            }
        }
    }
}

TEST(PairSearch, ResultsDoNotDependOnTheWorkers) {
    const auto positions = testing::random_points(6000, 0, 40, 21);
    const auto all = AtomSelection::all(6000);
    for (SpatialBackend backend : {SpatialBackend::Auto, SpatialBackend::CellList, SpatialBackend::KdTree}) {
        const auto one = *pairs_with_order(positions, all, all, nullptr, 2.5f, with(backend), context_with(1));
        EXPECT_EQ(*pairs_with_order(positions, all, all, nullptr, 2.5f, with(backend), context_with(8)), one);
        // Unsorted pairs are compared just as they arrive. Their order may differ from the
        // canonical one, but not between 2 and 8 workers.
        const auto loose2 =
            *pairs_with_order(positions, all, all, nullptr, 2.5f, with(backend, PairOrder::Unsorted), context_with(2));
        EXPECT_EQ(
            *pairs_with_order(positions, all, all, nullptr, 2.5f, with(backend, PairOrder::Unsorted), context_with(8)),
            loose2);
    }
}

TEST(PairSearch, SelectionsCountAsOneByTheirAtoms) {
    const std::vector<Position> positions{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, {9, 9, 9}};
    const auto ctx = context_with(1);
    for (SpatialBackend backend : kAllBackends) {
        // Two forms of the same atoms: one selection, each pair once.
        const auto found = *pairs_with_order(positions, AtomSelection::all(3), AtomSelection::range(0, 3), nullptr,
                                             1.0f, with(backend, PairOrder::Unsorted), ctx);
        EXPECT_EQ(found.size(), 3u) << backend_name(backend);
        // Overlapping lists report the shared pair (1, 2) once.
        const auto overlap =
            *pairs_with_order(positions, list_of({0, 1, 2}), list_of({1, 2}), nullptr, 1.0f, with(backend), ctx);
        // The close pairs are (0, 1) and (0, 2) at 0.5 and (1, 2) at about 0.71. The two lists
        // reach all three, so the result equals that of the full lists.
        EXPECT_EQ(overlap, reference_pairs(positions, iota(3), iota(3), nullptr, 1.0f)) << backend_name(backend);
    }
}

// n atoms in groups of `per_group` coincident atoms, the groups 1 apart on a
// grid inside a box of edge 10.
std::vector<Position> clusters(std::size_t n, std::size_t per_group) {
    std::vector<Position> out;
    for (std::size_t k = 0; out.size() < n; ++k) {
        // Group k goes to column k % 10, row k / 10 % 10 and layer k / 100: k = 123 lands at (3.5,
        // 2.5, 1.5). The box has room for 1000 groups before the layers leave it.
        const Position centre{static_cast<float>(k % 10) + 0.5f, static_cast<float>(k / 10 % 10) + 0.5f,
                              static_cast<float>(k / 100) + 0.5f};
        // The last group is cut short when n is not a multiple of per_group.
        for (std::size_t m = 0; m < per_group && out.size() < n; ++m) out.push_back(centre);
    }
    return out;
}

TEST(PairSearch, CrowdingTest) {
    const SpatialOptions defaults;
    const auto limit = static_cast<std::size_t>(kCrowdingLimit);
    // As many atoms per cube as the limit: exactly at it, not crowded.
    const auto at_limit = clusters(8 * limit, limit);
    EXPECT_EQ(*crowding_estimate(at_limit, iota(8 * limit), 0.3f), kCrowdingLimit);
    EXPECT_EQ(plan_pair_search(at_limit, iota(8 * limit), 8 * limit, 0.3f, defaults)->resolved,
              SpatialBackend::CellList);
    // One more: crowded, but only from 2048 targets on and with a cutoff above 0.
    const std::size_t n = 8 * (limit + 1);
    const auto over = clusters(n, limit + 1);
    EXPECT_GT(*crowding_estimate(over, iota(n), 0.3f), kCrowdingLimit);
    const auto crowded = plan_pair_search(over, iota(n), n, 0.3f, defaults);
    EXPECT_EQ(crowded->resolved, SpatialBackend::KdTree);
    EXPECT_TRUE(crowded->crowded);
    // 2047 x 2047 pairs are far above the brute-force limit, so without the crowding test the size
    // rule gives the cell list.
    EXPECT_EQ(plan_pair_search(over, iota(2047), 2047, 0.3f, defaults)->resolved, SpatialBackend::CellList);
    EXPECT_EQ(plan_pair_search(over, iota(n), n, 0.0f, defaults)->resolved, SpatialBackend::CellList);
    SpatialOptions named;
    named.backend = SpatialBackend::CellList;
    // A named backend is not overruled, so the crowded flag stays off for the same points.
    EXPECT_FALSE(plan_pair_search(over, iota(n), n, 0.3f, named)->crowded);
    // With no finite atom there is nothing to count, and the estimate has no value.
    EXPECT_FALSE(crowding_estimate(std::vector<Position>(4, Position{kNaN, 0, 0}), iota(4), 1.0f));
    // A solvated system's density (0.1 atoms per cubic angstrom) at an 8 A
    // cutoff, 51 atoms a cube, stays on the cell list.
    const auto water = testing::random_points(4096, 0, 34.5f, 11);
    // 4096 atoms in a cube of edge 34.5, about 41,064 in volume, give the density of 0.1, and 0.1
    // x 8^3 is the 51 per cube.
    EXPECT_EQ(plan_pair_search(water, iota(4096), 4096, 8.0f, defaults)->resolved, SpatialBackend::CellList);

    // A crowded periodic search whose kd-tree needs 125 images against a limit
    // of 26 falls back to the cell list; asking for the kd-tree fails.
    const PeriodicBox box = cubic_box(10);
    const auto ctx = context_with(2);
    PairSearchOptions limited;
    limited.spatial.kd_periodic.maximum_image_count = 26;
    const auto all = AtomSelection::all(static_cast<std::uint32_t>(n));
    const auto fallback = pairs_with_order(over, all, all, &box, 0.3f, limited, ctx);
    ASSERT_TRUE(fallback) << fallback.error().message();
    EXPECT_EQ(*fallback, reference_pairs(over, iota(n), iota(n), &box, 0.3f));
    // Each of the 8 groups has limit + 1 atoms on one point and so (limit + 1) * limit / 2 pairs.
    // No pair joins two groups: neighbours are 1 apart, and the end groups at x = 0.5 and 7.5 are
    // 3 apart through the face, all above 0.3.
    EXPECT_EQ(fallback->size(), 8u * (limit + 1) * limit / 2);
    limited.spatial.backend = SpatialBackend::KdTree;
    EXPECT_EQ(pairs_with_order(over, all, all, &box, 0.3f, limited, ctx).error(),
              SpatialError::periodic_image_limit(125, 26));
}

TEST(PairSearch, KdWindowsNeedOneBlockOfBudget) {
    const auto positions = testing::random_points(100, 0, 10, 4);
    const auto all = AtomSelection::all(100);
    const PeriodicBox box = cubic_box(10);
    struct Case {
        const PeriodicBox* box;
        std::uint64_t budget;
        std::uint64_t block;
    };
    // Each budget is smaller than the one block asked for, once without a box and once with it.
    // The amount still available is below the budget too, as part of it is in use when the block
    // is refused.
    for (const Case& c : {Case{nullptr, 500'000, 786'528}, Case{&box, 50'000, 98'400}}) {
        const auto ctx = context_with(2, c.budget);
        auto refused = pairs_with_order(positions, all, all, c.box, 2.0f, with(SpatialBackend::KdTree), ctx);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, SpatialError::Kind::MemoryBudgetExceeded);
        EXPECT_EQ(refused.error().memory.requested, c.block);
        EXPECT_LT(refused.error().memory.available, c.budget);
        // What was reserved before the refusal must have been given back.
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
    // The token is set before the search starts, so the error is due even though the input is
    // valid.
    auto cancelled = context_with(2);
    cancelled.cancellation().cancel();
    EXPECT_EQ(pairs_with_order(positions, all, all, nullptr, 2.0f, {}, cancelled).error(), SpatialError::cancelled());
}

}  // namespace
}  // namespace korvalin::spatial
