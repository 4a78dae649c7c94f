#pragma once
// The kd-tree: an implicit, balanced, median-split tree of at most 32 points
// per leaf over a subset of the atoms of one coordinate array, stored as flat
// columns. Internal nodes are numbered in heap order (children 2k + 1 and
// 2k + 2); a node covering [s, e) splits at s + (e - s) / 2, and leaf ranges
// are recomputed by the same rule, so no node or leaf is stored.
//
// A built tree is immutable and may be searched by any number of threads;
// it views the coordinate array it was built over, which must outlive it.
// Searches: radius and pairs (kd/search.hpp, traversal in kd/traverse.hpp),
// k nearest neighbours (kd/knn.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

inline constexpr std::size_t kKdLeafSize = 32;
// Entries at or above which a context of two or more workers builds the
// subtrees in parallel.
inline constexpr std::size_t kKdParallelBuildMinimum = 16384;

// One indexed atom during the build: its position (wrapped into the primary
// cell for a periodic tree) and its atom index.
struct KdEntry {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint32_t index = 0;

    float coordinate(std::uint8_t axis) const noexcept { return axis == 0 ? x : (axis == 1 ? y : z); }
};

// One pending subtree of a traversal: its node, its entry range, the signed
// per-axis distances from the query point to its region and the squared lower
// bound (ox^2 + oy^2) + oz^2.
struct KdFrame {
    std::uint32_t node = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    float ox = 0.0f;
    float oy = 0.0f;
    float oz = 0.0f;
    float bound = 0.0f;
};

struct RadiusCollector;
struct KnnSearcher;
struct KnnOptions;
struct KnnResult;

class KdTree {
public:
    // The memory-accounted, cancellable build. In order: a set cancellation
    // token (OperationCancelled, nothing reserved); the first index not below
    // the number of positions (AtomOutOfBounds); an image limit of 0
    // (InvalidOption, for plain trees too); the estimate 32 c + 5 (2^t - 1) for
    // c indices is reserved (MemoryBudgetExceeded) and lowered once built to
    // 16 per entry plus 5 per internal node.
    static SpatialResult<KdTree> build_in(Positions positions, std::span<const std::uint32_t> atom_indices,
                                          const PeriodicBox* box, std::uint64_t maximum_image_count,
                                          const core::ExecutionContext& context);
    // The build proper, without accounting or cancellation check. With a
    // context of two or more workers and at least 16384 accepted entries the
    // subtrees are split on the pool; the tree is the same either way. Atoms
    // with a non-finite coordinate are left out.
    static SpatialResult<KdTree> build_parallel(Positions positions, std::span<const std::uint32_t> atom_indices,
                                                const PeriodicBox* box, std::uint64_t maximum_image_count,
                                                const core::ExecutionContext* context);

    KdTree(KdTree&&) noexcept = default;
    KdTree& operator=(KdTree&&) noexcept = default;

    // Columns in tree order (every leaf a contiguous run).
    std::span<const float> xs() const noexcept { return xs_; }
    std::span<const float> ys() const noexcept { return ys_; }
    std::span<const float> zs() const noexcept { return zs_; }
    std::span<const std::uint32_t> ids() const noexcept { return ids_; }
    // One per internal node, in heap order.
    std::span<const float> split_values() const noexcept { return split_values_; }
    std::span<const std::uint8_t> split_axes() const noexcept { return split_axes_; }
    std::size_t size() const noexcept { return ids_.size(); }
    std::size_t internal_nodes() const noexcept { return split_values_.size(); }
    const PeriodicBox* periodic_box() const noexcept { return box_ ? &*box_ : nullptr; }
    Positions positions() const noexcept { return positions_; }
    std::uint64_t maximum_image_count() const noexcept { return maximum_image_count_; }
    bool non_empty() const noexcept { return non_empty_; }
    const Position& bounds_min() const noexcept { return bounds_min_; }
    const Position& bounds_max() const noexcept { return bounds_max_; }
    std::uint64_t reserved_bytes() const noexcept { return reservation_.bytes(); }

    // Visits every entry that may lie within the sink's limit of q (pruning at
    // 1.00001 times the limit, re-read at every test) and hands each entry with
    // d^2 <= limit, other than the sink's excluded atom, to the sink. Defined
    // in kd/traverse.hpp.
    template <class Sink>
    void traverse(const Position& q, std::vector<KdFrame>& stack, Sink& sink) const;

    // The search state for one radius, with the image translations of a
    // periodic tree (PeriodicImageLimit past the tree's image limit). The radius
    // is not validated here.
    SpatialResult<RadiusCollector> radius_collector(float radius) const;
    // The (2 g0 + 1)(2 g1 + 1)(2 g2 + 1) lattice translations, shortest first;
    // nothing for a plain tree.
    std::expected<void, SpatialError> image_translations(std::int64_t g0, std::int64_t g1, std::int64_t g2,
                                                         std::vector<Vec3d>& out) const;
    // Periodic trees: the distinct atoms (ascending, never `query` itself) that
    // any image of the query lies within the collector's widened radius of.
    // Callers keep those whose exact minimum-image distance is within.
    void periodic_candidates(RadiusCollector& collector, std::uint32_t query) const;

    // Every pair of a query atom and a tree atom within the cutoff, canonical,
    // on the calling thread.
    SpatialResult<std::vector<NeighborPair>> pairs(std::span<const std::uint32_t> queries, float cutoff) const;
    // The same search in blocks of queries on the context's share of the pool,
    // in query order; `unique` keeps partners of larger index, `sorted` (or
    // `unique`) orders each query's partners by index.
    SpatialResult<std::vector<NeighborPair>> pairs_in(float cutoff, std::span<const std::uint32_t> queries, bool unique,
                                                      bool sorted, const core::ExecutionContext& context) const;

    // The per-block state of a k-nearest search.
    SpatialResult<KnnSearcher> knn_searcher(std::uint64_t k, std::optional<float> max_distance) const;
    // The k nearest tree atoms of every query, in blocks of 1024 queries on the
    // context's share of the pool.
    SpatialResult<KnnResult> knn(std::span<const std::uint32_t> queries, std::uint64_t k, const KnnOptions& options,
                                 const core::ExecutionContext& context) const;

private:
    KdTree() = default;
    friend struct KdTreeBuilder;

    std::vector<float> xs_;
    std::vector<float> ys_;
    std::vector<float> zs_;
    std::vector<std::uint32_t> ids_;
    std::vector<float> split_values_;
    std::vector<std::uint8_t> split_axes_;
    std::optional<PeriodicBox> box_;
    Positions positions_;
    std::uint64_t maximum_image_count_ = 4096;
    core::MemoryReservation reservation_;
    bool non_empty_ = false;
    Position bounds_min_{};
    Position bounds_max_{};
};

namespace kd {

// The depth t: the smallest t >= 0 with ceil(n / 2^t) <= 32.
std::uint32_t depth_for(std::uint64_t entries) noexcept;

// One split record: the internal node, its axis and its value.
struct SplitRecord {
    std::uint64_t node = 0;
    std::uint8_t axis = 0;
    float value = 0.0f;
};

struct Split {
    float value = 0.0f;
    std::uint8_t axis = 0;
    std::uint64_t mid = 0;
};

// Chooses the axis of largest extent (ties to the lower axis) and partitions
// the run so the entry at len / 2 is where a full sort by that coordinate
// (IEEE-754 total order) would put it. The run must not be empty.
Split split_slice(std::span<KdEntry> run);

// Builds the subtree of `node` over the run, `depth` levels down, appending
// one record per internal node; the left subtree is finished first.
void build_subtree(std::span<KdEntry> run, std::uint64_t node, std::uint32_t depth, std::vector<SplitRecord>& out);

}  // namespace kd

}  // namespace korvalin::spatial
