// The bounded heap of the k-nearest search.

#include <algorithm>

#include "spatial/backends/kd/knn.hpp"

namespace korvalin::spatial {

void KnnHeap::reset(std::uint64_t k, float bound, bool dedup) noexcept {
    items_.clear();
    keys_.clear();
    // Both lists are empty here, so they already agree and items() has nothing to unpack.
    unpacked_ = true;
    k_ = k;
    bound_ = bound;
    dedup_ = dedup;
    sorted_ = k <= kKnnSortedLimit;
    update_limit();
}

std::span<const KnnItem> KnnHeap::items() const {
    // Rebuilds items_ from the packed keys only when it is stale, so repeated calls cost nothing.
    if (!unpacked_) {
        items_.clear();
        for (const std::uint64_t key : keys_) {
            // The cast keeps the key's low 32 bits, which hold the index.
            items_.push_back(KnnItem{knn_detail::distance_of(key), static_cast<std::uint32_t>(key)});
        }
        unpacked_ = true;
    }
    return items_;
}

void KnnHeap::sort_in_place() {
    if (sorted_) return;
    // Swapped arguments make the order ascending.
    std::sort(items_.begin(), items_.end(),
              [](const KnnItem& a, const KnnItem& b) { return knn_detail::greater(b, a); });
}

}  // namespace korvalin::spatial
