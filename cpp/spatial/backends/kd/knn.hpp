#pragma once
// k nearest neighbours with the kd-tree: the bounded heap of the best k
// candidates, the sink that feeds it during a traversal, the per-block search
// state, and the options and result of a query.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/model/float_order.hpp"

namespace korvalin::spatial {

// The index of an empty slot.
inline constexpr std::uint32_t kNoNeighbor = 0xFFFFFFFFu;

struct KnnOptions {
    // Only targets within this distance qualify.
    std::optional<float> max_distance;
    // A target with the query's own atom index never qualifies.
    bool exclude_self = false;
    // A listed atom with a NaN or infinite coordinate: refused by the search
    // entries (NonFiniteCoordinate), or left out when Skip.
    NonFiniteAtoms non_finite = NonFiniteAtoms::Refuse;

    friend bool operator==(const KnnOptions&, const KnnOptions&) = default;
};

// k slots per query, query after query in query-list order: the neighbours
// first in ascending (squared distance, index) order, then empty slots
// (index 4294967295, distance +infinity).
struct KnnResult {
    std::vector<std::uint32_t> indices;
    std::vector<float> distances;  // squared
    std::uint64_t k = 0;

    friend bool operator==(const KnnResult&, const KnnResult&) = default;
};

struct KnnItem {
    float distance_squared = 0.0f;
    std::uint32_t index = 0;
};

// The k smallest items offered, in the order (distance in IEEE-754 total
// order, then index): ties go to the smaller index, so the content does not
// depend on the order candidates arrive in. Up to kKnnSortedLimit items are
// kept as an ascending array (insertion from the end, nothing left to sort
// afterwards); larger k use a max-heap.
inline constexpr std::uint64_t kKnnSortedLimit = 64;

class KnnHeap {
public:
    // Empties the heap and sets k, the largest admitted distance and whether
    // an index is held at most once (with its smallest distance).
    void reset(std::uint64_t k, float bound, bool dedup) noexcept;
    void reserve(std::size_t items) {
        items_.reserve(items);
        keys_.reserve(items);
    }

    inline void push(std::uint32_t index, float distance_squared);
    // Restores heap order below `position` after its item became smaller.
    inline void sift_down(std::size_t position) noexcept;
    // Ascending (distance, index); the heap order (and limit()) no longer holds.
    void sort_in_place();

    // The distance of the k-th item when k are held, else the bound.
    float limit() const noexcept { return limit_; }
    // In heap order, or ascending for a small k.
    std::span<const KnnItem> items() const;
    std::uint64_t k() const noexcept { return k_; }

private:
    inline void push_sorted(std::uint32_t index, float distance_squared);
    // The distance of the k-th item when k are held, else the bound.
    void update_limit() noexcept;

    // Small k: the items as ascending order keys (see knn_detail::order_key),
    // unpacked into items_ when asked for.
    std::vector<std::uint64_t> keys_;
    mutable std::vector<KnnItem> items_;
    mutable bool unpacked_ = true;
    std::uint64_t k_ = 0;
    float bound_ = 0.0f;
    float limit_ = 0.0f;
    bool dedup_ = false;
    bool sorted_ = false;
};

namespace knn_detail {
// The item order as one unsigned key: the distance's total-order key in the
// high half, the index in the low half.
inline std::uint64_t order_key(float distance_squared, std::uint32_t index) noexcept {
    const auto d = static_cast<std::uint32_t>(total_order_key(distance_squared)) ^ 0x80000000u;
    return (std::uint64_t{d} << 32) | index;
}
inline std::uint64_t order_key(const KnnItem& item) noexcept { return order_key(item.distance_squared, item.index); }
// a > b in the heap's item order.
inline bool greater(const KnnItem& a, const KnnItem& b) noexcept { return order_key(a) > order_key(b); }

// The distance held in an order key.
inline float distance_of(std::uint64_t key) noexcept {
    const std::uint32_t ordered = static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u;
    const std::uint32_t bits = ordered ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(ordered) >> 31) >> 1);
    float d = 0.0f;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
}  // namespace knn_detail

inline void KnnHeap::update_limit() noexcept {
    if (sorted_) {
        limit_ = keys_.empty() || keys_.size() < k_ ? bound_ : knn_detail::distance_of(keys_.back());
    } else {
        limit_ = items_.empty() || items_.size() < k_ ? bound_ : items_.front().distance_squared;
    }
}

inline void KnnHeap::push_sorted(std::uint32_t index, float distance_squared) {
    unpacked_ = false;
    std::uint64_t* keys = keys_.data();
    std::size_t n = keys_.size();
    const std::uint64_t key = knn_detail::order_key(distance_squared, index);
    if (dedup_) {
        for (std::size_t p = 0; p < n; ++p) {
            if (static_cast<std::uint32_t>(keys[p]) != index) continue;
            if (distance_squared < knn_detail::distance_of(keys[p])) {
                // Nearer now: move it towards the front.
                for (; p > 0 && keys[p - 1] > key; --p) keys[p] = keys[p - 1];
                keys[p] = key;
                update_limit();
            }
            return;
        }
    }
    if (n < k_) {
        keys_.emplace_back();
        keys = keys_.data();
    } else if (n == 0 || keys[n - 1] <= key) {
        return;
    } else {
        --n;  // the greatest item drops out
    }
    std::size_t p = n;
    for (; p > 0 && keys[p - 1] > key; --p) keys[p] = keys[p - 1];
    keys[p] = key;
    update_limit();
}

inline void KnnHeap::push(std::uint32_t index, float distance_squared) {
    if (distance_squared > bound_) return;
    if (sorted_) {
        push_sorted(index, distance_squared);
        return;
    }
    if (dedup_ && !items_.empty()) {
        for (std::size_t p = 0; p < items_.size(); ++p) {
            if (items_[p].index != index) continue;
            if (distance_squared < items_[p].distance_squared) {
                items_[p].distance_squared = distance_squared;
                sift_down(p);
            }
            return;
        }
    }
    const KnnItem item{distance_squared, index};
    if (items_.size() < k_) {
        items_.push_back(item);
        std::size_t p = items_.size() - 1;
        while (p > 0) {
            const std::size_t parent = (p - 1) / 2;
            if (!knn_detail::greater(items_[p], items_[parent])) break;
            std::swap(items_[p], items_[parent]);
            p = parent;
        }
        update_limit();
        return;
    }
    if (!items_.empty() && knn_detail::greater(items_.front(), item)) {
        items_.front() = item;
        sift_down(0);
    }
}

inline void KnnHeap::sift_down(std::size_t position) noexcept {
    const std::size_t n = items_.size();
    KnnItem* items = items_.data();
    std::size_t p = position;
    while (true) {
        std::size_t largest = p;
        const std::size_t left = 2 * p + 1;
        const std::size_t right = 2 * p + 2;
        if (left < n && knn_detail::greater(items[left], items[largest])) largest = left;
        if (right < n && knn_detail::greater(items[right], items[largest])) largest = right;
        if (largest == p) break;
        std::swap(items[p], items[largest]);
        p = largest;
    }
    update_limit();
}

// Feeds a heap from a traversal.
struct KnnSink {
    bool exclude = false;
    std::uint32_t excluded = 0;
    KnnHeap* heap = nullptr;

    float limit() const noexcept { return heap->limit(); }
    bool excludes(std::uint32_t index) const noexcept { return exclude && index == excluded; }
    void accept(std::uint32_t index, float d2) { heap->push(index, d2); }
};

// The search state of one block of queries.
struct KnnSearcher {
    KnnHeap heap;
    std::vector<KdFrame> stack;
    std::vector<KnnItem> hits;
    std::vector<Vec3d> translations;  // periodic trees only
    float start_bound = 0.0f;
    std::uint64_t k = 0;
    // The heap still holds the previous query's neighbours, entries of a plain
    // tree, nearest first.
    bool holds_last = false;
};

// Queries per block of KdTree::knn.
inline constexpr std::size_t kKnnBlockQueries = 1024;

// An empty result with room for q x k slots, and 8 bytes per slot reserved
// from the budget while it is filled: NumericRange when q x k overflows,
// exceeds 2^61 - 1 or cannot be allocated, MemoryBudgetExceeded when the
// bytes do not fit.
struct KnnAllocation {
    KnnResult result;
    core::MemoryReservation reservation;
};
SpatialResult<KnnAllocation> allocate_knn(std::uint64_t queries, std::uint64_t k,
                                          const core::ExecutionContext& context);

}  // namespace korvalin::spatial
