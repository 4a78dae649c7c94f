/*
 * Checks how runs are counted into cells of a design and how the variation between their outcomes
 * is shared among policy fields. A run is a row of value indices, one for each dimension, and
 * distances are a flat list over run pairs. The Shapley tests derive distances and total from the
 * same outcomes, in the same run order as the coordinates; the three must agree or the shares mean
 * nothing. Known effects are checked first, then incomplete plans against a direct computation.
 */
#include "audit/design/design.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvalin::audit {
namespace {

using Coords = std::vector<std::vector<std::size_t>>;
using Counts = std::vector<std::size_t>;

// Every combination of three and two values once, with the last dimension varying fastest.
const Coords kFull3x2 = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};

TEST(Design, SingleAndPairCells) {
    std::vector<std::size_t> levels = {3, 2};
    auto singles = single_groups(levels, kFull3x2);
    ASSERT_EQ(singles.size(), 2u);
    EXPECT_EQ(singles[0].counts, (Counts{2, 2, 2}));
    EXPECT_EQ(singles[1].counts, (Counts{3, 3}));
    // Grouping only counts runs; the sums start at zero, one for each cell.
    EXPECT_EQ(singles[0].sums, (std::vector<double>{0, 0, 0}));

    auto pairs = pair_groups(levels, kFull3x2);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_EQ(pairs[0].second.counts, (Counts{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(pairs[0].second.sums.size(), 6u);
}

TEST(Design, UnusedValuesAndDegenerateDesigns) {
    // Value 1 of the first dimension was dropped from the plan.
    Coords dropped = {{0, 0}, {0, 1}, {2, 0}, {2, 1}};
    // The level count stays 3 although value 1 no longer occurs, so its cells remain with a count
    // of 0 and the other indices don't shift.
    std::vector<std::size_t> levels = {3, 2};
    EXPECT_EQ(single_groups(levels, dropped)[0].counts, (Counts{2, 0, 2}));
    // A pair cell sits at first * 2 + second: the empty value 1 fills cells 2 and 3, and value 2
    // fills cells 4 and 5.
    EXPECT_EQ(pair_groups(levels, dropped)[0].second.counts, (Counts{1, 1, 0, 0, 1, 1}));

    std::vector<std::size_t> one = {4};
    // One dimension has no partner, so there is no pair; with no runs, the four cells still exist
    // and are empty.
    EXPECT_TRUE(pair_groups(one, Coords{{0}, {3}}).empty());
    EXPECT_EQ(single_groups(one, Coords{})[0].counts, (Counts{0, 0, 0, 0}));
}

// Distances of outcomes in run order under an absolute difference.
std::vector<double> pair_distances(const std::vector<double>& outcomes) {
    // Pairs come as (0,1), (0,2), ..., (1,2), ..., n(n-1)/2 in all. The direct computation below
    // walks them in this same order.
    std::vector<double> out;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        for (std::size_t j = i + 1; j < outcomes.size(); ++j) {
            out.push_back(std::abs(outcomes[i] - outcomes[j]));
        }
    }
    return out;
}

// For numbers this equals the sum of squared deviations from the mean: outcomes 0, 1, 2, 3 give
// 20/4 = 5.
double total_of(const std::vector<double>& distances, std::size_t n) {
    double sum = 0.0;
    for (double d : distances) sum += d * d;
    return sum / static_cast<double>(n);
}

TEST(Shapley, OutcomeDrivenByOneFieldGetsTheWholeShare) {
    // altloc x model x precision, outcome depends on model only.
    Coords runs;
    std::vector<double> outcomes;
    for (std::size_t a = 0; a < 2; ++a) {
        for (std::size_t m = 0; m < 3; ++m) {
            for (std::size_t p = 0; p < 2; ++p) {
                runs.push_back({a, m, p});
                // Squaring gives 0, 1, 4, so the steps between model values are unequal.
                outcomes.push_back(static_cast<double>(m * m));
            }
        }
    }
    auto distances = pair_distances(outcomes);
    std::vector<PolicyField> fields = {PolicyField::Altloc, PolicyField::Model, PolicyField::Precision};
    ShapleyShares s = shapley_shares(fields, runs, distances, total_of(distances, runs.size()));
    ASSERT_EQ(s.fields.size(), 3u);
    EXPECT_NEAR(s.fields[0].first, 0.0, 1e-12);
    EXPECT_NEAR(s.fields[1].first, 1.0, 1e-12);
    EXPECT_NEAR(s.fields[2].first, 0.0, 1e-12);
    EXPECT_EQ(s.fields[1].second, PolicyField::Model);
    // Three classes in class order; structural holds model.
    ASSERT_EQ(s.classes.size(), 3u);
    EXPECT_EQ(s.classes[0].second, UncertaintyClass::Structural);
    EXPECT_NEAR(s.classes[0].first, 1.0, 1e-12);
    EXPECT_EQ(s.classes[1].second, UncertaintyClass::Interpretive);
    EXPECT_EQ(s.classes[2].second, UncertaintyClass::Numerical);
}

TEST(Shapley, OneClassSharesAddUp) {
    // Two interpretive fields whose effects add: outcome = 2a + b.
    Coords runs = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    std::vector<double> outcomes = {0.0, 1.0, 2.0, 3.0};
    auto distances = pair_distances(outcomes);
    std::vector<PolicyField> fields = {PolicyField::Altloc, PolicyField::Hydrogens};
    ShapleyShares s = shapley_shares(fields, runs, distances, total_of(distances, 4));
    ASSERT_EQ(s.classes.size(), 1u);
    EXPECT_EQ(s.classes[0].second, UncertaintyClass::Interpretive);
    EXPECT_NEAR(s.classes[0].first, s.fields[0].first + s.fields[1].first, 1e-12);
    // The total is 5, of which the first field accounts for 4 and the second for 1. Because the
    // effects add, the order in which fields join doesn't matter.
    EXPECT_NEAR(s.fields[0].first, 0.8, 1e-12);
    EXPECT_NEAR(s.fields[1].first, 0.2, 1e-12);

    // Two runs without coordinates and one distance of 1 give the total 1/2; with no fields to
    // credit, both lists stay empty.
    ShapleyShares none = shapley_shares({}, Coords{{}, {}}, std::vector<double>{1.0}, 0.5);
    EXPECT_TRUE(none.fields.empty());
    EXPECT_TRUE(none.classes.empty());
}

// Shapley shares over three fields from coalition values found by grouping
// the runs directly, for comparison with the refined cell sizes.
void expect_brute_force_shares(const Coords& runs, const std::vector<double>& outcomes) {
    auto distances = pair_distances(outcomes);
    std::size_t n = runs.size();
    double total = total_of(distances, n);
    // True when runs u and x have equal values in each dimension whose bit is set in mask; mask 0
    // puts all runs in one group.
    auto agree = [&](unsigned mask, std::size_t u, std::size_t x) {
        for (std::size_t d = 0; d < 3; ++d) {
            if ((mask >> d & 1) && runs[x][d] != runs[u][d]) return false;
        }
        return true;
    };
    // Share of the variation explained by the fields in mask: one minus the squared distances
    // inside groups, each divided by its group's size, over the total. For mask 0 the group is all
    // n runs, so the result is 0.
    auto value = [&](unsigned mask) {
        double w = 0.0;
        std::size_t p = 0;
        for (std::size_t u = 0; u < n; ++u) {
            std::size_t size = 0;
            for (std::size_t x = 0; x < n; ++x) size += agree(mask, u, x) ? 1 : 0;
            // p advances for every pair, matching or not, to stay in step with the flat distance
            // list.
            for (std::size_t v = u + 1; v < n; ++v, ++p) {
                if (agree(mask, u, v)) w += distances[p] * distances[p] / static_cast<double>(size);
            }
        }
        return std::clamp((total - w) / total, 0.0, 1.0);
    };
    std::vector<PolicyField> fields = {PolicyField::Altloc, PolicyField::Model, PolicyField::Precision};
    ShapleyShares s = shapley_shares(fields, runs, distances, total);
    double sum = 0.0;
    for (unsigned m = 0; m < 3; ++m) {
        double expected = 0.0;
        for (unsigned set = 0; set < 8; ++set) {
            if (set >> m & 1) continue;
            // Shapley weights for three fields: 2/6 when none or both of the others have joined,
            // 1/6 when one has. Over the four coalitions without m they add up to 1.
            double weight = (__builtin_popcount(set) == 1 ? 1.0 : 2.0) / 6.0;
            expected += weight * (value(set | 1u << m) - value(set));
        }
        EXPECT_NEAR(s.fields[m].first, expected, 1e-12) << m;
        sum += s.fields[m].first;
    }
    // The gains telescope along any joining order, so the shares must add up to what all fields
    // together explain.
    EXPECT_NEAR(sum, value(7) - value(0), 1e-12);
}

TEST(Shapley, MatchesDirectGroupingOnIncompletePlans) {
    // A 3 x 3 x 2 plan with combinations dropped.
    Coords runs;
    std::vector<double> outcomes;
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = 0; b < 3; ++b) {
            for (std::size_t c = 0; c < 2; ++c) {
                // Drops the three combinations whose indices add up to 4, leaving 15 of 18 runs
                // and unequal cell sizes.
                if ((a + b + c) % 5 == 4) continue;
                runs.push_back({a, b, c});
                outcomes.push_back(static_cast<double>(a * 3 + b * b) + 0.5 * static_cast<double>(c * a));
            }
        }
    }
    expect_brute_force_shares(runs, outcomes);

    // 24 runs scattered over a 20 x 20 x 20 grid: far more possible cells
    // than runs.
    runs.clear();
    outcomes.clear();
    for (std::size_t i = 0; i < 24; ++i) {
        // Coordinates repeat after 20 runs, so runs 20 to 23 share cells with runs 0 to 3 but
        // differ in outcome. Even all three fields together then explain less than the whole.
        runs.push_back({i % 20, (i * 7) % 20, (i * 3) % 20 / 2});
        outcomes.push_back(static_cast<double>((i * 5) % 11));
    }
    expect_brute_force_shares(runs, outcomes);
}

}  // namespace
}  // namespace korvalin::audit
