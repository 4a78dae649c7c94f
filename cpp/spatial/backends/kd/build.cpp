// Building kd-trees: entries, median splits (sequential, or the subtrees on
// the pool) and the column layout.

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel/shared_pool.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/model/float_order.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::spatial {

namespace {

// Runs before any entry is gathered, because the build then reads positions[index] without a check
// of its own. Indices are tested in input order, and a bad one is reported even when the image
// limit is 0 as well.
std::expected<void, SpatialError> check_indices(Positions positions, std::span<const std::uint32_t> atom_indices,
                                                std::uint64_t maximum_image_count) {
    for (std::uint32_t index : atom_indices) {
        if (index >= positions.size()) return std::unexpected(SpatialError::atom_out_of_bounds(index));
    }
    if (maximum_image_count == 0) {
        return std::unexpected(SpatialError::invalid_option(SpatialOption::KdPeriodicMaximumImageCount));
    }
    return {};
}

}  // namespace

namespace kd {

// Tries depths upwards until the largest leaf fits: 100 entries give 100, 50, then 25 per leaf, so
// the depth is 2. No entries give depth 0. Even the largest 64-bit count stops at t = 59, so the
// shifts stay below the word width.
std::uint32_t depth_for(std::uint64_t entries) noexcept {
    std::uint32_t t = 0;
    while (true) {
        // Rounds up, since the right half of an odd run takes the extra entry. With 65 entries and
        // t = 1 this is 32 + 1 = 33, one too many for a leaf, where plain division would have
        // accepted 32.
        const std::uint64_t per_leaf = (entries >> t) + ((entries & ((std::uint64_t{1} << t) - 1)) != 0 ? 1 : 0);
        if (per_leaf <= kKdLeafSize) return t;
        ++t;
    }
}

Split split_slice(std::span<KdEntry> run) {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};
    // NaN coordinates never win a comparison, so they are ignored.
    std::size_t k = 0;
#if defined(__SSE2__)
    // The loop below steps four floats per entry, so a field added to KdEntry would shift every
    // later load.
    static_assert(sizeof(KdEntry) == 16);
    {
        // One entry per register: x, y, z and the index (whose lane is unused).
        // min(a, b) keeps b unless a < b, as the scalar loop does.
        __m128 vlo = _mm_set1_ps(std::numeric_limits<float>::infinity());
        __m128 vhi = _mm_set1_ps(-std::numeric_limits<float>::infinity());
        const float* base = &run.data()->x;
        // Shares k with the scalar loop further down: this one consumes the whole run, leaving the
        // scalar loop nothing to do where SSE2 is present.
        for (; k < run.size(); ++k) {
            // An unaligned load, as KdEntry only promises the alignment of a float.
            const __m128 e = _mm_loadu_ps(base + 4 * k);
            vlo = _mm_min_ps(e, vlo);
            vhi = _mm_max_ps(e, vhi);
        }
        alignas(16) float out_lo[4];
        alignas(16) float out_hi[4];
        _mm_store_ps(out_lo, vlo);
        _mm_store_ps(out_hi, vhi);
        for (int a = 0; a < 3; ++a) {
            lo[a] = out_lo[a];
            hi[a] = out_hi[a];
        }
    }
#endif
    for (; k < run.size(); ++k) {
        const KdEntry& e = run[k];
        const float c[3] = {e.x, e.y, e.z};
        for (int a = 0; a < 3; ++a) {
            if (c[a] < lo[a]) lo[a] = c[a];
            if (c[a] > hi[a]) hi[a] = c[a];
        }
    }
    const float ex = hi[0] - lo[0];
    const float ey = hi[1] - lo[1];
    const float ez = hi[2] - lo[2];
    std::uint8_t axis = 0;
    float widest = ex;
    // Strict comparisons keep the lower axis on a tie: extents (2, 5, 5) choose axis 1, because 5
    // > 5 fails for z. Which axis wins decides the tree's shape, so both build paths rely on this
    // one rule.
    if (ey > widest) {
        axis = 1;
        widest = ey;
    }
    if (ez > widest) axis = 2;

    // Seven entries split into 3 and 4. Leaf ranges are not stored but recomputed by this same
    // halving, so any other rounding here would make searches read the wrong runs.
    const std::size_t mid = run.size() / 2;
    auto nth = run.begin() + static_cast<std::ptrdiff_t>(mid);
    switch (axis) {
        case 0:
            // Only a partition, not a sort: entries before nth compare no greater and those after
            // it no less. Equal coordinates may therefore lie on both sides of the split.
            // Comparing keys rather than floats gives nth_element the strict ordering it requires
            // even for NaN.
            std::nth_element(run.begin(), nth, run.end(), [](const KdEntry& a, const KdEntry& b) {
                return total_order_key(a.x) < total_order_key(b.x);
            });
            break;
        case 1:
            std::nth_element(run.begin(), nth, run.end(), [](const KdEntry& a, const KdEntry& b) {
                return total_order_key(a.y) < total_order_key(b.y);
            });
            break;
        default:
            std::nth_element(run.begin(), nth, run.end(), [](const KdEntry& a, const KdEntry& b) {
                return total_order_key(a.z) < total_order_key(b.z);
            });
            break;
    }
    // Read after the partition, when run[mid] is the first entry of the right half and its
    // coordinate is the split value.
    return Split{run[mid].coordinate(axis), axis, mid};
}

// Emits 2^depth - 1 records and reorders the run in place; at depth 0 the run is a finished leaf,
// in whatever order the splits left it. With a depth from depth_for, a split happens only when
// there are more than 32 entries overall, which leaves at least 16 in each leaf, so split_slice
// never gets an empty run.
void build_subtree(std::span<KdEntry> run, std::uint64_t node, std::uint32_t depth, std::vector<SplitRecord>& out) {
    if (depth == 0) return;
    // Has to come before both recursive calls, since the partition decides which entries each half
    // holds. Afterwards the halves are disjoint and do not affect each other.
    const Split split = split_slice(run);
    out.push_back(SplitRecord{node, split.axis, split.value});
    build_subtree(run.first(static_cast<std::size_t>(split.mid)), 2 * node + 1, depth - 1, out);
    build_subtree(run.subspan(static_cast<std::size_t>(split.mid)), 2 * node + 2, depth - 1, out);
}

}  // namespace kd

// The friend through which KdTree's private columns are filled. The splits permute one entry array
// in place and return their records separately; build then writes both into the tree's flat
// columns.
struct KdTreeBuilder {
    // Splits the top levels on the calling thread, then each remaining subtree
    // as one job on the pool; the records come back in task order.
    static std::expected<std::vector<kd::SplitRecord>, SpatialError> build_splits(std::span<KdEntry> entries,
                                                                                  std::uint32_t depth,
                                                                                  const core::ExecutionContext& ctx) {
        const std::size_t workers = ctx.workers();
        // The exponent of the first power of two not below 4 * workers, so each worker has about
        // four subtrees or more to draw on: 3 workers give bit_width(11) = 4, hence 16 tasks. The
        // cap at depth keeps `below` from wrapping, and workers must not be 0.
        const std::uint32_t top =
            std::min<std::uint32_t>(depth, static_cast<std::uint32_t>(std::bit_width(4 * workers - 1)));
        // A subtree still to be split. The runs of one level are disjoint views of the same entry
        // array, so pool jobs can reorder theirs without locking.
        struct Task {
            std::uint64_t node;
            std::span<KdEntry> run;
        };
        std::vector<kd::SplitRecord> records;
        std::vector<Task> tasks{Task{0, entries}};
        for (std::uint32_t level = 0; level < top; ++level) {
            std::vector<Task> next;
            next.reserve(tasks.size() * 2);
            for (const Task& task : tasks) {
                const kd::Split split = kd::split_slice(task.run);
                records.push_back(kd::SplitRecord{task.node, split.axis, split.value});
                next.push_back(Task{2 * task.node + 1, task.run.first(static_cast<std::size_t>(split.mid))});
                next.push_back(Task{2 * task.node + 2, task.run.subspan(static_cast<std::size_t>(split.mid))});
            }
            // Each level doubles the list and keeps it in left-to-right order, ending with 2^top
            // tasks.
            tasks = std::move(next);
        }
        // Zero when the top levels already reached the leaves; the jobs then return empty lists.
        const std::uint32_t below = depth - top;
        core::SharedPool& pool = *ctx.pool();
        const std::size_t parallelism = std::min(pool.threads(), workers);
        auto lists = pool.map_window(tasks.size(), parallelism, [&](std::size_t i) {
            std::vector<kd::SplitRecord> out;
            // The exact number of internal nodes in a subtree of this height, 7 for three levels,
            // so the list does not regrow.
            out.reserve((std::size_t{1} << below) - 1);
            kd::build_subtree(tasks[i].run, tasks[i].node, below, out);
            return out;
        });
        if (!lists) return std::unexpected(SpatialError::worker_panicked());
        for (const auto& list : *lists) records.insert(records.end(), list.begin(), list.end());
        return records;
    }

    static SpatialResult<KdTree> build(Positions positions, std::span<const std::uint32_t> atom_indices,
                                       const PeriodicBox* box, std::uint64_t maximum_image_count,
                                       const core::ExecutionContext* context) {
        std::vector<KdEntry> entries;
        entries.reserve(atom_indices.size());
        for (std::uint32_t index : atom_indices) {
            const Position& p = positions[index];
            // Entries can thus be fewer than the indices given, and everything sized below goes by
            // the accepted count. An index given twice is stored twice.
            if (!is_finite(p)) continue;
            // Only the stored copy is wrapped; the tree's view of the positions keeps the original
            // coordinates.
            const Position stored = box ? box->wrap(p) : p;
            entries.push_back(KdEntry{stored[0], stored[1], stored[2], index});
        }

        KdTree tree;
        tree.positions_ = positions;
        tree.maximum_image_count_ = maximum_image_count;
        if (box) tree.box_ = *box;
        tree.non_empty_ = !entries.empty();
        // The bounds cover the stored, wrapped coordinates. An empty tree keeps its default bounds
        // instead of the infinities, so non_empty_ must be consulted before they mean anything.
        if (tree.non_empty_) {
            Position lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity()};
            Position hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
            for (const KdEntry& e : entries) {
                lo = {std::min(lo[0], e.x), std::min(lo[1], e.y), std::min(lo[2], e.z)};
                hi = {std::max(hi[0], e.x), std::max(hi[1], e.y), std::max(hi[2], e.z)};
            }
            tree.bounds_min_ = lo;
            tree.bounds_max_ = hi;
        }

        // Taken from the accepted entries: 40 indices with 10 non-finite atoms leave 30 and need
        // no split, where 40 would need one level.
        const std::uint32_t depth = kd::depth_for(entries.size());
        const std::size_t internal = (std::size_t{1} << depth) - 1;
        tree.split_values_.assign(internal, 0.0f);
        tree.split_axes_.assign(internal, 0);

        std::vector<kd::SplitRecord> records;
        if (context && context->workers() >= 2 && entries.size() >= kKdParallelBuildMinimum) {
            auto built = build_splits(entries, depth, *context);
            if (!built) return std::unexpected(built.error());
            records = std::move(*built);
        } else {
            records.reserve(internal);
            kd::build_subtree(entries, 0, depth, records);
        }
        // Records arrive in a different order from the two build paths, but each names its own
        // node, so writing by node number gives the same columns.
        for (const kd::SplitRecord& r : records) {
            tree.split_values_[static_cast<std::size_t>(r.node)] = r.value;
            tree.split_axes_[static_cast<std::size_t>(r.node)] = r.axis;
        }

        // The columns are copied only now, because the splits above were still moving entries;
        // from here on each leaf is a contiguous run.
        const std::size_t n = entries.size();
        tree.xs_.resize(n);
        tree.ys_.resize(n);
        tree.zs_.resize(n);
        tree.ids_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            tree.xs_[k] = entries[k].x;
            tree.ys_[k] = entries[k].y;
            tree.zs_[k] = entries[k].z;
            tree.ids_[k] = entries[k].index;
        }
        return tree;
    }

    // Moves the reservation into the tree, so that the accounting lasts as long as the memory it
    // stands for.
    static void attach(KdTree& tree, core::MemoryReservation reservation) {
        tree.reservation_ = std::move(reservation);
    }
};

SpatialResult<KdTree> KdTree::build_parallel(Positions positions, std::span<const std::uint32_t> atom_indices,
                                             const PeriodicBox* box, std::uint64_t maximum_image_count,
                                             const core::ExecutionContext* context) {
    if (auto ok = check_indices(positions, atom_indices, maximum_image_count); !ok) return std::unexpected(ok.error());
    return KdTreeBuilder::build(positions, atom_indices, box, maximum_image_count, context);
}

SpatialResult<KdTree> KdTree::build_in(Positions positions, std::span<const std::uint32_t> atom_indices,
                                       const PeriodicBox* box, std::uint64_t maximum_image_count,
                                       const core::ExecutionContext& context) {
    if (context.is_cancelled()) return std::unexpected(SpatialError::cancelled());
    if (auto ok = check_indices(positions, atom_indices, maximum_image_count); !ok) return std::unexpected(ok.error());

    const std::uint64_t c = atom_indices.size();
    // Uses the requested count, which is at least the accepted one, so the estimate covers the
    // deepest tree the build can produce.
    const std::uint32_t depth = kd::depth_for(c);
    std::uint64_t estimate = 0;
    std::uint64_t nodes_bytes = 0;
    // Per index, 16 bytes for the KdEntry and 16 for its column values, as both exist during the
    // copy; per internal node, a float and an axis byte. For 100 indices that is 3200 + 5 * 3 =
    // 3215. The depth test comes first to keep the shift defined.
    if (depth >= 64 || __builtin_mul_overflow(c, std::uint64_t{32}, &estimate) ||
        __builtin_mul_overflow((std::uint64_t{1} << depth) - 1, std::uint64_t{5}, &nodes_bytes) ||
        __builtin_add_overflow(estimate, nodes_bytes, &estimate)) {
        return std::unexpected(SpatialError::numeric_range());
    }
    auto reservation = context.try_reserve(estimate);
    if (!reservation) return std::unexpected(SpatialError::memory_budget_exceeded(reservation.error()));

    auto tree = KdTreeBuilder::build(positions, atom_indices, box, maximum_image_count, &context);
    if (!tree) return tree;
    // The entry array is gone by now, so only the columns count: 1615 bytes for 100 accepted
    // entries.
    reservation->shrink_to(16 * static_cast<std::uint64_t>(tree->size()) +
                           5 * static_cast<std::uint64_t>(tree->internal_nodes()));
    KdTreeBuilder::attach(*tree, std::move(*reservation));
    return tree;
}

}  // namespace korvalin::spatial
