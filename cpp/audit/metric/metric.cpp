/*
 * Computes the distances that the outcome metrics are built from. The graph comparisons all reduce
 * to a Jaccard distance of ordered sets: node names, edge pairs, or both merged into one element
 * set. The series distance takes two passes, since the centred sums need the means first.
 */
#include "audit/metric/metric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalin::audit {

std::map<std::string, std::size_t, std::less<>> positions(std::span<const std::string> items) {
    std::map<std::string, std::size_t, std::less<>> out;
    // try_emplace leaves an existing key alone, so a repeated text keeps its first index: b, a, b
    // gives a at 1 and b at 0.
    for (std::size_t i = 0; i < items.size(); ++i) out.try_emplace(items[i], i);
    return out;
}

double correlation_distance(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size()) return std::numeric_limits<double>::infinity();
    std::size_t n = x.size();
    if (n == 0) return 0.0;
    double sum_x = 0.0;
    double sum_y = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum_x += x[i];
        sum_y += y[i];
    }
    double mx = sum_x / static_cast<double>(n);
    double my = sum_y / static_cast<double>(n);
    double sxy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double dx = x[i] - mx;
        double dy = y[i] - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    // Constant series are settled here because r would divide by a zero spread.
    if (sxx == 0.0 && syy == 0.0) return 0.0;
    if (sxx == 0.0 || syy == 0.0) return std::sqrt(2.0);
    // Rounding can carry r slightly past 1 or -1, so it is clamped before the root.
    double r = std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
    return std::sqrt(std::max(0.0, 2.0 * (1.0 - r)));
}

std::set<GraphElement> graph_elements(const Graph& graph) {
    std::set<GraphElement> out;
    for (const std::string& node : graph.nodes) {
        // The end hint fits because the names arrive sorted and nodes order before edges.
        out.insert(out.end(), GraphElement{GraphElement::Kind::Node, node, std::nullopt});
    }
    for (const auto& [first, second] : graph.edges) {
        out.insert(out.end(), GraphElement{GraphElement::Kind::Edge, first, second});
    }
    return out;
}

double node_distance(const Graph& a, const Graph& b) { return jaccard_distance(a.nodes, b.nodes); }

double edge_distance(const Graph& a, const Graph& b) { return jaccard_distance(a.edges, b.edges); }

double graph_distance(const Graph& a, const Graph& b) { return jaccard_distance(graph_elements(a), graph_elements(b)); }

}  // namespace korvalin::audit
