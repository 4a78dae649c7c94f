// The bounded heap of the k-nearest search.

#include <algorithm>

#include "spatial/backends/kd/knn.hpp"

namespace korvalin::spatial {

void KnnHeap::reset(std::uint64_t k, float bound, bool dedup) noexcept {
  items_.clear();
  k_ = k;
  bound_ = bound;
  dedup_ = dedup;
  sorted_ = k <= kKnnSortedLimit;
  update_limit();
}

void KnnHeap::sort_in_place() {
  if (sorted_) return;
  std::sort(items_.begin(), items_.end(), [](const KnnItem& a, const KnnItem& b) { return knn_detail::greater(b, a); });
}

}  // namespace korvalin::spatial
