/*
 * Checks the GDT scores, which fit a model onto a reference and measure the fraction of points
 * that land within given cutoffs.
 */
#include "compare/alignment/gdt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.hpp"

namespace korvalin::compare {
namespace {

using testing::chain;
using testing::moved;

TEST(Gdt, IdenticalAndTranslatedCopiesScoreOne) {
    const auto a = chain(30);
    // The fit removes a pure shift, so the 3 A offset must not cost anything, even at exact
    // equality.
    const auto shifted = moved(a, 0.0, 3.0);
    for (const auto* model : {&a, &shifted}) {
        EXPECT_EQ(*gdt_ts(*model, a), 1.0);
        EXPECT_EQ(*gdt_ha(*model, a), 1.0);
    }
}

TEST(Gdt, BadCutoffsFailBeforeLengths) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A list must be non-empty, finite, positive and strictly ascending. The lengths 5 and 6 would
    // fail too, so InvalidCutoff proves the order of the checks.
    const std::vector<std::vector<double>> bad{{2, 1}, {}, {0}, {-1}, {inf}, {nan}, {1, 1}};
    for (const auto& cutoffs : bad) {
        EXPECT_EQ(gdt_with_cutoffs(chain(5), chain(6), cutoffs).error().kind, CompareError::Kind::InvalidCutoff);
    }
    EXPECT_EQ(gdt_ts(chain(5), chain(6)).error(), CompareError::length_mismatch(5, 6));
    // Two points do not determine a rotation.
    EXPECT_EQ(gdt_ts(chain(2), chain(2)).error().kind, CompareError::Kind::Superposition);
}

TEST(Gdt, SingleCutoffIsTheLargestFractionWithinIt) {
    // Ten points form one rigid piece; the other ten are scattered far away,
    // so the best superposition for a 1 A cutoff holds exactly the ten.
    auto reference = chain(20, 4);
    auto model = reference;
    for (std::size_t i = 10; i < 20; ++i) {
        // Neighbouring points are moved by amounts 7 A apart, so the scattered half cannot follow
        // one rigid motion. That leaves 10 of 20, or 0.5.
        model[i][0] += 20.0f + 7.0f * static_cast<float>(i);
        model[i][1] -= 13.0f * static_cast<float>(i % 3);
    }
    const std::vector<double> one{1.0};
    EXPECT_EQ(*gdt_with_cutoffs(model, reference, one), 0.5);
}

}  // namespace
}  // namespace korvalin::compare
