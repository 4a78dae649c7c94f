/*
 * Checks the combinatorial extension alignment of two point sets: its input and option checks, its
 * memory limit, and the alignments it finds. Inputs come from the `chain` fixture or are laid out
 * by hand, and `with` derives option sets from the defaults. Results are read from the front of
 * the returned list, and one test runs the same search under two memory limits to show that the
 * outcome does not depend on the fragment table.
 */
#include "compare/alignment/combinatorial_extension.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"

namespace korvalin::compare {
namespace {

using testing::chain;

// Starts from the defaults and changes only what `edit` touches. It takes a plain function
// pointer, so the lambdas passed in cannot capture.
CeOptions with(void (*edit)(CeOptions&)) {
    CeOptions o;
    edit(o);
    return o;
}

TEST(CombinatorialExtension, OptionAndInputChecks) {
    const auto fifteen = chain(15), sixteen = chain(16);
    EXPECT_EQ(ce_alignments(fifteen, sixteen, {}).error().message(), "CE needs at least 16 guide atoms, found 15");
    EXPECT_EQ(ce_alignments(fifteen, sixteen, {}).error().to_diagnostic().code, core::Code::error(5103));
    // The short set may be either one; the error holds the required count, then the count found.
    EXPECT_EQ(ce_alignments(sixteen, fifteen, {}).error(), (CeError{CeError::Kind::TooFewAtoms, 16, 15, {}}));

    auto nan = sixteen;
    nan[4][1] = std::nanf("");
    // Each row breaks one thing and leaves the rest at its default. The last has valid options but
    // a coordinate that is not a number, and it reports the same error.
    const std::pair<CeOptions, const testing::Points*> invalid[] = {
        {with([](CeOptions& o) { o.window_size = 2; }), &sixteen},
        {with([](CeOptions& o) { o.max_paths = 0; }), &sixteen},
        {with([](CeOptions& o) { o.memory_limit = 0; }), &sixteen},
        {with([](CeOptions& o) { o.window_size = 6; }), &sixteen},
        {with([](CeOptions& o) { o.fragment_threshold = -4; }), &sixteen},
        {with([](CeOptions& o) { o.path_threshold = NAN; }), &sixteen},
        {CeOptions{}, &nan},
    };
    for (const auto& [options, mobile] : invalid) {
        const auto r = ce_alignments(sixteen, *mobile, options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_diagnostic().to_string(), "error[KORVALIN-E5101]: invalid CE search options");
    }
    // A window of 6 was refused above with significance on. With it off the search runs, and the
    // result then has no z-score.
    const auto six = ce_alignments(sixteen, sixteen, with([](CeOptions& o) {
                                       o.window_size = 6;
                                       o.significance = false;
                                   }));
    ASSERT_TRUE(six);
    EXPECT_FALSE(six->front().z_score);

    // The limit is checked against the smallest workspace the search can do with, 10432 bytes
    // here, and the message names both figures.
    const auto limited = ce_alignments(chain(100), chain(100, 2), with([](CeOptions& o) { o.memory_limit = 1000; }));
    EXPECT_EQ(limited.error().to_diagnostic().to_string(),
              "error[KORVALIN-E7001]: CE cannot provide an accounted 10432-byte workspace within the 1000-byte limit");
}

TEST(CombinatorialExtension, IdenticalSetsAlignFully) {
    const auto a = chain(16, 3);
    const auto result = *ce_alignments(a, a, {});
    const CeAlignment& first = result.front();
    EXPECT_EQ(first.reference_indices.size(), 16u);
    EXPECT_EQ(first.mobile_indices, first.reference_indices);
    // Sixteen points are covered by two fragments of eight.
    EXPECT_EQ(first.fragment_count, 2u);
    EXPECT_EQ(first.score, 0.0);
    EXPECT_NEAR(first.rmsd, 0.0, 1e-5);
    EXPECT_DOUBLE_EQ(*first.z_score, 2.51 / 0.88);

    testing::Points line;
    // Points on a line agree in all their internal distances, so the search has a path, but the
    // rotation about that line is undetermined and the superposition must fail.
    for (int i = 0; i < 16; ++i) line.push_back({3.8f * static_cast<float>(i), 0, 0});
    EXPECT_EQ(ce_alignments(line, line, {}).error().message(), "CE superposition failed: the positions are collinear");
}

TEST(CombinatorialExtension, FindsAShiftedCopyWithAndWithoutTheTable) {
    // The mobile set is the reference with 5 extra points in front.
    const auto reference = chain(60, 8);
    auto mobile = chain(5, 99);
    // Moves the five leading points 200 away along x, so that they do not join the copy that
    // follows.
    for (auto& p : mobile) p[0] += 200.0f;
    mobile.insert(mobile.end(), reference.begin(), reference.end());
    const auto tabled_or = ce_alignments(reference, mobile, {});
    ASSERT_TRUE(tabled_or) << tabled_or.error().message();
    const auto& tabled = *tabled_or;
    CeOptions tight;
    // One byte short of the worst case with the fragment table.
    tight.memory_limit = 8 * 125 * 6 + 16 * 7 + 32 * 20 + 16 * 20 * 7 + 8 * 53 * 58 - 1;
    const auto on_demand_or = ce_alignments(reference, mobile, tight);
    ASSERT_TRUE(on_demand_or) << on_demand_or.error().message();
    const auto& on_demand = *on_demand_or;
    for (const auto* r : {&tabled, &on_demand}) {
        const CeAlignment& best = r->front();
        // Whole fragments of eight make up the path: seven of them cover 56 of the 60 points, and
        // four are left over.
        EXPECT_EQ(best.reference_indices.size(), 56u);
        for (std::size_t i = 0; i < best.reference_indices.size(); ++i) {
            // The five extra points come first in the mobile set, so reference point 0 is mobile
            // point 5.
            EXPECT_EQ(best.mobile_indices[i], best.reference_indices[i] + 5);
        }
        EXPECT_NEAR(best.rmsd, 0.0, 1e-4);
    }
    ASSERT_EQ(tabled.size(), on_demand.size());
    for (std::size_t i = 0; i < tabled.size(); ++i) {
        EXPECT_EQ(tabled[i].reference_indices, on_demand[i].reference_indices);
        // Scores are compared exactly, not within a tolerance: working without the table must give
        // the same numbers.
        EXPECT_EQ(tabled[i].score, on_demand[i].score);
    }

    // Internal distances that never agree: no path.
    testing::Points spread, tight_set;
    for (int i = 0; i < 16; ++i) {
        // Neighbours are at least 40 apart in this set, while the whole of the other one fits
        // within about 1.6, so no pair of fragments has similar distances.
        spread.push_back({40.0f * static_cast<float>(i), 3.0f * static_cast<float>(i % 2), 0});
        tight_set.push_back({0.1f * static_cast<float>(i), 0.2f * static_cast<float>(i % 3), 0.1f * (i % 2)});
    }
    EXPECT_EQ(ce_alignments(spread, tight_set, {}).error().message(), "CE found no compatible aligned fragment path");
}

}  // namespace
}  // namespace korvalin::compare
