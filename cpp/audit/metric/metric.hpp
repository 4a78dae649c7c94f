#pragma once
// How far two outcomes of an audited analysis lie apart: the interface every
// outcome metric offers the audit driver, and the comparisons metrics are
// built from (Jaccard distance of sets, first positions of a ranking,
// correlation distance of series, difference of graphs).

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::audit {

// A metric over projected outcomes of type T: a fixed name, and a distance
// that is 0 when two outcomes agree, grows as they differ and is +inf when
// they cannot be compared. The driver passes the earlier run first and
// relies on the distance being symmetric.
template <typename M, typename T>
concept OutcomeMetric = requires(const M& metric, const T& a, const T& b) {
    { metric.name() } -> std::convertible_to<std::string_view>;
    { metric.distance(a, b) } -> std::convertible_to<double>;
};

// 1 - |A n B| / |A u B| of two ordered sets (0 when both are empty).
template <typename T, typename Compare, typename Alloc>
double jaccard_distance(const std::set<T, Compare, Alloc>& a, const std::set<T, Compare, Alloc>& b) {
    std::size_t common = 0;
    std::size_t either = 0;
    auto i = a.begin();
    auto j = b.begin();
    const Compare& less = a.key_comp();
    while (i != a.end() || j != b.end()) {
        ++either;
        if (j == b.end() || (i != a.end() && less(*i, *j))) {
            ++i;
        } else if (i == a.end() || less(*j, *i)) {
            ++j;
        } else {
            ++common;
            ++i;
            ++j;
        }
    }
    if (either == 0) return 0.0;
    return 1.0 - static_cast<double>(common) / static_cast<double>(either);
}

// Each distinct text with the index of its first occurrence, ordered by text.
std::map<std::string, std::size_t, std::less<>> positions(std::span<const std::string> items);

// sqrt(2 (1 - r)) of the Pearson correlation r of two series of equal length:
// 0 for perfectly correlated, sqrt(2) for uncorrelated and 2 for
// anti-correlated series. Two constant series are at 0, a constant and a
// varying one at sqrt(2), two empty series at 0; series of different lengths
// cannot be compared (+inf).
double correlation_distance(std::span<const double> x, std::span<const double> y);

// An outcome in graph form: node names and directed name pairs. Whoever
// builds the graph fixes the orientation of its pairs.
struct Graph {
    std::set<std::string> nodes;
    std::set<std::pair<std::string, std::string>> edges;
};

// One element of a graph: a node (kind Node, its name, no second text) or an
// edge (kind Edge, its two names). Every node element orders before every
// edge element.
struct GraphElement {
    enum class Kind : std::uint8_t { Node = 0, Edge = 1 };
    Kind kind = Kind::Node;
    std::string text;
    std::optional<std::string> second;

    friend auto operator<=>(const GraphElement&, const GraphElement&) = default;
};

// The node elements then the edge elements of a graph, as one ordered set.
std::set<GraphElement> graph_elements(const Graph& graph);

// Jaccard distance of the node-name sets, of the edge sets, and of the
// element sets (the whole graphs).
double node_distance(const Graph& a, const Graph& b);
double edge_distance(const Graph& a, const Graph& b);
double graph_distance(const Graph& a, const Graph& b);

// The metric on whole graphs.
struct GraphDifference {
    std::string_view name() const noexcept { return "graph-difference"; }
    double distance(const Graph& a, const Graph& b) const { return graph_distance(a, b); }
};

}  // namespace korvalin::audit
