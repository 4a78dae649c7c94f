#include "spatial/queries/knn.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/float_order.hpp"
#include "spatial/queries/indices.hpp"

namespace korvalin::spatial {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kSlotLimit = (std::uint64_t{1} << 61) - 1;

SpatialResult<KnnResult> brute_knn(Positions positions, std::span<const std::uint32_t> queries,
                                   std::span<const std::uint32_t> targets, std::uint64_t k, const KnnOptions& options,
                                   const PeriodicBox* box, const core::ExecutionContext& context) {
  if (options.max_distance && !valid_cutoff(*options.max_distance)) {
    return std::unexpected(SpatialError::invalid_cutoff());
  }
  const float bound = options.max_distance ? *options.max_distance * *options.max_distance : kInfinity;
  std::uint64_t slots = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(queries.size()), k, &slots) || slots > kSlotLimit) {
    return std::unexpected(SpatialError::numeric_range());
  }
  // The result is charged as the kd-tree search charges it.
  auto reservation = context.try_reserve(8 * slots);
  if (!reservation) return std::unexpected(SpatialError::memory_budget_exceeded(reservation.error()));
  KnnResult result;
  result.k = k;
  try {
    result.indices.reserve(static_cast<std::size_t>(slots));
    result.distances.reserve(static_cast<std::size_t>(slots));
  } catch (const std::bad_alloc&) {
    return std::unexpected(SpatialError::numeric_range());
  } catch (const std::length_error&) {
    return std::unexpected(SpatialError::numeric_range());
  }
  if (k == 0) return result;

  const std::uint64_t n = positions.size();
  std::vector<KnnItem> candidates;
  for (const std::uint32_t a : queries) {
    candidates.clear();
    const Position& pa = positions[a];
    if (!targets.empty() && is_finite(pa)) {
      for (const std::uint32_t b : targets) {
        if ((options.exclude_self && b == a) || b >= n || !is_finite(positions[b])) continue;
        const float d2 = box ? box->distance_squared(pa, positions[b]) : euclidean_distance_squared(pa, positions[b]);
        if (d2 <= bound) candidates.push_back(KnnItem{d2, b});
      }
      const auto ahead = [](const KnnItem& x, const KnnItem& y) {
        const std::int32_t kx = total_order_key(x.distance_squared);
        const std::int32_t ky = total_order_key(y.distance_squared);
        return kx != ky ? kx < ky : x.index < y.index;
      };
      if (candidates.size() > k) {
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                          ahead);
        candidates.resize(static_cast<std::size_t>(k));
      } else {
        std::sort(candidates.begin(), candidates.end(), ahead);
      }
    }
    for (const KnnItem& item : candidates) {
      result.indices.push_back(item.index);
      result.distances.push_back(item.distance_squared);
    }
    for (std::uint64_t slot = candidates.size(); slot < k; ++slot) {
      result.indices.push_back(kNoNeighbor);
      result.distances.push_back(kInfinity);
    }
  }
  return result;
}

}  // namespace

SpatialResult<KnnResult> knn_within(Positions positions, const core::AtomSelection& query,
                                    const core::AtomSelection& target, std::uint64_t k, const KnnOptions& options,
                                    bool use_kd_tree, const PeriodicBox* box, const core::ExecutionContext& context) {
  auto workspace = IndexWorkspace::create(query, target, positions.size(), context);
  if (!workspace) return std::unexpected(workspace.error());
  if (!use_kd_tree) {
    return brute_knn(positions, workspace->queries(), workspace->targets(), k, options, box, context);
  }
  auto tree = KdTree::build_in(positions, workspace->targets(), box, kKnnImageLimit, context);
  if (!tree) return std::unexpected(tree.error());
  return tree->knn(workspace->queries(), k, options, context);
}

}  // namespace korvalin::spatial
