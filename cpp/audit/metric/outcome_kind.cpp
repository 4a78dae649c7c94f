/*
 * Turns a metric word into a MetricKind and measures two projected answers with it.
 * MetricKind::distance reads both variants as the type its kind needs and passes them to the
 * matching helper. If either answer holds another type, the case breaks out to the shared infinite
 * result at the end. Numbers and series check for non-finite values before any arithmetic, which
 * could otherwise yield NaN.
 */
#include "audit/metric/outcome_kind.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace korvalin::audit {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Two numbers that are not both finite agree only when they are the same
// bit pattern or both NaN.
double nonfinite_distance(double a, double b) {
    if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) return 0.0;
    if (std::isnan(a) && std::isnan(b)) return 0.0;
    return kInfinity;
}

double number_distance(double a, double b, bool relative) {
    // Subtracting two equal infinities would give NaN, so such values are compared by identity
    // instead: +inf and +inf are at 0, +inf and 1 at infinity.
    if (!std::isfinite(a) || !std::isfinite(b)) return nonfinite_distance(a, b);
    const double difference = std::fabs(a - b);
    if (!relative) return difference;
    // Dividing by the larger magnitude keeps the result symmetric: 8 and 10 give 2 / 10 = 0.2
    // either way round. Opposite signs can exceed 1, as 5 and -5 give 10 / 5 = 2. Two zeros would
    // divide 0 by 0 and are answered as 0.
    const double magnitude = std::max(std::fabs(a), std::fabs(b));
    return magnitude == 0.0 ? 0.0 : difference / magnitude;
}

bool all_finite(std::span<const double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

double series_distance(const std::vector<double>& a, const std::vector<double>& b, bool rms) {
    // Stricter than number_distance: one NaN or infinity makes the series incomparable, even with
    // an identical one.
    if (a.size() != b.size() || !all_finite(a) || !all_finite(b)) return kInfinity;
    if (a.empty()) return 0.0;
    if (!rms) return correlation_distance(a, b);
    // Root of the mean squared difference: (1, 2) and (1, 4) give sqrt(4 / 2), about 1.41. The
    // empty case has already returned, so the division is by at least 1.
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

template <typename T>
const T* as(const Projected& p) {
    // get_if yields null for another alternative rather than throwing, which lets the noexcept
    // distance test the type and fall through.
    return std::get_if<T>(&p.value);
}

}  // namespace

std::optional<MetricKind> MetricKind::from_word(std::string_view word) noexcept {
    struct Entry {
        std::string_view word;
        MetricKind metric;
    };
    // Entries that name no part take the default, Whole, which only the graph kind reads. The
    // words must stay in step with kMetricWords, which is a separate text.
    static constexpr Entry k_words[] = {
        {"set", {Kind::Set}},
        {"absolute", {Kind::Absolute}},
        {"relative", {Kind::Relative}},
        {"rms", {Kind::Rms}},
        {"correlation", {Kind::Correlation}},
        {"ranking", {Kind::Ranking}},
        {"graph", {Kind::Graph, GraphPart::Whole}},
        {"graph-nodes", {Kind::Graph, GraphPart::Nodes}},
        {"graph-edges", {Kind::Graph, GraphPart::Edges}},
        {"flip", {Kind::Flip}},
    };
    for (const Entry& e : k_words) {
        if (e.word == word) return e.metric;
    }
    return std::nullopt;
}

std::string_view MetricKind::name() const noexcept {
    switch (kind) {
        case Kind::Set: return "jaccard-distance";
        case Kind::Absolute: return "absolute-error";
        case Kind::Relative: return "relative-error";
        case Kind::Rms: return "rms-difference";
        case Kind::Correlation: return "correlation-distance";
        case Kind::Ranking: return "kendall-tau-distance";
        case Kind::Graph:
            switch (part) {
                case GraphPart::Nodes: return "node-difference";
                case GraphPart::Edges: return "edge-difference";
                case GraphPart::Whole: return "graph-difference";
            }
            break;
        case Kind::Flip: return "conclusion-flip";
    }
    // Reached only when kind or part holds a value outside its enumerators.
    return "graph-difference";
}

double ranking_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto in_a = positions(a);
    const auto in_b = positions(b);
    // Holds the union of both rankings' texts, each once. The views borrow the keys of in_a and
    // in_b, so both maps must stay alive and unchanged while the list is used.
    std::vector<std::string_view> all;
    for (const auto& [text, _] : in_a) all.push_back(text);
    for (const auto& [text, _] : in_b) {
        if (!in_a.contains(text)) all.push_back(text);
    }
    // Fewer than two distinct texts form no pair, and the final division would be 0 / 0.
    if (all.size() < 2) return 0.0;
    // -1: x before y, +1: y before x, 0: undetermined.
    auto order = [](const auto& at, std::string_view x, std::string_view y) {
        auto px = at.find(x);
        auto py = at.find(y);
        const bool hx = px != at.end();
        const bool hy = py != at.end();
        // Two distinct texts cannot share a first index, so there is no tie to handle.
        if (hx && hy) return px->second < py->second ? -1 : 1;
        if (hx) return -1;
        if (hy) return 1;
        return 0;
    };
    // Worked case: x, y, z against z alone. The pair x, y is undetermined in the second ranking
    // and adds 0.5; x, z and y, z are reversed, since the present z precedes the absent texts, and
    // add 1 each. The result is 2.5 / 3, about 0.83.
    double score = 0.0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            ++pairs;
            const int oa = order(in_a, all[i], all[j]);
            const int ob = order(in_b, all[i], all[j]);
            if (oa == 0 && ob == 0) continue;
            if (oa == 0 || ob == 0) {
                score += 0.5;
            } else if (oa != ob) {
                score += 1.0;
            }
        }
    }
    return score / static_cast<double>(pairs);
}

double MetricKind::distance(const Projected& a, const Projected& b) const noexcept {
    switch (kind) {
        case Kind::Set:
            if (auto x = as<Projected::Items>(a), y = as<Projected::Items>(b); x && y) {
                return jaccard_distance(x->texts, y->texts);
            }
            break;
        case Kind::Absolute:
        case Kind::Relative:
            if (auto x = as<Projected::Number>(a), y = as<Projected::Number>(b); x && y) {
                return number_distance(x->value, y->value, kind == Kind::Relative);
            }
            break;
        case Kind::Rms:
        case Kind::Correlation:
            if (auto x = as<Projected::Numbers>(a), y = as<Projected::Numbers>(b); x && y) {
                return series_distance(x->values, y->values, kind == Kind::Rms);
            }
            break;
        case Kind::Ranking:
            if (auto x = as<Projected::Ranking>(a), y = as<Projected::Ranking>(b); x && y) {
                return ranking_distance(x->texts, y->texts);
            }
            break;
        case Kind::Graph:
            if (auto x = as<Graph>(a), y = as<Graph>(b); x && y) {
                switch (part) {
                    case GraphPart::Nodes: return node_distance(*x, *y);
                    case GraphPart::Edges: return edge_distance(*x, *y);
                    case GraphPart::Whole: return graph_distance(*x, *y);
                }
            }
            break;
        case Kind::Flip:
            if (auto x = as<Projected::Conclusion>(a), y = as<Projected::Conclusion>(b); x && y) {
                // All or nothing: conclusions that differ in a single byte already count as a
                // flip.
                return x->text == y->text ? 0.0 : 1.0;
            }
            break;
    }
    return kInfinity;
}

}  // namespace korvalin::audit
