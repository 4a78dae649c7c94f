// k nearest neighbours of query atoms with the kd-tree.

#include "spatial/backends/kd/knn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/parallel/ordered.hpp"
#include "spatial/backends/kd/search.hpp"
#include "spatial/backends/kd/traverse.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/windows.hpp"

namespace korvalin::spatial {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kSlotLimit = (std::uint64_t{1} << 61) - 1;
constexpr std::size_t kHeapStorageLimit = 65537;

// A block writes its queries' slots straight into the result.
struct KnnBlockDone {};

// Query lists of at least this many queries are searched in the tree's leaf
// order, so that consecutive searches walk the same leaves.
constexpr std::size_t kLeafOrderMinimum = 2 * kKnnBlockQueries;

// Positions into `queries` ordered by the leaf each query's point descends
// to (stably, so queries of one leaf keep their list order).
std::vector<std::uint32_t> leaf_order(const KdTree& tree, std::span<const std::uint32_t> queries) {
    const std::span<const float> values = tree.split_values();
    const std::span<const std::uint8_t> axes = tree.split_axes();
    const std::size_t internal = values.size();
    const PeriodicBox* box = tree.periodic_box();
    const Positions positions = tree.positions();
    std::vector<std::uint32_t> leaf(queries.size());
    std::vector<std::uint32_t> starts(internal + 2, 0);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        Position p = positions[queries[i]];
        std::size_t node = 0;
        if (is_finite(p)) {
            if (box) p = box->wrap(p);
            while (node < internal) node = p[axes[node]] - values[node] < 0.0f ? 2 * node + 1 : 2 * node + 2;
        }
        leaf[i] = static_cast<std::uint32_t>(node < internal ? 0 : node - internal);
        ++starts[leaf[i] + 1];
    }
    for (std::size_t l = 1; l < starts.size(); ++l) starts[l] += starts[l - 1];
    std::vector<std::uint32_t> order(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) order[starts[leaf[i]]++] = static_cast<std::uint32_t>(i);
    return order;
}

// An upper bound on the k-th neighbour distance of `p` in a plain tree: the
// largest distance from p to the previous query's k neighbours (k distinct
// tree entries other than the excluded atom), computed as the leaf scan
// computes it; +infinity when fewer than k of them are usable. Queries run
// in leaf order, so the previous query is usually close by and the bound
// tight, and the first leaves scanned offer far fewer candidates.
float previous_bound(const KnnSearcher& s, const Positions positions, const Position& p, bool exclude,
                     std::uint32_t q) {
    if (!s.holds_last || s.heap.items().size() < s.k) return kInfinity;
    float bound = 0.0f;
    std::uint64_t usable = 0;
    for (const KnnItem& item : s.heap.items()) {
        if (exclude && item.index == q) continue;
        const Position& t = positions[item.index];
        const float dx = p[0] - t[0];
        const float dy = p[1] - t[1];
        const float dz = p[2] - t[2];
        bound = std::max(bound, (dx * dx + dy * dy) + dz * dz);
        ++usable;
    }
    return usable >= s.k ? bound : kInfinity;
}

// Searches one query and writes its k slots.
void search_one(const KdTree& tree, KnnSearcher& s, std::uint32_t q, const KnnOptions& options, std::uint32_t* indices,
                float* distances) {
    const PeriodicBox* box = tree.periodic_box();
    const Positions positions = tree.positions();
    const bool plain_query = !box && q < positions.size() && is_finite(positions[q]);
    const float warm = plain_query ? previous_bound(s, positions, positions[q], options.exclude_self, q) : kInfinity;
    s.heap.reset(s.k, std::min(s.start_bound, warm), box != nullptr);
    s.holds_last = false;
    const float final_limit = options.max_distance ? *options.max_distance * *options.max_distance : kInfinity;

    if (q < positions.size() && is_finite(positions[q])) {
        const Position& p = positions[q];
        KnnSink sink{options.exclude_self, q, &s.heap};
        if (!box) {
            tree.traverse(p, s.stack, sink);
            s.holds_last = true;
        } else {
            const Position wrapped = box->wrap(p);
            for (const Vec3d& t : s.translations) {
                const Position image{narrow_to_f32(static_cast<double>(wrapped[0]) + t[0]),
                                     narrow_to_f32(static_cast<double>(wrapped[1]) + t[1]),
                                     narrow_to_f32(static_cast<double>(wrapped[2]) + t[2])};
                tree.traverse(image, s.stack, sink);
            }
            // The images only chose candidates; each is decided by its exact
            // minimum-image distance.
            s.hits.clear();
            for (const KnnItem& item : s.heap.items()) {
                if (item.index >= positions.size()) continue;
                const float d2 = box->distance_squared(p, positions[item.index]);
                if (d2 <= final_limit) s.hits.push_back(KnnItem{d2, item.index});
            }
            s.heap.reset(s.k, kInfinity, false);
            for (const KnnItem& hit : s.hits) s.heap.push(hit.index, hit.distance_squared);
        }
        s.heap.sort_in_place();
    } else {
        s.heap.reset(s.k, kInfinity, false);
    }

    std::uint64_t written = 0;
    for (const KnnItem& item : s.heap.items()) {
        if (written == s.k || item.distance_squared > final_limit) break;
        indices[written] = item.index;
        distances[written] = item.distance_squared;
        ++written;
    }
    for (; written < s.k; ++written) {
        indices[written] = kNoNeighbor;
        distances[written] = kInfinity;
    }
}

}  // namespace

SpatialResult<KnnAllocation> allocate_knn(std::uint64_t queries, std::uint64_t k,
                                          const core::ExecutionContext& context) {
    std::uint64_t slots = 0;
    if (__builtin_mul_overflow(queries, k, &slots) || slots > kSlotLimit) {
        return std::unexpected(SpatialError::numeric_range());
    }
    auto reservation = context.try_reserve(8 * slots);
    if (!reservation) return std::unexpected(SpatialError::memory_budget_exceeded(reservation.error()));
    KnnAllocation out{KnnResult{}, std::move(*reservation)};
    out.result.k = k;
    try {
        out.result.indices.reserve(static_cast<std::size_t>(slots));
        out.result.distances.reserve(static_cast<std::size_t>(slots));
    } catch (const std::bad_alloc&) {
        return std::unexpected(SpatialError::numeric_range());
    } catch (const std::length_error&) {
        return std::unexpected(SpatialError::numeric_range());
    }
    return out;
}

SpatialResult<KnnSearcher> KdTree::knn_searcher(std::uint64_t k, std::optional<float> max_distance) const {
    KnnSearcher s;
    s.k = k;
    if (!box_) {
        s.start_bound = max_distance ? *max_distance * *max_distance : kInfinity;
    } else if (!max_distance) {
        constexpr std::uint64_t kDefaultImages = 125;
        if (kDefaultImages > maximum_image_count_) {
            return std::unexpected(SpatialError::periodic_image_limit(kDefaultImages, maximum_image_count_));
        }
        if (auto filled = image_translations(2, 2, 2, s.translations); !filled) return std::unexpected(filled.error());
        s.start_bound = kInfinity;
    } else {
        auto g = kd::image_counts(*box_, *max_distance, maximum_image_count_);
        if (!g) return std::unexpected(g.error());
        if (auto filled = image_translations((*g)[0], (*g)[1], (*g)[2], s.translations); !filled) {
            return std::unexpected(filled.error());
        }
        const float margin = kd::periodic_margin(*max_distance);
        s.start_bound = margin * margin;
    }
    s.heap.reset(k, kInfinity, false);
    s.heap.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k + 1, kHeapStorageLimit)));
    return s;
}

SpatialResult<KnnResult> KdTree::knn(std::span<const std::uint32_t> queries, std::uint64_t k, const KnnOptions& options,
                                     const core::ExecutionContext& context) const {
    if (options.max_distance && !valid_cutoff(*options.max_distance)) {
        return std::unexpected(SpatialError::invalid_cutoff());
    }
    for (std::uint32_t q : queries) {
        if (q >= positions_.size()) return std::unexpected(SpatialError::atom_out_of_bounds(q));
    }
    auto allocated = allocate_knn(queries.size(), k, context);
    if (!allocated) return std::unexpected(allocated.error());
    KnnResult& result = allocated->result;
    if (queries.empty() || k == 0) return std::move(result);
    if (auto probe = knn_searcher(k, options.max_distance); !probe) return std::unexpected(probe.error());

    std::uint64_t block_bytes = 0;
    if (__builtin_mul_overflow(k, std::uint64_t{8192}, &block_bytes))
        block_bytes = std::numeric_limits<std::uint64_t>::max();
    // Every slot is written by exactly one block; the blocks only read the
    // tree, so they fill disjoint parts of the result side by side.
    const std::size_t slots = static_cast<std::size_t>(queries.size() * k);
    result.indices.resize(slots);
    result.distances.resize(slots);
    // Large query lists go in leaf order (the result keeps the query order).
    const std::vector<std::uint32_t> order =
        queries.size() >= kLeafOrderMinimum ? leaf_order(*this, queries) : std::vector<std::uint32_t>{};
    std::uint32_t* out_indices = result.indices.data();
    float* out_distances = result.distances.data();
    const std::size_t width = static_cast<std::size_t>(k);
    auto body = [&](std::size_t begin, std::size_t end) -> SpatialResult<KnnBlockDone> {
        auto searcher = knn_searcher(k, options.max_distance);
        if (!searcher) return std::unexpected(searcher.error());
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t at = order.empty() ? i : order[i];
            search_one(*this, *searcher, queries[at], options, out_indices + at * width, out_distances + at * width);
        }
        return KnnBlockDone{};
    };
    auto ran = core::try_for_each_block_in(context, queries.size(), kKnnBlockQueries, block_bytes, body,
                                           [](KnnBlockDone&&) {});
    if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
    return std::move(result);
}

}  // namespace korvalin::spatial
