#pragma once
// The outcome metrics an audit offers by word: how a run's answer is
// represented once projected (a set of item texts, a number, a series, a
// ranking, a conclusion or a graph) and the distance between two such
// answers.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/metric/metric.hpp"

namespace korvalin::audit {

// One projected answer.
struct Projected {
    struct Items {
        std::set<std::string> texts;  // distinct, byte-wise order
    };
    struct Number {
        double value = 0.0;
    };
    struct Numbers {
        std::vector<double> values;
    };
    struct Ranking {
        std::vector<std::string> texts;  // in order, repetitions kept
    };
    struct Conclusion {
        std::string text;
    };
    using Storage = std::variant<Items, Number, Numbers, Ranking, Conclusion, Graph>;

    Storage value;
};

// The metric chosen by an audit's metric word. Every distance is symmetric,
// never negative, possibly +inf, and +inf for answers of another kind than
// the metric projects to.
struct MetricKind {
    enum class Kind : std::uint8_t {
        Set = 0,
        Absolute = 1,
        Relative = 2,
        Rms = 3,
        Correlation = 4,
        Ranking = 5,
        Graph = 6,
        Flip = 7,
    };
    enum class GraphPart : std::uint8_t { Nodes = 0, Edges = 1, Whole = 2 };

    Kind kind = Kind::Set;
    GraphPart part = GraphPart::Whole;  // graph metrics only

    // "set", "absolute", "relative", "rms", "correlation", "ranking", "graph",
    // "graph-nodes", "graph-edges" or "flip", matched byte for byte.
    static std::optional<MetricKind> from_word(std::string_view word) noexcept;

    // "jaccard-distance", "absolute-error", ... "conclusion-flip".
    std::string_view name() const noexcept;

    double distance(const Projected& a, const Projected& b) const noexcept;
};

// The words `from_word` accepts, as a refusal lists them.
inline constexpr std::string_view kMetricWords =
    "set, absolute, relative, rms, correlation, ranking, graph, graph-nodes, graph-edges or flip";

// Kendall tau distance of two rankings: the share of the pairs of distinct
// texts that the rankings order differently. A text absent from one ranking
// orders after every text present in it; a pair absent from one ranking
// counts half.
double ranking_distance(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace korvalin::audit
