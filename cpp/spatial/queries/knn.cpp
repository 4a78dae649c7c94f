/*
 * Finds the k nearest targets of each query atom, either by scanning all targets or through a
 * kd-tree built for the one call. Both paths start from the same index workspace, so selections
 * are checked and non-finite atoms rejected or let through before any distance is computed. The
 * scan fills the result row by row in query order, k slots per query, so row r starts at slot r *
 * k.
 */
#include "spatial/queries/knn.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/float_order.hpp"
#include "spatial/queries/indices.hpp"

namespace korvalin::spatial {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Costs one distance per usable query-target pair. Query indices must already be below
// positions.size(), since positions[a] is read without a check.
SpatialResult<KnnResult> brute_knn(Positions positions, std::span<const std::uint32_t> queries,
                                   std::span<const std::uint32_t> targets, std::uint64_t k, const KnnOptions& options,
                                   const PeriodicBox* box, const core::ExecutionContext& context) {
    if (options.max_distance && !valid_cutoff(*options.max_distance)) {
        return std::unexpected(SpatialError::invalid_cutoff());
    }
    // Distances stay squared throughout, so a max_distance of 5 keeps d2 <= 25, the limit itself
    // included.
    const float bound = options.max_distance ? *options.max_distance * *options.max_distance : kInfinity;
    // The result is charged as the kd-tree search charges it.
    auto allocated = allocate_knn(queries.size(), k, context);
    if (!allocated) return std::unexpected(allocated.error());
    KnnResult& result = allocated->result;
    // Comes after the checks above, so a bad max_distance fails even for k = 0.
    if (k == 0) return std::move(result);

    const std::uint64_t n = positions.size();
    std::vector<KnnItem> candidates;
    for (const std::uint32_t a : queries) {
        candidates.clear();
        const Position& pa = positions[a];
        // A non-finite query atom, which gets here only under Skip, leaves candidates empty and
        // its row becomes all padding.
        if (!targets.empty() && is_finite(pa)) {
            for (const std::uint32_t b : targets) {
                if ((options.exclude_self && b == a) || b >= n || !is_finite(positions[b])) continue;
                const float d2 =
                    box ? box->distance_squared(pa, positions[b]) : euclidean_distance_squared(pa, positions[b]);
                if (d2 <= bound) candidates.push_back(KnnItem{d2, b});
            }
            // Integer keys with the index as tie-breaker give a strict order, so equal distances
            // always come out the same way.
            const auto ahead = [](const KnnItem& x, const KnnItem& y) {
                const std::int32_t kx = total_order_key(x.distance_squared);
                const std::int32_t ky = total_order_key(y.distance_squared);
                return kx != ky ? kx < ky : x.index < y.index;
            };
            // Only the first k need ordering: with 1000 candidates and k = 8, the other 992 are
            // dropped unsorted.
            if (candidates.size() > k) {
                std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k),
                                  candidates.end(), ahead);
                candidates.resize(static_cast<std::size_t>(k));
            } else {
                std::sort(candidates.begin(), candidates.end(), ahead);
            }
        }
        for (const KnnItem& item : candidates) {
            result.indices.push_back(item.index);
            result.distances.push_back(item.distance_squared);
        }
        // Every row must reach k slots, or later rows would shift: 3 candidates with k = 5 add 2
        // padding slots.
        for (std::uint64_t slot = candidates.size(); slot < k; ++slot) {
            result.indices.push_back(kNoNeighbor);
            result.distances.push_back(kInfinity);
        }
    }
    return std::move(result);
}

}  // namespace

SpatialResult<KnnResult> knn_within(Positions positions, const core::AtomSelection& query,
                                    const core::AtomSelection& target, std::uint64_t k, const KnnOptions& options,
                                    bool use_kd_tree, const PeriodicBox* box, const core::ExecutionContext& context) {
    // Must outlive the search, as the query and target spans used below view its lists.
    auto workspace = IndexWorkspace::create(query, target, positions, context, options.non_finite);
    if (!workspace) return std::unexpected(workspace.error());
    if (!use_kd_tree) {
        return brute_knn(positions, workspace->queries(), workspace->targets(), k, options, box, context);
    }
    auto tree = KdTree::build_in(positions, workspace->targets(), box, kKnnImageLimit, context);
    if (!tree) return std::unexpected(tree.error());
    return tree->knn(workspace->queries(), k, options, context);
}

}  // namespace korvalin::spatial
