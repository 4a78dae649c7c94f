#pragma once
// k nearest neighbours with the kd-tree: the bounded heap of the best k
// candidates, the sink that feeds it during a traversal, the per-block search
// state, and the options and result of a query.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spatial/backends/kd/kd_tree.hpp"

namespace korvalin::spatial {

// The index of an empty slot.
inline constexpr std::uint32_t kNoNeighbor = 0xFFFFFFFFu;

struct KnnOptions {
  // Only targets within this distance qualify.
  std::optional<float> max_distance;
  // A target with the query's own atom index never qualifies.
  bool exclude_self = false;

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
// order, then index), kept as a max-heap: ties go to the smaller index, so the
// content does not depend on the order candidates arrive in.
class KnnHeap {
 public:
  // Empties the heap and sets k, the largest admitted distance and whether
  // an index is held at most once (with its smallest distance).
  void reset(std::uint64_t k, float bound, bool dedup) noexcept;
  void reserve(std::size_t items) { items_.reserve(items); }

  void push(std::uint32_t index, float distance_squared);
  // Restores heap order below `position` after its item became smaller.
  void sift_down(std::size_t position) noexcept;
  // Ascending (distance, index).
  void sort_in_place();

  // The distance of the k-th item when k are held, else the bound.
  float limit() const noexcept {
    return !items_.empty() && items_.size() >= k_ ? items_.front().distance_squared : bound_;
  }
  std::span<const KnnItem> items() const noexcept { return items_; }
  std::uint64_t k() const noexcept { return k_; }

 private:
  std::vector<KnnItem> items_;
  std::uint64_t k_ = 0;
  float bound_ = 0.0f;
  bool dedup_ = false;
};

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
};

// Queries per block of KdTree::knn.
inline constexpr std::size_t kKnnBlockQueries = 1024;

}  // namespace korvalin::spatial
