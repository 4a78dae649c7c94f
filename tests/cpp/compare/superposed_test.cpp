/*
 * Checks TM-score from its length scale up to the full search for the best superposition.
 * tm_score_scheduled runs that search serially or in parallel, and both must give the same bits.
 * The search starts from fits on the windows listed by seed_rows, keeps the best transform of each
 * objective in Best, and passes on a short list of distinct leaders. The SeedSearch tests pin down
 * those pieces by themselves, with small inputs where order and ties can be followed.
 */
#include "compare/superposed.hpp"

#include <gtest/gtest.h>

#include "compare/alignment/seed_search.hpp"
#include "fixtures.hpp"

namespace korvalin::compare {
namespace {

using testing::chain;
using testing::moved;
using testing::perturbed;

TEST(TmScore, LengthScaleAndSearchDistances) {
    // The length formula 1.24 * cbrt(n - 15) - 1.8 gives about 0.453 for 21 residues, so the floor
    // of 0.5 applies; 22 is the first length above it.
    EXPECT_EQ(tm_d0(21), 0.5);
    EXPECT_NEAR(tm_d0(22), 0.5720, 1e-4);
    EXPECT_NEAR(tm_d0(100), 3.6521, 1e-4);
    EXPECT_NEAR(tm_d0(1000), 10.5377, 1e-4);
    // The first distance is d0 + 1.5. The second is d0 held between 4.5 and 8, so 0.5 and 3.65
    // both give 4.5, and 10 gives 8.
    EXPECT_EQ(tm_search_distances(0.5), (std::array<double, 2>{2.0, 4.5}));
    const auto at100 = tm_search_distances(tm_d0(100));
    EXPECT_NEAR(at100[0], 5.1521, 1e-4);
    EXPECT_EQ(at100[1], 4.5);
    EXPECT_EQ(tm_search_distances(10.0), (std::array<double, 2>{11.5, 8.0}));
}

TEST(TmScore, IdenticalAndMovedCopiesScoreOne) {
    // Three points are the fewest that fix a rotation, and 21 is the last length on the d0 floor.
    // Moved copies get a wider tolerance because their coordinates were rounded after the motion.
    for (const std::size_t n : {3u, 21u, 60u}) {
        const auto a = chain(n);
        EXPECT_NEAR(*tm_score(a, a), 1.0, 1e-9) << n;
        EXPECT_NEAR(*tm_score(moved(a, 1.1, 12.0), a), 1.0, 1e-6) << n;
    }
}

TEST(TmScore, FailuresComeBeforeAnyFit) {
    const auto two = chain(2);
    const auto line = std::vector<geom::Position>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Two points, or three on a line, leave the rotation about their axis open, so no unique fit
    // exists.
    EXPECT_EQ(tm_score(two, two).error().kind, CompareError::Kind::Superposition);
    EXPECT_EQ(tm_score(two, two).error().to_diagnostic().code, core::Code::error(5104));
    EXPECT_EQ(tm_score(line, line).error().kind, CompareError::Kind::Superposition);
    EXPECT_EQ(tm_score(chain(5), chain(6)).error(), CompareError::length_mismatch(5, 6));
    // Non-finite input fails in the fit, before any search.
    auto bad = chain(10);
    bad[3][0] = std::nanf("");
    EXPECT_EQ(tm_score(bad, chain(10)).error().kind, CompareError::Kind::Superposition);
}

TEST(TmScore, SerialAndParallelAgreeAndSearchBeatsThePlainFit) {
    // Half the model is displaced: the whole-set fit is a compromise, the
    // seed search finds the superposition of the other half.
    const auto reference = chain(120, 3);
    auto model = perturbed(reference, 0.4);
    // Shifts the second half by 9 A along x. Aligning one half well yields roughly 60 / 120 of the
    // score, which is why the bound below is 0.45 and not near 1.
    for (std::size_t i = 60; i < model.size(); ++i) model[i][0] += 9.0f;
    const double parallel = *tm_score_scheduled(model, reference, false);
    const double serial = *tm_score_scheduled(model, reference, true);
    EXPECT_EQ(parallel, serial);
    const auto fit = geom::superpose_weighted_with_options(model, reference, {}, kFitOptions);
    // Scores the plain least-squares fit with the same d0 and the same division by length, so the
    // two numbers can be compared directly.
    const double plain = tm_sum(model, reference, fit->transform, tm_d0(120)) / 120.0;
    EXPECT_GT(parallel, plain + 0.05);
    EXPECT_GT(parallel, 0.45);
    EXPECT_LE(parallel, 1.0);
}

TEST(TmScore, LongInputsAreSampledThenPolished) {
    const auto reference = chain(1500, 5);
    const auto model = perturbed(moved(reference, 0.3, -4.0), 0.3);
    const double serial = *tm_score_scheduled(model, reference, true);
    EXPECT_EQ(*tm_score_scheduled(model, reference, false), serial);
    EXPECT_GT(serial, 0.95);
}

TEST(SeedSearch, Rows) {
    const auto rows = seed_rows(1024);
    EXPECT_EQ(rows.size(), 618u);
    std::vector<std::size_t> lengths;
    for (const auto& r : rows) {
        // Records a length only when it changes, so the list also proves that rows are grouped by
        // length, longest first.
        if (lengths.empty() || lengths.back() != r.length) lengths.push_back(r.length);
        EXPECT_LE(r.start + r.length, 1024u);
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1024, 512, 256, 128, 64, 32, 16, 8, 4}));
    // Lengths halve while they stay at 4 or more. For 10 points that is the whole set plus six
    // windows of 5; 2 would be too short. Up to 7 points the half is below 4, so only the full row
    // is left, even for n = 0.
    EXPECT_EQ(seed_rows(10), (std::vector<SeedRow>{{0, 10}, {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    for (std::size_t n = 0; n <= 7; ++n) EXPECT_EQ(seed_rows(n), (std::vector<SeedRow>{{0, n}})) << n;
}

TEST(SeedSearch, LeadersAreDistinctAndAtMostEight) {
    geom::Rigid a;
    geom::Rigid b;
    b.translation = {1.0, 0.0, 0.0};
    std::vector<std::pair<double, geom::Rigid>> list;
    for (int i = 0; i < 12; ++i) {
        geom::Rigid t;
        t.translation = {0.0, static_cast<double>(i), 0.0};
        list.emplace_back(static_cast<double>(i), t);
    }
    EXPECT_EQ(ordered_leaders(list).size(), 8u);
    EXPECT_EQ(ordered_leaders(list).front().translation[1], 11.0);
    // Equal keys keep list order; an equal transform is kept once.
    const auto kept = ordered_leaders({{1.0, a}, {2.0, b}, {1.0, b}, {2.0, a}});
    EXPECT_EQ(kept, (std::vector<geom::Rigid>{b, a}));

    // Several GDT lanes offering the same transforms still give distinct leaders.
    const auto reference = chain(40, 9);
    const auto model = perturbed(reference, 0.8);
    const auto fit = geom::superpose_weighted_with_options(model, reference, {}, kFitOptions);
    const auto result = maximise(model, reference, Objective::gdt_counts({0.5, 1, 2, 4, 8}), fit->transform, true);
    ASSERT_FALSE(result.leaders.empty());
    EXPECT_LE(result.leaders.size(), 8u);
    for (std::size_t i = 0; i < result.leaders.size(); ++i) {
        for (std::size_t j = i + 1; j < result.leaders.size(); ++j)
            EXPECT_FALSE(result.leaders[i] == result.leaders[j]);
    }
    // The last lane counts points within 8 A, and all 40 fit.
    EXPECT_EQ(result.best.back(), 40.0);
}

TEST(SeedSearch, OfferKeepsTheEarlierTransformOnTies) {
    Best best(1);
    geom::Rigid a;
    geom::Rigid b;
    b.translation = {1.0, 0.0, 0.0};
    best.offer(0, 2.0, a);
    // An equal score must not replace the stored transform; only a higher one may.
    best.offer(0, 2.0, b);
    EXPECT_EQ(*best.transforms[0], a);
}

}  // namespace
}  // namespace korvalin::compare
