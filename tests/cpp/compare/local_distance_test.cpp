/*
 * Checks a superposition-free score that compares distances between points in the model with those
 * in the reference, over a set of tolerances. The reference distance decides whether a pair is
 * tested; the model only decides how many tolerances it passes. The tests also cover the widening
 * of a double cutoff to a 32-bit float, the order of input checks and independence from the number
 * of workers.
 */
#include "compare/scoring/local_distance.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/execution/memory.hpp"
#include "fixtures.hpp"

namespace korvalin::compare {
namespace {

core::ExecutionContext context(std::size_t workers) {
    return core::ExecutionContext::builder().workers(workers).finish();
}

TEST(ConservativeF32, WidensByEightSteps) {
    // Steps are counted on the bit pattern, where neighbouring positive floats differ by one.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*conservative_f32(15.0)), std::bit_cast<std::uint32_t>(15.0f) + 8);
    EXPECT_EQ(static_cast<double>(*conservative_f32(15.0)), 15.000007629394531);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*conservative_f32(0.0)), 8u);
    // Negative zero has its sign bit set, so adding steps to its raw bits would give a negative
    // number; it must be treated as plain zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*conservative_f32(-0.0)), 8u);
    EXPECT_FALSE(conservative_f32(1e39));
    EXPECT_FALSE(conservative_f32(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(conservative_f32(std::numeric_limits<double>::infinity()));
    // Eight steps from here would pass the largest float and become infinity, so the result stops
    // at the maximum.
    EXPECT_EQ(*conservative_f32(3.4028234e38), std::numeric_limits<float>::max());
    // Just above a 32-bit float: rounds up first, then eight more steps.
    const double above = std::nextafter(1.0, 2.0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*conservative_f32(above)), std::bit_cast<std::uint32_t>(1.0f) + 9);
}

double score(const testing::Points& model, const testing::Points& reference,
             const DistanceDifferenceOptions& options = {}, std::size_t workers = 2) {
    return distance_difference_with_options(model, reference, options, context(workers)).value();
}

TEST(DistanceDifference, TolerancesAreStrictRadiusInclusiveMinimumExclusive) {
    const testing::Points reference{{0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(score({{0, 0, 0}, {1.2f, 0, 0}}, reference), 1.0);
    // The distance changes from 1 to 2.1, and that difference of 1.1 is within half of the default
    // tolerances.
    EXPECT_EQ(score({{0, 0, 0}, {2.1f, 0, 0}}, reference), 0.5);

    DistanceDifferenceOptions band;
    band.inclusion_radius = 1.0;
    band.require_pairs = true;
    EXPECT_EQ(score({{0, 0, 0}, {2.1f, 0, 0}}, reference, band), 0.5);  // at the radius: tested
    band.inclusion_radius = 2.0;
    band.minimum_reference_distance = 1.0;  // at the minimum: not tested
    // The radius would admit the pair, but the minimum shuts it out and nothing is left to score.
    const auto none = distance_difference_with_options(reference, reference, band, context(2));
    EXPECT_EQ(none.error().kind, CompareError::Kind::NoEligiblePairs);
    band.require_pairs = false;
    EXPECT_EQ(score(reference, reference, band), 1.0);

    // Nothing within the radius scores 1.
    const testing::Points far{{0, 0, 0}, {40, 0, 0}, {0, 40, 0}};
    // The reference distances are 40 or more, so the model's displacement is not looked at.
    EXPECT_EQ(score(testing::perturbed(far, 3.0), far), 1.0);
}

TEST(DistanceDifference, InvalidInput) {
    const testing::Points two{{0, 0, 0}, {1, 0, 0}};
    auto with = [](auto edit) {
        DistanceDifferenceOptions o;
        edit(o);
        return o;
    };
    // Repeated, negative and empty tolerances, a zero radius, and a minimum that is negative or
    // not below the default radius. They all report NonFinite, although the values are finite.
    const DistanceDifferenceOptions bad[] = {
        with([](auto& o) { o.tolerances = {1, 1}; }),
        with([](auto& o) { o.tolerances = {-1, 1}; }),
        with([](auto& o) { o.tolerances = {}; }),
        with([](auto& o) { o.inclusion_radius = 0; }),
        with([](auto& o) { o.minimum_reference_distance = -1; }),
        with([](auto& o) { o.minimum_reference_distance = 15; }),
    };
    for (const auto& o : bad) {
        EXPECT_EQ(distance_difference_with_options(two, two, o, context(1)).error().kind,
                  CompareError::Kind::NonFinite);
    }
    auto nan = two;
    nan[1][2] = std::nanf("");
    EXPECT_EQ(distance_difference_with_options(nan, two, {}, context(1)).error().message(),
              "comparison coordinates and score parameters must be finite");
    // The options are bad too, so the length mismatch shows that sizes are checked first.
    EXPECT_EQ(distance_difference_with_options(testing::chain(3), testing::chain(4), bad[0], context(1)).error(),
              CompareError::length_mismatch(3, 4));
    DistanceDifferenceOptions huge;
    // Finite as a double but too large for a 32-bit float, hence InvalidCutoff and not NonFinite.
    huge.inclusion_radius = 1e39;
    EXPECT_EQ(distance_difference_with_options(two, two, huge, context(1)).error().kind,
              CompareError::Kind::InvalidCutoff);
    const auto ctx = core::ExecutionContext::builder().workers(2).finish();
    // Cancelling before the call makes the outcome independent of timing.
    ctx.cancellation().cancel();
    const auto cancelled = distance_difference_with_options(two, two, {}, ctx);
    EXPECT_EQ(cancelled.error().kind, CompareError::Kind::Spatial);
}

TEST(DistanceDifference, WorkerCountDoesNotChangeTheScore) {
    const auto reference = testing::chain(3000, 21);
    const auto model = testing::perturbed(reference, 1.5);
    const double one = score(model, reference, {}, 1);
    // Exact equality, so the result must not depend on how the work is split or in which order
    // partial sums are added.
    EXPECT_EQ(score(model, reference, {}, 8), one);
    // The bounds keep the comparison from passing on a trivial score of 0 or 1.
    EXPECT_GT(one, 0.3);
    EXPECT_LT(one, 0.95);
}

}  // namespace
}  // namespace korvalin::compare
