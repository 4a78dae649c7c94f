/*
 * Checks that neighbour pairs folded into accumulators match the pairs of a reference search,
 * across backends, worker counts, selections and boxes. Some tests go through the request entry
 * points; others call the cell-list and cross-selection reducers, the window planner and the block
 * runner directly on the shared pool. Results come back as a list of accumulators, so tests that
 * only care about the pairs flatten and sort them first, while tests of the block layout compare
 * the number or the exact contents of the accumulators. Failure tests look at which error wins and
 * whether Init ran at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>

#include "core/parallel/shared_pool.hpp"
#include "spatial/queries/reduce.hpp"
#include "spatial/queries/visit_within.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::context_with;
using testing::cubic_box;
using testing::iota;
using testing::kNaN;
using testing::list_of;
using testing::reference_pairs;

using Pairs = std::vector<NeighborPair>;
using Accs = std::vector<Pairs>;

// Init and Fold collecting the pairs, counting the Init calls.
struct Collect {
    // Atomic so the count stays exact if accumulators are made on several threads, and mutable
    // because Init is called through a const operator. The atomic also makes Collect non-copyable,
    // so it has to be passed by reference.
    mutable std::atomic<int> inits{0};
    Pairs operator()() const {
        ++inits;
        return {};
    }
};
inline void fold_pair(Pairs& acc, std::uint32_t i, std::uint32_t j, float d2) { acc.push_back({i, j, d2}); }

// Puts the pairs in (i, j) order so that a comparison does not depend on how they were split into
// blocks. Duplicates are kept on purpose: a pair folded twice makes the result longer than the
// reference and fails the test.
Pairs joined(const Accs& accs) {
    Pairs out;
    for (const auto& acc : accs) out.insert(out.end(), acc.begin(), acc.end());
    std::sort(out.begin(), out.end(),
              [](const NeighborPair& a, const NeighborPair& b) { return std::pair(a.i, a.j) < std::pair(b.i, b.j); });
    return out;
}

// Request settings with defaults for a plain run: no box, automatic backend, one worker, cutoff 1.
// Tests fill it by position, as in Reduce{close, nullptr, backend, workers}, so reordering the
// fields changes what those tests ask for.
struct Reduce {
    Positions positions;
    const PeriodicBox* box = nullptr;
    SpatialBackend backend = SpatialBackend::Auto;
    std::size_t workers = 1;
    float cutoff = 1.0f;
    // The scenes hold atoms without a finite position, which every path must skip.
    SpatialOptions options{.non_finite = NonFiniteAtoms::Skip};

    // A context passed in replaces the one built from workers, so the workers field has no effect
    // on such a run. The backend field likewise overwrites options.backend, so a test must set the
    // field and not the option.
    SpatialResult<Accs> run(const core::AtomSelection& q, const core::AtomSelection& t, const Collect& init,
                            const core::ExecutionContext* context = nullptr) const {
        const auto own = context_with(workers);
        SpatialOptions o = options;
        o.backend = backend;
        const PairRequest request{positions, box, q, t, context ? *context : own, o, cutoff};
        return reduce_pairs_within_unsorted(request, init, fold_pair);
    }
};

// Points on a line 10 apart: one occupied cell each for a cutoff of 1.
std::vector<Position> line(std::size_t n) {
    std::vector<Position> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = {10.0f * static_cast<float>(k), 0, 0};
    return out;
}

// The build result is dereferenced without a check, so this helper is only for inputs whose build
// succeeds. An empty selection, or positions that are all NaN, still count as such inputs and give
// a list without usable atoms.
CellList build_reduce_cells(Positions positions, std::span<const std::uint32_t> selection, float cutoff,
                            const PeriodicBox* box = nullptr) {
    return *CellList::build_with_options(positions, selection, box, cutoff, 2.0f, 1'000'000);
}

core::SharedPool* pool() { return core::SharedPool::global().get(); }

// Runs f on a pool worker (on the calling thread when the pool has none).
template <class F>
void on_pool_worker(F f) {
    if (!pool()->has_workers()) return f();
    // The wait keeps this frame alive until the job has finished, which lets f capture the
    // caller's locals by reference and lets the caller read them right afterwards.
    core::JobGroup group;
    pool()->spawn(group, 1, f);
    group.wait();
}

// The requests carry several faults at once and lose them one by one. NaN cutoff, cancelled
// context and zero ratio together report the cutoff; without the NaN the cancellation is reported;
// with an ordinary context the ratio is finally reported.
TEST(PairReduce, ChecksInPrecedenceWithoutCallingInit) {
    const auto points = testing::random_points(50, 0, 5, 1);
    const auto all = core::AtomSelection::all(50);
    core::CancellationToken token;
    token.cancel();
    const auto cancelled = *core::ExecutionContext::builder().cancellation(token).scratch_bytes(0).build();
    Reduce bad_option{points};
    bad_option.options.kd_query_ratio = 0;
    Collect init;

    Reduce nan = bad_option;
    nan.cutoff = kNaN;
    EXPECT_EQ(nan.run(all, all, init, &cancelled).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(bad_option.run(all, all, init, &cancelled).error(), SpatialError::cancelled());
    EXPECT_EQ(bad_option.run(all, all, init).error(), SpatialError::invalid_option(SpatialOption::KdQueryRatio));
    EXPECT_EQ(init.inits.load(), 0);
}

// The number of accumulators shows which path ran: the fallback path returns exactly one, even
// when it folds nothing, while a block path returns one per block and so may return none.
TEST(PairReduce, ChoosesItsPath) {
    const auto points = testing::random_points(40, 0, 3, 2);
    const auto none = core::AtomSelection::empty();
    const auto all = core::AtomSelection::all(40);
    Collect init;
    Reduce cell{points, nullptr, SpatialBackend::CellList, 4};

    auto empty_auto = Reduce{points}.run(none, none, init);
    ASSERT_TRUE(empty_auto);
    EXPECT_EQ(empty_auto->size(), 1u);
    EXPECT_TRUE(empty_auto->front().empty());

    EXPECT_TRUE(cell.run(none, all, init)->empty());    // cross path, no queries
    EXPECT_EQ(cell.run(none, none, init)->size(), 1u);  // one selection, empty list declines

    // All five atoms are selected but none has a usable position, so the cell list ends up empty
    // and the same-selection path declines. Four workers therefore still give a single empty
    // accumulator.
    std::vector<Position> unusable(5, Position{kNaN, 0, 0});
    Reduce nan_cell = cell;
    nan_cell.positions = unusable;
    auto declined = nan_cell.run(core::AtomSelection::all(5), core::AtomSelection::all(5), init);
    ASSERT_TRUE(declined);
    ASSERT_EQ(declined->size(), 1u);
    EXPECT_TRUE(declined->front().empty());

    // The parallel same-selection path declines periodic lists, so this run gives one accumulator
    // despite its four workers. The pairs are still compared with a reference that uses the box,
    // since falling back must not lose the periodic images.
    const PeriodicBox box = cubic_box(3.0);
    Reduce periodic = cell;
    periodic.box = &box;
    auto one = periodic.run(all, all, init);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    EXPECT_EQ(joined(*one), reference_pairs(points, iota(40), iota(40), &box, 1.0f));
}

TEST(PairReduce, OverlappingSelectionsFoldEachPairOnceOnEveryPath) {
    const std::vector<Position> close(5, Position{1, 1, 1});
    // All points coincide, so only the selections decide the pairs. Pair (2, 3) qualifies both
    // ways round, as 2 in the queries with 3 in the targets and the reverse, yet must appear once.
    // Atom 0 is in neither selection, and atoms 2 and 3 must not pair with themselves.
    const Pairs expected = {{1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {2, 3, 0}, {2, 4, 0}, {3, 4, 0}};
    for (const SpatialBackend backend : testing::kAllBackends) {
        for (const std::size_t workers : {1u, 4u}) {
            Collect init;
            auto accs = Reduce{close, nullptr, backend, workers}.run(list_of({1, 2, 3}), list_of({2, 3, 4}), init);
            ASSERT_TRUE(accs);
            EXPECT_EQ(joined(*accs), expected) << backend_name(backend) << " " << workers;
        }
    }
}

TEST(PairReduce, EveryPathFoldsTheReferencePairs) {
    for (const auto& scene : testing::scenes()) {
        const auto n = static_cast<std::uint32_t>(scene.positions.size());
        // Two selections that overlap only in part. For indices 0 to 5, q is {1, 2, 4, 5} and t is
        // {0, 2, 4}: atoms 2 and 4 are in both, 0, 1 and 5 are in one, and 3 is in neither.
        std::vector<std::uint32_t> q, t;
        for (std::uint32_t k = 0; k < n; ++k) {
            if (k % 3 != 0) q.push_back(k);
            if (k % 2 == 0) t.push_back(k);
        }
        for (const SpatialBackend backend : testing::kAllBackends) {
            for (const std::size_t workers : {1u, 3u}) {
                Reduce r{scene.positions, scene.box_or_null(), backend, workers, scene.cutoff};
                Collect init;
                auto same = r.run(core::AtomSelection::all(n), core::AtomSelection::all(n), init);
                ASSERT_TRUE(same) << scene.name;
                EXPECT_EQ(joined(*same),
                          reference_pairs(scene.positions, iota(n), iota(n), scene.box_or_null(), scene.cutoff))
                    << scene.name << " " << backend_name(backend) << " " << workers;
                auto cross = r.run(list_of(q), list_of(t), init);
                ASSERT_TRUE(cross) << scene.name;
                EXPECT_EQ(joined(*cross), reference_pairs(scene.positions, q, t, scene.box_or_null(), scene.cutoff))
                    << scene.name << " " << backend_name(backend) << " " << workers;
            }
        }
    }
}

TEST(PairReduce, FoldExceptionIsAWorkerPanicOnlyOnTheParallelPaths) {
    const auto points = testing::random_points(600, 0, 10, 3);
    const auto all = core::AtomSelection::all(600);
    const auto half = list_of(std::vector<std::uint32_t>(iota(300)));
    auto throwing = [](Pairs&, std::uint32_t, std::uint32_t, float) { throw std::runtime_error("fold"); };
    // The first pass uses equal selections and the second 300 queries against 600 targets, so both
    // the same-selection path and the cross path have to turn the exception into an error value.
    for (const bool cross : {false, true}) {
        const auto context = context_with(4);
        SpatialOptions options;
        options.non_finite = NonFiniteAtoms::Skip;
        options.backend = SpatialBackend::CellList;
        const PairRequest request{points, nullptr, cross ? half : all, all, context, options, 1.5f};
        auto accs = reduce_pairs_within_unsorted(request, [] { return Pairs{}; }, throwing);
        EXPECT_EQ(accs.error(), SpatialError::worker_panicked());
    }
    // With one worker the exception leaves the call unchanged instead of becoming an error value,
    // so a caller of this entry has to be ready for both forms of failure.
    const auto serial = context_with(1);
    SpatialOptions options;
    options.non_finite = NonFiniteAtoms::Skip;
    options.backend = SpatialBackend::CellList;
    const PairRequest request{points, nullptr, all, all, serial, options, 1.5f};
    EXPECT_THROW((void)reduce_pairs_within_unsorted(request, [] { return Pairs{}; }, throwing), std::runtime_error);
}

// The order-free entry folds the same pairs as the reference on every
// path, at any worker count and block size; its dense walk by runs of cells
// is exercised on grids with one cell per axis, thin rows and slabs, points
// on cell faces and beyond the grid's last cell, listed atoms that are not
// finite, and a clump that leaves most cells empty.
TEST(PairReduce, AnyOrderFoldsTheReferencePairs) {
    // The box is stored by value, so the pointer taken from it later stays valid for as long as
    // the list of cases is left alone.
    struct Case {
        std::string name;
        std::vector<Position> positions;
        std::optional<PeriodicBox> box;
        float cutoff;
    };
    std::vector<Case> cases;
    for (auto& scene : testing::scenes()) cases.push_back({scene.name, scene.positions, scene.box, scene.cutoff});
    cases.push_back({"one cell", testing::random_points(30, 0, 1, 5), std::nullopt, 2.0f});
    // Stretching y by 40 while x and z stay within the unit range gives a grid that is long on one
    // axis and about one cutoff wide on the others.
    auto row = testing::random_points(300, 0, 1, 6);
    for (auto& p : row) p[1] *= 40.0f;
    cases.push_back({"row", row, std::nullopt, 1.0f});
    auto slab = testing::random_points(900, 0, 12, 7);
    for (auto& p : slab) p[2] *= 0.05f;
    cases.push_back({"slab", slab, std::nullopt, 1.5f});
    // The 6 x 5 x 4 lattice has a spacing equal to the cutoff, so adjacent points are at exactly
    // the limit. Both 1.5 and its square 2.25 are exact in float, so rounding cannot hide a
    // disagreement with the reference about pairs on the boundary.
    std::vector<Position> faces;
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 5; ++y) {
            for (int z = 0; z < 4; ++z) faces.push_back({1.5f * x, 1.5f * y, 1.5f * z});
        }
    }
    // This atom has index 120, a multiple of 3, so it is in both selections built below and has to
    // be skipped as a query and as a target.
    faces.push_back({kNaN, 0, 0});
    cases.push_back({"faces", faces, std::nullopt, 1.5f});
    // The first 1200 points shrink to a tenth of the range, from 30 to 3 along each axis, while
    // the other 300 stay spread out. A few cells become crowded and most hold nothing.
    auto clump = testing::random_points(1500, 0, 30, 8);
    for (std::size_t k = 0; k < 1200; ++k) clump[k] = {clump[k][0] * 0.1f, clump[k][1] * 0.1f, clump[k][2] * 0.1f};
    cases.push_back({"clump", clump, std::nullopt, 2.0f});

    for (const Case& c : cases) {
        const auto n = static_cast<std::uint32_t>(c.positions.size());
        const PeriodicBox* box = c.box ? &*c.box : nullptr;
        std::vector<std::uint32_t> some;
        for (std::uint32_t k = 0; k < n; ++k) {
            if (k % 3 != 1) some.push_back(k);
        }
        // The first pair has equal selections; the second has different ones, with the targets a
        // subset of the queries. In the second, two atoms that are both in some qualify in either
        // order but must still be folded once.
        for (const auto& [q, t] : {std::pair{some, some}, std::pair{iota(n), some}}) {
            const Pairs expected = reference_pairs(c.positions, q, t, box, c.cutoff);
            for (const SpatialBackend backend :
                 {SpatialBackend::CellList, SpatialBackend::KdTree, SpatialBackend::Auto}) {
                for (const std::size_t workers : {1u, 2u, 4u}) {
                    for (const std::size_t blocks : {std::size_t{0}, std::size_t{64}}) {
                        const auto context = context_with(workers);
                        SpatialOptions options;
                        options.non_finite = NonFiniteAtoms::Skip;
                        options.backend = backend;
                        // Both selections are named variables so that they outlive the request,
                        // whether it copies them or refers to them.
                        const auto query = list_of(q);
                        const auto target = list_of(t);
                        const PairRequest request{c.positions, box, query, target, context, options, c.cutoff};
                        Accs accs;
                        // The consumer appends to a plain vector without a lock, so this relies on
                        // accumulators being handed over one at a time, even with four workers.
                        // They may come in any order, which is why the result is compared after
                        // joined() has sorted it.
                        auto done = consume_pairs_within_any_order(
                            request, [] { return Pairs{}; }, fold_pair,
                            [&](Pairs&& acc) { accs.push_back(std::move(acc)); }, blocks);
                        ASSERT_TRUE(done) << c.name;
                        EXPECT_EQ(joined(accs), expected)
                            << c.name << " " << backend_name(backend) << " workers " << workers << " blocks " << blocks;
                    }
                }
            }
        }
    }
}

// Differs from reduce_pairs_within_unsorted, where a single worker lets the exception through:
// here one worker must also report it as an error value.
TEST(PairReduce, AnyOrderFoldExceptionIsAWorkerPanicAtEveryWorkerCount) {
    const auto points = testing::random_points(600, 0, 10, 3);
    const auto all = core::AtomSelection::all(600);
    auto throwing = [](Pairs&, std::uint32_t, std::uint32_t, float) { throw std::runtime_error("fold"); };
    for (const std::size_t workers : {1u, 4u}) {
        const auto context = context_with(workers);
        SpatialOptions options;
        options.non_finite = NonFiniteAtoms::Skip;
        options.backend = SpatialBackend::CellList;
        const PairRequest request{points, nullptr, all, all, context, options, 1.5f};
        auto done = consume_pairs_within_any_order(request, [] { return Pairs{}; }, throwing, [](Pairs&&) {});
        EXPECT_EQ(done.error(), SpatialError::worker_panicked()) << workers;
    }
}

TEST(PairReduceSame, BlocksOfSixtyFourOccupiedCells) {
    Collect init;
    const auto one = line(1);
    const auto single = build_reduce_cells(one, iota(1), 1.0f);
    // The result has two layers: the outer one holds an error, the inner one is empty when the
    // path declines. Both must be checked before the accumulators are read.
    auto accs = cell::unique::reduce_pairs_same_selection_parallel(single, iota(1), pool(), 8, 1.0f, init, fold_pair);
    ASSERT_TRUE(accs && *accs);
    EXPECT_EQ((*accs)->size(), 1u);
    EXPECT_TRUE((*accs)->front().empty());
    EXPECT_EQ(init.inits.load(), 1);

    // The points are too far apart to form pairs, so the accumulator count depends on the occupied
    // cells alone. 64 cells fill one block exactly, and the 65th opens a second.
    for (const std::size_t cells : {64u, 65u}) {
        const auto points = line(cells);
        const auto list = build_reduce_cells(points, iota(static_cast<std::uint32_t>(cells)), 1.0f);
        ASSERT_EQ(list.occupied().size(), cells);
        auto blocks = cell::unique::reduce_pairs_same_selection_parallel(list, iota(static_cast<std::uint32_t>(cells)),
                                                                         pool(), 8, 1.0f, init, fold_pair);
        ASSERT_TRUE(blocks && *blocks);
        EXPECT_EQ((*blocks)->size(), cells == 64 ? 1u : 2u);
    }
}

TEST(PairReduceSame, WindowPlan) {
    // 10,000 items in blocks of 64 need 156.25 blocks, rounded up to 157. With 16 blocks to a
    // window that makes 10 windows, and the last holds 157 - 9 * 16 = 13 blocks, still enough for
    // all 8 tasks.
    const auto plan = reduce::plan_windows(reduce::block_count(10'000, 64), 8, 8);
    EXPECT_EQ(plan.blocks, 157u);
    EXPECT_EQ(plan.window, 16u);
    ASSERT_EQ(plan.windows(), 10u);
    EXPECT_EQ(plan.end(9) - plan.first(9), 13u);
    EXPECT_EQ(plan.tasks(9), 8u);
    // Cheap accumulators: every block in one window, shared by the tasks.
    const auto whole = reduce::plan_windows(157, 8, 4, true);
    ASSERT_EQ(whole.windows(), 1u);
    EXPECT_EQ(whole.end(0), 157u);
    EXPECT_EQ(whole.tasks(0), 4u);
    EXPECT_EQ(reduce::plan_windows(0, 8, 4, true).windows(), 0u);
}

// Blocks taken apart from each other still run once each and are consumed
// in block order, whatever the block count left over by the tasks.
TEST(PairReduceSame, SpreadBlocksRunOnceAndAreConsumedInOrder) {
    // The counts include ones that do not divide evenly among the workers: 65 blocks over 4
    // workers leave 1 and 157 over 8 leave 5. A single block with 8 workers covers more workers
    // than work.
    for (const std::size_t blocks :
         {std::size_t{1}, std::size_t{5}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{157}}) {
        for (const std::size_t workers : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{8}}) {
            std::vector<std::atomic<int>> runs(blocks);
            std::vector<std::size_t> consumed;
            // The body returns its own block number, so the consumed list shows the order
            // directly. The separate run counters catch a block that was executed twice but
            // consumed once.
            auto body = [&](std::size_t b) -> SpatialResult<std::size_t> {
                runs[b].fetch_add(1);
                return b;
            };
            auto done = reduce::consume_block_windows<std::size_t>(
                pool(), workers, blocks, body, [&](std::size_t&& b) { consumed.push_back(b); }, true, true);
            ASSERT_TRUE(done) << blocks << " blocks, " << workers << " workers";
            std::vector<std::size_t> expected(blocks);
            std::iota(expected.begin(), expected.end(), std::size_t{0});
            EXPECT_EQ(consumed, expected) << blocks << " blocks, " << workers << " workers";
            for (std::size_t b = 0; b < blocks; ++b) EXPECT_EQ(runs[b].load(), 1) << "block " << b;
        }
    }
}

TEST(PairReduceSame, RefusesBadCutoffsAndIndicesBeforeDeclining) {
    const auto points = testing::random_points(20, 0, 4, 4);
    const auto plain = build_reduce_cells(points, iota(20), 1.0f);
    const PeriodicBox box = cubic_box(4.0);
    const auto periodic = build_reduce_cells(points, iota(20), 1.0f, &box);
    const auto empty = build_reduce_cells(points, {}, 1.0f);
    Collect init;
    auto run = [&](const CellList& list, std::span<const std::uint32_t> selection, float cutoff) {
        return cell::unique::reduce_pairs_same_selection_parallel(list, selection, pool(), 4, cutoff, init, fold_pair);
    };
    // The list was built for a cutoff of 1, so asking it for pairs within 2 is refused as an
    // invalid cutoff, just like NaN.
    EXPECT_EQ(run(plain, iota(20), 2.0f).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(run(plain, iota(20), kNaN).error(), SpatialError::invalid_cutoff());
    // There are 20 atoms, so 19 is the last valid index. Index 3 passes and 20 is the first bad
    // one, which the message must name. The periodic and empty lists would decline a valid
    // selection, but they must report the bad index first.
    const std::vector<std::uint32_t> past = {3, 20, 21};
    for (const CellList* list : {&plain, &periodic, &empty}) {
        auto refused = run(*list, past, 1.0f);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "atom 20 is outside the coordinate array");
    }
    // Declining is a success with an empty optional, not an error, and it happens before any
    // accumulator is made. The final count of zero Init calls covers the refusals above as well.
    EXPECT_FALSE(run(periodic, iota(20), 1.0f).value().has_value());
    EXPECT_FALSE(run(empty, {}, 1.0f).value().has_value());
    EXPECT_EQ(init.inits.load(), 0);
}

TEST(PairReduceCross, BlocksOfTwoHundredFiftySixQueries) {
    const auto points = testing::random_points(600, 0, 12, 5);
    const auto targets = iota(600);
    const auto list = build_reduce_cells(points, targets, 1.0f);
    const std::vector<std::uint32_t> none;
    Collect init;
    // With no queries the call succeeds with an empty list even though the cutoff is NaN, so the
    // empty case is settled before the cutoff is checked.
    EXPECT_TRUE(reduce_cross_selection(list, none, targets, kNaN, pool(), 4, init, fold_pair)->empty());
    EXPECT_EQ(init.inits.load(), 0);
    // 256 queries fill one block exactly and 257 need a second one, which holds a single query.
    for (const std::uint32_t n : {256u, 257u}) {
        const auto queries = iota(n);
        auto accs = reduce_cross_selection(list, queries, targets, 1.0f, pool(), 4, init, fold_pair);
        ASSERT_TRUE(accs);
        EXPECT_EQ(accs->size(), n == 256 ? 1u : 2u);
        EXPECT_EQ(joined(*accs), reference_pairs(points, queries, targets, nullptr, 1.0f));
    }

    // 5120 queries make 20 blocks. With 4 workers a window holds 8, so the ranges are 0 to 8, 8 to
    // 16 and a short 16 to 20, with the end excluded. One worker gets windows of 2, hence 10 of
    // them.
    const auto four = reduce::plan_windows(reduce::block_count(5120, 256), 8, 4);
    ASSERT_EQ(four.windows(), 3u);
    using Range = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(Range(four.first(0), four.end(0)), Range(0, 8));
    EXPECT_EQ(Range(four.first(1), four.end(1)), Range(8, 16));
    EXPECT_EQ(Range(four.first(2), four.end(2)), Range(16, 20));
    const auto one = reduce::plan_windows(20, 8, 1);
    EXPECT_EQ(one.windows(), 10u);
    EXPECT_EQ(one.window, 2u);
    EXPECT_EQ(one.tasks(0), 1u);
}

TEST(PairReduceCross, EmptyIndexAndPeriodicGridWithoutBox) {
    const auto points = testing::random_points(300, 0, 6, 6);
    std::vector<Position> unusable(300, Position{kNaN, 0, 0});
    const auto empty = build_reduce_cells(unusable, iota(300), 1.0f);
    Collect init;
    // Unlike the same-selection path, the cross path does not decline an empty index. The 300
    // queries still make two blocks, of 256 and 44, and both accumulators come back empty.
    auto fresh = reduce_cross_selection(empty, iota(300), iota(300), 1.0f, pool(), 4, init, fold_pair);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->size(), 2u);
    EXPECT_TRUE(fresh->front().empty() && fresh->back().empty());

    const PeriodicBox box = cubic_box(6.0);
    auto periodic = build_reduce_cells(points, iota(300), 1.0f, &box);
    auto with_box = reduce_cross_selection(periodic, iota(100), iota(300), 1.0f, pool(), 4, init, fold_pair);
    ASSERT_TRUE(with_box);
    EXPECT_EQ(joined(*with_box), reference_pairs(points, iota(100), iota(300), &box, 1.0f));
    // The grid stays periodic but no longer has a box to measure images with. The reduction has to
    // fail here, since folding plain distances would silently drop pairs that cross the boundary.
    periodic.forget_periodic_box();
    auto without = reduce_cross_selection(periodic, iota(100), iota(300), 1.0f, pool(), 4, init, fold_pair);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message(), "unit cell is degenerate or non-finite");
}

TEST(PairReduceWindows, LowestFailingBlockWinsAndNothingIsReturned) {
    // Block 3 waits (a bounded while) for block 9 to fail first when both run
    // in one window; either way block 3's error comes back.
    std::atomic<bool> nine_failed{false};
    // A plain bool is enough because it is written only between runs, before the blocks that read
    // it start. The flag set by block 9 is atomic because another thread may poll it during the
    // run.
    bool together = false;
    auto body = [&](std::size_t b) -> SpatialResult<int> {
        if (b == 9) {
            nine_failed = true;
            return std::unexpected(SpatialError::atom_out_of_bounds(9));
        }
        if (b == 3) {
            // The wait ends after 2000 sleeps of a millisecond, roughly two seconds, so the test
            // still finishes if block 9 never gets to run.
            for (int k = 0; together && k < 2000 && !nine_failed; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::unexpected(SpatialError::atom_out_of_bounds(3));
        }
        return static_cast<int>(b);
    };
    for (const std::size_t workers : {1u, 5u, 16u}) {
        // Blocks 3 and 9 share the first window only if it holds at least 10 blocks. In a smaller
        // window, or on a pool without workers, block 3 would wait for a block that cannot start
        // before it returns.
        together = reduce::plan_windows(12, pool()->threads(), workers).window >= 10 && pool()->has_workers();
        nine_failed = false;
        auto ran = reduce::run_block_windows<int>(pool(), workers, 12, body);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), SpatialError::atom_out_of_bounds(3));
    }
}

TEST(PairReduceWindows, SameAccumulatorsWhateverTheWorkersOrThread) {
    const auto points = testing::random_points(3000, 0, 20, 7);
    const auto all = iota(3000);
    std::vector<std::uint32_t> some;
    for (std::uint32_t k = 0; k < 3000; k += 2) some.push_back(k);
    const auto list = build_reduce_cells(points, all, 1.2f);
    const auto targets = build_reduce_cells(points, some, 1.2f);
    // The accumulators are returned unsorted, so the comparisons below also cover the split into
    // blocks and the order of pairs inside them. Worker count may change only who does the work,
    // never the result.
    auto same = [&](std::size_t workers) {
        Collect init;
        return **cell::unique::reduce_pairs_same_selection_parallel(list, all, pool(), workers, 1.2f, init, fold_pair);
    };
    auto cross = [&](std::size_t workers) {
        Collect init;
        return *reduce_cross_selection(targets, all, some, 1.2f, pool(), workers, init, fold_pair);
    };
    const Accs same_one = same(1);
    const Accs cross_one = cross(1);
    // More than one accumulator is required here; with a single block the comparisons across
    // worker counts would prove little.
    EXPECT_GT(same_one.size(), 1u);
    EXPECT_GT(cross_one.size(), 1u);
    EXPECT_EQ(same(16), same_one);
    EXPECT_EQ(cross(16), cross_one);
    Accs same_worker, cross_worker;
    // Starts both reductions from inside a pool job, so the pool is asked for work by one of its
    // own workers. They have to finish and give the same accumulators as a call from outside.
    on_pool_worker([&] {
        same_worker = same(16);
        cross_worker = cross(16);
    });
    EXPECT_EQ(same_worker, same_one);
    EXPECT_EQ(cross_worker, cross_one);
    EXPECT_EQ(joined(same_one), reference_pairs(points, all, all, nullptr, 1.2f));
    EXPECT_EQ(joined(cross_one), reference_pairs(points, all, some, nullptr, 1.2f));
}

TEST(PairVisitWithin, VisitsEachPairOnceOnEveryBackend) {
    auto points = testing::random_points(700, 0, 12, 8);
    points[10] = {kNaN, 1, 1};
    const auto all = core::AtomSelection::all(700);
    const auto expected = reference_pairs(points, iota(700), iota(700), nullptr, 1.6f);
    for (const SpatialBackend backend : testing::kAllBackends) {
        for (const std::size_t workers : {1u, 4u}) {
            const auto context = context_with(workers);
            SpatialOptions options;
            options.non_finite = NonFiniteAtoms::Skip;
            options.backend = backend;
            // The visitor appends to an ordinary vector without a lock, so this relies on its
            // calls not overlapping, even with four workers.
            Pairs seen;
            auto done =
                for_each_pairs_within_unsorted(PairSearchRequest{points, nullptr, all, all, context, options, 1.6f},
                                               [&](const NeighborPair& pair) { seen.push_back(pair); });
            ASSERT_TRUE(done);
            EXPECT_EQ(joined({seen}), expected) << backend_name(backend);
            // By default the atom is refused before any pair is visited.
            options.non_finite = NonFiniteAtoms::Refuse;
            seen.clear();
            auto refused =
                for_each_pairs_within_unsorted(PairSearchRequest{points, nullptr, all, all, context, options, 1.6f},
                                               [&](const NeighborPair& pair) { seen.push_back(pair); });
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), SpatialError::non_finite_coordinate(10)) << backend_name(backend);
            EXPECT_TRUE(seen.empty());
        }
    }
    const auto context = context_with(1);
    const auto none = core::AtomSelection::empty();
    int visits = 0;
    // No positions and no atoms make a valid request: it succeeds and the visitor is not called.
    EXPECT_TRUE(for_each_pairs_within_unsorted(PairSearchRequest{{}, nullptr, none, none, context, {}, 1.0f},
                                               [&](const NeighborPair&) { ++visits; }));
    EXPECT_EQ(visits, 0);
    // Atom 10 is still NaN and the default options refuse such atoms, yet the negative cutoff is
    // what gets reported, so the cutoff is checked before the coordinates.
    EXPECT_EQ(for_each_pairs_within_unsorted(PairSearchRequest{points, nullptr, all, all, context, {}, -1.0f},
                                             [&](const NeighborPair&) { ++visits; })
                  .error(),
              SpatialError::invalid_cutoff());
}

}  // namespace
}  // namespace korvalin::spatial
