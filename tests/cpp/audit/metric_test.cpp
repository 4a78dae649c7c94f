/*
 * Checks the set, ranking, correlation and graph distances against small inputs whose results can
 * be worked out by hand. Nearly all expectations are exact, so reordering floating-point
 * operations in the metrics can fail them although the mathematics is unchanged.
 */
#include "audit/metric/metric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvalin::audit {
namespace {

using Set = std::set<std::string>;

TEST(Metric, JaccardDistance) {
    struct Case {
        Set a;
        Set b;
        double distance;
    };
    // {a,b} and {b,c} share 1 of 3 elements, giving 1 - 1/3. It is spelled that way because 2.0 /
    // 3.0 rounds to a different double and the comparison is exact.
    for (const Case& c : {Case{{}, {}, 0.0}, Case{{}, {"a"}, 1.0}, Case{{"a", "b"}, {"a", "b"}, 0.0},
                          Case{{"a", "b"}, {"b", "c"}, 1.0 - 1.0 / 3.0}, Case{{"a"}, {"b", "c", "d"}, 1.0}}) {
        EXPECT_EQ(jaccard_distance(c.a, c.b), c.distance);
        EXPECT_EQ(jaccard_distance(c.b, c.a), c.distance);
    }
}

TEST(Metric, PositionsKeepTheFirstOccurrence) {
    std::vector<std::string> ranking = {"b", "a", "b"};
    auto p = positions(ranking);
    EXPECT_EQ(p, (std::map<std::string, std::size_t, std::less<>>{{"a", 1}, {"b", 0}}));
    EXPECT_TRUE(positions({}).empty());
}

TEST(Metric, CorrelationDistance) {
    std::vector<double> x = {1.0, 2.0, 4.0, 8.0};
    std::vector<double> negated = {-1.0, -2.0, -4.0, -8.0};
    std::vector<double> scaled = {8.0, 11.0, 17.0, 29.0};  // 3x + 5
    std::vector<double> constant = {2.0, 2.0, 2.0, 2.0};
    std::vector<double> other = {-3.0, -3.0, -3.0, -3.0};
    EXPECT_EQ(correlation_distance(x, x), 0.0);
    EXPECT_EQ(correlation_distance(x, negated), 2.0);
    EXPECT_EQ(correlation_distance(constant, other), 0.0);
    // A constant series has no correlation to compute. Against a varying one it counts as
    // uncorrelated, which gives the square root of 2, halfway in squared distance between 0 and
    // the 2.0 of opposite series.
    EXPECT_EQ(correlation_distance(constant, x), 1.4142135623730951);
    EXPECT_EQ(correlation_distance(x, constant), 1.4142135623730951);
    EXPECT_EQ(correlation_distance({}, {}), 0.0);
    // Rounding may leave a tiny residue here, so the result is bounded instead of compared
    // exactly.
    double d = correlation_distance(scaled, x);
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1e-7);
    // Series of unequal length are infinitely far apart.
    EXPECT_TRUE(std::isinf(correlation_distance(x, std::vector<double>{1.0})));
}

TEST(Metric, GraphDistances) {
    Graph nodes_a{{"a"}, {}};
    Graph edge_ab{{}, {{"a", "b"}}};
    // The edge does not imply its endpoints as nodes; otherwise "a" would be shared and the
    // distance below 1.
    EXPECT_EQ(graph_distance(nodes_a, edge_ab), 1.0);

    Graph g1{{"a", "b", "c"}, {{"a", "b"}}};
    Graph g2{{"a", "b", "c"}, {{"b", "c"}}};
    EXPECT_EQ(node_distance(g1, g2), 0.0);
    EXPECT_EQ(edge_distance(g1, g2), 1.0);
    // Three shared nodes out of five distinct elements (three nodes, two edges).
    EXPECT_EQ(graph_distance(g1, g2), 1.0 - 3.0 / 5.0);

    Graph reversed{{"a", "b", "c"}, {{"b", "a"}}};
    // Edges are directed: (a,b) and (b,a) are different elements.
    EXPECT_EQ(edge_distance(g1, reversed), 1.0);

    Graph empty;
    EXPECT_EQ(node_distance(empty, empty), 0.0);
    EXPECT_EQ(edge_distance(empty, empty), 0.0);
    EXPECT_EQ(GraphDifference{}.distance(empty, empty), 0.0);
    EXPECT_EQ(GraphDifference{}.name(), "graph-difference");

    // Nodes order before edges, whatever the texts.
    auto elements = graph_elements(Graph{{"z"}, {{"a", "a"}}});
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements.begin()->kind, GraphElement::Kind::Node);
}

}  // namespace
}  // namespace korvalin::audit
