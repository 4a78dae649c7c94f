/*
 * Drives the metrics through their configuration words: a word is turned into a MetricKind, which
 * then measures two Projected answers. The small builders wrap plain values in the matching
 * Projected alternative, so that the distance table stays readable. Inputs that cannot be compared
 * are expected to give infinity, not an error.
 */
#include "audit/metric/outcome_kind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvalin::audit {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Projected items(std::set<std::string> t) { return {Projected::Items{std::move(t)}}; }
Projected number(double v) { return {Projected::Number{v}}; }
Projected numbers(std::vector<double> v) { return {Projected::Numbers{std::move(v)}}; }
Projected ranking(std::vector<std::string> t) { return {Projected::Ranking{std::move(t)}}; }
Projected conclusion(std::string t) { return {Projected::Conclusion{std::move(t)}}; }
Projected graph(std::set<std::string> nodes, std::set<std::pair<std::string, std::string>> edges) {
    return {Graph{std::move(nodes), std::move(edges)}};
}

// Dereferences the lookup unchecked, so callers must pass a word that from_word accepts; refused
// words are tested on the optional itself.
MetricKind metric(std::string_view word) { return *MetricKind::from_word(word); }

TEST(OutcomeKind, WordsAndNames) {
    const std::pair<std::string_view, std::string_view> table[] = {
        {"set", "jaccard-distance"},   {"absolute", "absolute-error"},          {"relative", "relative-error"},
        {"rms", "rms-difference"},     {"correlation", "correlation-distance"}, {"ranking", "kendall-tau-distance"},
        {"graph", "graph-difference"}, {"graph-nodes", "node-difference"},      {"graph-edges", "edge-difference"},
        {"flip", "conclusion-flip"},
    };
    for (const auto& [word, name] : table) EXPECT_EQ(metric(word).name(), name) << word;
    // Matching is exact: case, hyphen and singular form all count, and the empty word is refused.
    for (std::string_view refused : {"Set", "graph_nodes", "", "sets"}) {
        EXPECT_FALSE(MetricKind::from_word(refused).has_value()) << refused;
    }
}

TEST(OutcomeKind, Distances) {
    struct Case {
        std::string_view metric;
        Projected a;
        Projected b;
        double distance;
    };
    // Relative error divides by the larger magnitude: 1 and 4 give 3/4, 2 and -2 give 4/2. For
    // rankings, an item missing from one list counts as below those present, so {a,b,c} against
    // {a,b} is 0. With {a,b} against {c,d}, the four cross pairs cost 1 and the two pairs known to
    // one side cost 1/2, so 5 of 6. Equal NaN or infinite numbers are at distance 0, yet a
    // non-finite entry in a series gives infinity. Set items compare as text, hence "1" differs
    // from "1.0".
    const Case cases[] = {
        {"set", items({"'a'", "'b'"}), items({"'b'", "'a'"}), 0.0},
        {"set", items({"'a'"}), items({"'b'"}), 1.0},
        {"set", items({}), items({}), 0.0},
        {"set", items({"1"}), items({"1.0"}), 1.0},
        {"absolute", number(2.0), number(5.0), 3.0},
        {"absolute", number(kNaN), number(kNaN), 0.0},
        {"absolute", number(kInf), number(kInf), 0.0},
        {"absolute", number(kInf), number(1.0), kInf},
        {"absolute", number(kInf), number(-kInf), kInf},
        {"relative", number(0.0), number(0.0), 0.0},
        {"relative", number(2.0), number(-2.0), 2.0},
        {"relative", number(1.0), number(4.0), 0.75},
        {"rms", numbers({1, 2}), numbers({1, 2, 3}), kInf},
        {"rms", numbers({0, 0}), numbers({3, 4}), std::sqrt(12.5)},
        {"rms", numbers({kNaN}), numbers({kNaN}), kInf},
        {"rms", numbers({}), numbers({}), 0.0},
        {"correlation", numbers({1, 2, 3}), numbers({2, 4, 6}), 0.0},
        {"correlation", numbers({1, 2, 3}), numbers({3, 2, 1}), 2.0},
        {"correlation", numbers({1, 1, 1}), numbers({1, 2, 3}), std::sqrt(2.0)},
        {"correlation", numbers({1, 1}), numbers({2, 2}), 0.0},
        {"correlation", numbers({1, kInf}), numbers({2, 2}), kInf},
        {"ranking", ranking({"a", "b"}), ranking({"b", "a"}), 1.0},
        {"ranking", ranking({"a", "b", "c"}), ranking({"a", "b"}), 0.0},
        {"ranking", ranking({"a"}), ranking({"b"}), 1.0},
        {"ranking", ranking({"a", "b"}), ranking({"c", "d"}), 5.0 / 6.0},
        {"ranking", ranking({"a", "b", "a"}), ranking({"a", "b"}), 0.0},
        {"ranking", ranking({"a"}), ranking({"a"}), 0.0},
        {"graph-nodes", graph({"x", "y"}, {{"x", "y"}}), graph({"x", "y"}, {{"y", "x"}}), 0.0},
        {"graph-edges", graph({"x", "y"}, {{"x", "y"}}), graph({"x", "y"}, {{"y", "x"}}), 1.0},
        {"graph", graph({"x", "y"}, {{"x", "y"}}), graph({"x", "y"}, {{"y", "x"}}), 0.5},
        {"graph", graph({}, {}), graph({}, {}), 0.0},
        {"flip", conclusion("'yes'"), conclusion("'yes'"), 0.0},
        {"flip", conclusion("1"), conclusion("True"), 1.0},
        // Answers of another kind than the metric projects to cannot be compared.
        {"set", number(1.0), number(1.0), kInf},
        {"flip", items({}), conclusion("x"), kInf},
    };
    for (const Case& c : cases) {
        const MetricKind m = metric(c.metric);
        // Allows a few units in the last place for the square roots and quotients, while infinity
        // matches infinity. A NaN result would fail, so every row also demands a comparable
        // distance.
        EXPECT_DOUBLE_EQ(m.distance(c.a, c.b), c.distance) << c.metric;
        // Swapping the answers must not change the distance, including for unequal lengths and
        // mismatched kinds.
        EXPECT_DOUBLE_EQ(m.distance(c.b, c.a), c.distance) << c.metric << " (swapped)";
    }
}

}  // namespace
}  // namespace korvalin::audit
