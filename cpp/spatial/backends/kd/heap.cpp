// The bounded heap of the k-nearest search.

#include <algorithm>

#include "spatial/backends/kd/knn.hpp"
#include "spatial/model/float_order.hpp"

namespace korvalin::spatial {

namespace {

// a > b in the item order.
inline bool greater(const KnnItem& a, const KnnItem& b) noexcept {
  const std::int32_t ka = total_order_key(a.distance_squared);
  const std::int32_t kb = total_order_key(b.distance_squared);
  return ka > kb || (ka == kb && a.index > b.index);
}

}  // namespace

void KnnHeap::reset(std::uint64_t k, float bound, bool dedup) noexcept {
  items_.clear();
  k_ = k;
  bound_ = bound;
  dedup_ = dedup;
}

void KnnHeap::push(std::uint32_t index, float distance_squared) {
  if (distance_squared > bound_) return;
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
      if (!greater(items_[p], items_[parent])) break;
      std::swap(items_[p], items_[parent]);
      p = parent;
    }
    return;
  }
  if (!items_.empty() && greater(items_.front(), item)) {
    items_.front() = item;
    sift_down(0);
  }
}

void KnnHeap::sift_down(std::size_t position) noexcept {
  const std::size_t n = items_.size();
  std::size_t p = position;
  while (true) {
    std::size_t largest = p;
    const std::size_t left = 2 * p + 1;
    const std::size_t right = 2 * p + 2;
    if (left < n && greater(items_[left], items_[largest])) largest = left;
    if (right < n && greater(items_[right], items_[largest])) largest = right;
    if (largest == p) return;
    std::swap(items_[p], items_[largest]);
    p = largest;
  }
}

void KnnHeap::sort_in_place() {
  std::sort(items_.begin(), items_.end(), [](const KnnItem& a, const KnnItem& b) { return greater(b, a); });
}

}  // namespace korvalin::spatial
