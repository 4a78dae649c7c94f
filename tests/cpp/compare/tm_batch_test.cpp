/*
 * Checks scoring many pairs of structures at once, with and without a screen that skips pairs
 * unlikely to reach a threshold. The reference values come from tm_score_scheduled on single
 * pairs, and batch results must equal them exactly for any worker count tried. Pairs are numbered
 * by a flat index that all_pairs_index turns into (i, j), and scores come back in that order. A
 * screened run keeps the same positions but writes NaN for a pruned pair, next to counts of how
 * each pair was settled. Errors, a small memory budget and cancellation must fail the whole batch.
 */
#include "compare/alignment/tm_batch.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "compare/alignment/tm_screen.hpp"
#include "compare/superposed.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/execution/memory.hpp"
#include "fixtures.hpp"

namespace korvalin::compare {
namespace {

// An empty ratio turns the coarse stage off, so pairs can then be pruned by the upper bound only.
TmPrefilter screen(std::optional<double> ratio, double threshold) { return TmPrefilter{ratio, threshold}; }

using testing::chain;
using testing::moved;
using testing::perturbed;

// The default budget of 1 GiB is far above what these jobs need, so memory matters only in tests
// that pass their own budget.
core::ExecutionContext batch_context(std::size_t workers, std::uint64_t budget = 1u << 30) {
    return core::ExecutionContext::builder()
        .workers(workers)
        .memory_budget(*core::MemoryBudget::create(budget))
        .scratch_bytes(0)
        .finish();
}

// Five related structures of 40 points and their spans.
struct Family {
    // The views point into these points, so they are taken only after the list is complete, and a
    // Family must outlive every copy of its views. Copying a Family would leave the views of the
    // copy on the points of the source.
    std::vector<testing::Points> owned;
    std::vector<Points> views;
    explicit Family(std::size_t count, std::size_t length = 40) {
        const auto base = chain(length, 11);
        for (std::size_t i = 0; i < count; ++i) {
            // Member 0 is neither moved nor perturbed; later members drift further from the base,
            // which gives the pairs different scores.
            owned.push_back(perturbed(moved(base, 0.2 * i, 1.0 * i), 0.3 * i, 100 + i));
        }
        for (const auto& s : owned) views.emplace_back(s);
    }
};

TEST(TmBatch, AllPairsOrderAndScores) {
    // Fewer than two structures make no pairs, which is an empty success and not an error.
    EXPECT_TRUE(tm_score_all_pairs({}, batch_context(2))->empty());
    Family one(1);
    EXPECT_TRUE(tm_score_all_pairs(one.views, batch_context(2))->empty());
    Family three(3);
    const auto scores = *tm_score_all_pairs(three.views, batch_context(2));
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores[0], *tm_score_scheduled(three.views[0], three.views[1], true));
    EXPECT_EQ(scores[1], *tm_score_scheduled(three.views[0], three.views[2], true));
    EXPECT_EQ(scores[2], *tm_score_scheduled(three.views[1], three.views[2], true));
    for (std::uint64_t m : {2u, 5u, 9u}) {
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < m; ++i) {
            // Walks i < j in row-major order while k counts up. For m = 5, k = 0 to 3 are (0, 1)
            // to (0, 4), and k = 4 is (1, 2).
            for (std::size_t j = i + 1; j < m; ++j) EXPECT_EQ(tm_batch::all_pairs_index(m, k++), (StructurePair{i, j}));
        }
    }
}

TEST(TmBatch, ExplicitPairsAndWorkerCounts) {
    Family five(5);
    // A structure may be paired with itself, and both directions of a pair may be listed; each
    // entry gets its own score, in list order.
    const std::vector<StructurePair> pairs{{2, 2}, {4, 0}, {0, 4}, {1, 3}, {3, 1}, {0, 1}};
    const auto one = *tm_score_pairs(five.views, pairs, batch_context(1));
    EXPECT_NEAR(one[0], 1.0, 1e-9);
    EXPECT_EQ(*tm_score_pairs(five.views, pairs, batch_context(4)), one);
    EXPECT_EQ(*tm_score_all_pairs(five.views, batch_context(1)), *tm_score_all_pairs(five.views, batch_context(8)));
    EXPECT_TRUE(tm_score_pairs(five.views, {}, batch_context(4))->empty());
}

TEST(TmBatch, Failures) {
    Family three(3);
    const std::vector<StructurePair> bad{{0, 1}, {1, 3}};
    EXPECT_EQ(tm_score_pairs(three.views, bad, batch_context(2)).error().kind, CompareError::Kind::InvalidMapping);

    // The first mismatched pair in row-major order decides.
    const auto a = chain(10), b = chain(12), c = chain(10, 3), d = chain(11);
    // Pair (0, 1) has equal lengths, so (0, 2) with 10 against 12 is the first mismatch. The pairs
    // (0, 3) and (2, 3) mismatch too but come later, whichever worker meets them first.
    const std::vector<Points> mixed{a, c, b, d};
    EXPECT_EQ(tm_score_all_pairs(mixed, batch_context(2)).error(), CompareError::length_mismatch(10, 12));

    // 384 x 100 + 128 bytes per job.
    const auto hundred = chain(100);
    const std::vector<Points> big{hundred, hundred, chain(30)};
    // One byte less than the 384 * 100 + 128 = 38528 that a job of 100 points needs. The last
    // check of this test gives exactly that amount, and a single pair then runs even with two
    // workers.
    const auto refused = tm_score_all_pairs(big, batch_context(2, 38527));
    ASSERT_FALSE(refused);
    ASSERT_EQ(refused.error().kind, CompareError::Kind::Spatial);
    EXPECT_EQ(refused.error().spatial.kind, spatial::SpatialError::Kind::MemoryBudgetExceeded);
    EXPECT_EQ(refused.error().spatial.memory.requested, 38528u);
    // It keeps its code, E4002, with the help of its own cause.
    const core::Diagnostic diagnostic = refused.error().to_diagnostic();
    EXPECT_EQ(diagnostic.code, core::Code::error(4002));
    EXPECT_EQ(diagnostic.context_value("remedy"), core::code_hint(core::Code::error(7001)));
    EXPECT_EQ(tm_score_pairs(big, std::vector<StructurePair>{{0, 1}}, batch_context(2, 38528)).value().size(), 1u);
}

TEST(TmBatch, CancellingMidRunReturnsNoScores) {
    Family five(5);
    for (const std::size_t workers : {1u, 4u}) {
        // Made anew for each worker count, because the run cancels its own context.
        const auto ctx = batch_context(workers);
        const std::uint64_t m = five.views.size();
        auto source = [&](std::uint64_t k) {
            // Cancels from inside the run, when the sixth of ten pairs is requested. Pairs handed
            // out earlier may already have scores, yet the caller must get an error and no partial
            // list.
            if (k == 5) ctx.cancellation().cancel();
            return tm_batch::all_pairs_index(m, k);
        };
        const auto done = tm_batch::run(10, source, nullptr, five.views, 1000, ctx);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), "spatial comparison failed: spatial operation cancelled");
    }
}

TEST(TmScreen, BoundPruningAndCounts) {
    // Identical structures: never pruned by bound, even at threshold 1.
    const auto a = chain(60, 2);
    TmBound bound;
    // The bound is exactly 1 here, and pruning needs a bound strictly below the threshold, so a
    // perfect pair survives even the strictest one.
    EXPECT_EQ(tm_upper_bound(a, a, bound), 1.0);
    const TmPrefilter strict = screen(std::nullopt, 1.0);
    const auto same = strict.settle(a, a, bound);
    EXPECT_EQ(same->first, Settled::Evaluated);
    EXPECT_NEAR(same->second, 1.0, 1e-9);

    // Unrelated structures are pruned by bound; a threshold equal to the bound is not.
    const auto other = chain(60, 77);
    const double upper = tm_upper_bound(other, a, bound);
    EXPECT_LT(upper, 0.9) << upper;
    EXPECT_EQ(screen(std::nullopt, 0.95).settle(other, a, bound)->first, Settled::PrunedBound);
    EXPECT_TRUE(std::isnan(screen(std::nullopt, 0.95).settle(other, a, bound)->second));
    // Using the bound itself as the threshold tests the equal case: the pair must still be scored.
    EXPECT_EQ(screen(std::nullopt, upper).settle(other, a, bound)->first, Settled::Evaluated);

    const auto two = chain(2);
    // Too few points is an error both with and without the coarse stage, not a pruned pair.
    EXPECT_EQ(screen(std::nullopt, 0.5).settle(two, two, bound).error().kind, CompareError::Kind::Superposition);
    EXPECT_EQ(screen(0.5, 0.5).settle(two, two, bound).error().kind, CompareError::Kind::Superposition);

    // More than 512 points: the unsampled points raise the bound.
    const auto long_a = chain(700, 5), long_b = chain(700, 6);
    // The bound samples 512 points and must credit each of the other 700 - 512 = 188 with the full
    // value of 1, since nothing is known about them. Anything less could prune a pair that reaches
    // the threshold.
    EXPECT_GE(tm_upper_bound(long_b, long_a, bound), 188.0 / 700.0);

    Family five(5);
    std::vector<Points> mixed = five.views;
    // Named variables, because mixed holds only views and the points must live until the last run.
    // With the five related structures they make 7 * 6 / 2 = 21 pairs, and being unrelated they
    // give the screen something to prune.
    const auto far1 = chain(40, 901), far2 = chain(40, 902);
    mixed.push_back(far1);
    mixed.push_back(far2);
    for (const auto& prefilter : {screen(std::nullopt, 0.8), screen(0.9, 0.8)}) {
        const auto one = *tm_screen_all_pairs(mixed, prefilter, batch_context(1));
        const auto all = *tm_screen_all_pairs(mixed, prefilter, batch_context(8));
        EXPECT_EQ(one.evaluated + one.pruned_bound + one.pruned_coarse, one.scores.size());
        EXPECT_EQ(one.scores.size(), 21u);
        EXPECT_GT(one.pruned_bound + one.pruned_coarse, 0u);
        if (!prefilter.coarse_ratio) {
            EXPECT_EQ(one.pruned_coarse, 0u);
        }
        EXPECT_EQ(all.evaluated, one.evaluated);
        EXPECT_EQ(all.pruned_bound, one.pruned_bound);
        EXPECT_EQ(all.pruned_coarse, one.pruned_coarse);
        const auto full = *tm_score_all_pairs(mixed, batch_context(4));
        std::uint64_t nan = 0;
        for (std::size_t k = 0; k < full.size(); ++k) {
            // NaN never equals itself, so pruned entries need isnan; an equality check would fail
            // on them. The other entries must match the unscreened batch exactly, which shows that
            // screening leaves the surviving scores unchanged.
            if (std::isnan(one.scores[k])) {
                ++nan;
                EXPECT_TRUE(std::isnan(all.scores[k]));
            } else {
                EXPECT_EQ(one.scores[k], full[k]);
                EXPECT_EQ(all.scores[k], full[k]);
            }
        }
        EXPECT_EQ(nan, one.pruned_bound + one.pruned_coarse);
    }
}

}  // namespace
}  // namespace korvalin::compare
