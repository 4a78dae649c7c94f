#include "seq/upgma/algorithm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace korvalin::seq {

namespace {

constexpr std::size_t kUpgmaNone = static_cast<std::size_t>(-1);
constexpr std::size_t kAhead = 16;

// The branch from a parent at height h down to a child at `height`: none
// when the two are equal, also when both are infinite (as infinite
// distances make them), so that no branch is "NaN".
double branch(double h, double height) noexcept { return h == height ? 0.0 : h - height; }

// The working matrix with, for every active row, the smallest entry right of
// the diagonal among the active columns (the first of equal ones; a NaN
// entry is never the smallest). Choosing the closest pair then scans the
// rows, not the whole matrix, and a merge rescans only the rows whose
// smallest entry it moved or removed. A row without such an entry, and a
// removed row, holds NaN as its smallest value, which no comparison picks.
class Clustering {
public:
    Clustering(std::vector<double> d, std::size_t n)
        : d_(std::move(d)), n_(n), best_(n, std::numeric_limits<double>::quiet_NaN()), best_at_(n, kUpgmaNone) {
        active_.resize(n);
        for (std::size_t k = 0; k < n; ++k) active_[k] = k;
        for (std::size_t k = 0; k < n; ++k) rescan(k);
    }

    std::size_t active_count() const noexcept { return active_.size(); }
    std::size_t first_active() const noexcept { return active_.front(); }
    double at(std::size_t i, std::size_t j) const noexcept { return d_[i * n_ + j]; }

    // The closest pair in the order rows ascending, then columns ascending:
    // the first pair visited keeps its place against equal distances and a
    // NaN never replaces a number. When the first pair's entry is NaN nothing
    // compares smaller, so that pair is chosen.
    std::pair<std::size_t, std::size_t> closest() const noexcept {
        const std::size_t a0 = active_[0];
        const std::size_t a1 = active_[1];
        if (std::isnan(at(a0, a1))) return {a0, a1};
        // Row a0 has a number at a1, so its smallest value is a number.
        std::size_t bi = a0;
        double smallest = best_[a0];
        for (std::size_t a = 1; a + 1 < active_.size(); ++a) {
            const std::size_t i = active_[a];
            if (best_[i] < smallest) {
                smallest = best_[i];
                bi = i;
            }
        }
        return {bi, best_at_[bi]};
    }

    // Merges column and row j into i (i < j): `value(k)` gives the new
    // distance between the merged cluster and every other active k. One pass
    // writes the new distances and brings the smallest entry of each row k < i
    // up to date where it can; rows whose smallest entry moved away or left
    // are rescanned once j is gone.
    template <class Value>
    void merge(std::size_t i, std::size_t j, Value&& value) {
        rescans_.clear();
        const std::size_t count = active_.size();
        for (std::size_t a = 0; a < count; ++a) {
            const std::size_t k = active_[a];
            // The column entries are a cache line apart each: ask for them ahead.
            if (a + kAhead < count) __builtin_prefetch(&d_[active_[a + kAhead] * n_ + i], 1);
            if (k == i || k == j) continue;
            const double v = value(k);
            d_[i * n_ + k] = v;
            d_[k * n_ + i] = v;
            if (k > i) {
                if (k < j && best_at_[k] == j) rescans_.push_back(k);
                continue;
            }
            // Row k < i: its entry at i changed and its entry at j is going.
            if (best_at_[k] == j) {
                rescans_.push_back(k);
            } else if (best_at_[k] == i) {
                if (!std::isnan(v) && v <= best_[k]) {
                    best_[k] = v;  // no earlier column was as small
                } else {
                    rescans_.push_back(k);
                }
            } else if (!std::isnan(v) &&
                       (best_at_[k] == kUpgmaNone || v < best_[k] || (v == best_[k] && i < best_at_[k]))) {
                best_[k] = v;
                best_at_[k] = i;
            }
        }
        active_.erase(std::lower_bound(active_.begin(), active_.end(), j));
        best_[j] = std::numeric_limits<double>::quiet_NaN();
        best_at_[j] = kUpgmaNone;
        rescan(i);
        for (const std::size_t k : rescans_) rescan(k);
    }

private:
    void rescan(std::size_t k) {
        const double* row = &d_[k * n_];
        auto it = std::upper_bound(active_.begin(), active_.end(), k);
        const auto end = active_.end();
        while (it != end && std::isnan(row[*it])) ++it;
        if (it == end) {
            best_[k] = std::numeric_limits<double>::quiet_NaN();
            best_at_[k] = kUpgmaNone;
            return;
        }
        double smallest = row[*it];
        std::size_t at = *it;
        for (++it; it != end; ++it) {
            const double v = row[*it];
            if (v < smallest) {  // never a NaN
                smallest = v;
                at = *it;
            }
        }
        best_[k] = smallest;
        best_at_[k] = at;
    }

    std::vector<double> d_;
    std::size_t n_;
    std::vector<std::size_t> active_;
    std::vector<double> best_;
    std::vector<std::size_t> best_at_;
    std::vector<std::size_t> rescans_;
};

// The clustering of a matrix already checked.
Tree cluster(std::span<const std::string> labels, std::vector<double> matrix) {
    const std::size_t n = labels.size();
    struct Cluster {
        Tree tree;
        double size;
        double height;
    };
    std::vector<std::optional<Cluster>> clusters;
    clusters.reserve(n);
    for (const std::string& label : labels) clusters.push_back(Cluster{Tree(label), 1.0, 0.0});
    Clustering work(std::move(matrix), n);
    while (work.active_count() > 1) {
        const auto [bi, bj] = work.closest();
        const double h = work.at(bi, bj) * 0.5;
        Cluster& ci = *clusters[bi];
        Cluster& cj = *clusters[bj];
        work.merge(bi, bj, [&](std::size_t k) {
            return (work.at(bi, k) * ci.size + work.at(bj, k) * cj.size) / (ci.size + cj.size);
        });
        Cluster merged{Tree(std::move(ci.tree), branch(h, ci.height), std::move(cj.tree), branch(h, cj.height)),
                       ci.size + cj.size, h};
        clusters[bi] = std::move(merged);
        clusters[bj].reset();
    }
    return std::move(clusters[work.first_active()]->tree);
}

}  // namespace

std::expected<Tree, DistanceMatrixError> upgma(std::span<const std::string> labels, const DistanceRows& distances) {
    if (auto problem = validate_distance_matrix(labels, distances, InfiniteDistances::Allowed)) {
        return std::unexpected(*problem);
    }
    std::vector<double> d;
    d.reserve(labels.size() * labels.size());
    for (const auto& row : distances) d.insert(d.end(), row.begin(), row.end());
    return cluster(labels, std::move(d));
}

std::expected<Tree, DistanceMatrixError> upgma(std::span<const std::string> labels, std::vector<double>& matrix,
                                               std::size_t rows, std::size_t width) {
    if (auto problem = validate_distance_matrix(labels, matrix, rows, width, InfiniteDistances::Allowed)) {
        return std::unexpected(*problem);
    }
    return cluster(labels, std::move(matrix));
}

}  // namespace korvalin::seq
