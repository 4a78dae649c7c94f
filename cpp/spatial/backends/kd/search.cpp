// Radius searches, periodic images and pair searches of the kd-tree.

#include "spatial/backends/kd/search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel/ordered.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/backends/kd/traverse.hpp"
#include "spatial/model/block_sort.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/windows.hpp"

namespace korvalin::spatial {

namespace {

// The first double too large for a signed 64-bit integer. Converting a value at or beyond it is
// undefined, so image_counts compares against it before casting.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Whole numbers up to this magnitude convert to double without rounding. image_translations
// refuses larger image indices, which could otherwise collapse onto a neighbouring one.
constexpr std::int64_t kTwoTo53 = std::int64_t{1} << 53;

std::expected<void, SpatialError> check_queries(Positions positions, std::span<const std::uint32_t> queries,
                                                float cutoff) {
    // The cutoff is judged before the list, so an invalid cutoff is what gets reported when both
    // are bad. Of several bad queries, the first in list order is named. Passing here is what lets
    // query_hits index positions[q] without a test of its own.
    if (!valid_cutoff(cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    for (std::uint32_t q : queries) {
        if (q >= positions.size()) return std::unexpected(SpatialError::atom_out_of_bounds(q));
    }
    return {};
}

// The hits (partner, d^2) of one query within the collector's radius: the
// traversal for a plain tree, the exact minimum-image test of the periodic
// candidates otherwise.
void query_hits(const KdTree& tree, RadiusCollector& collector, std::uint32_t q, std::vector<KdHit>& hits) {
    // Cleared before the finite test: a query with a NaN or infinite coordinate then ends with no
    // hits instead of those of the previous query, since callers reuse one vector.
    hits.clear();
    const Positions positions = tree.positions();
    const Position& pq = positions[q];
    if (!is_finite(pq)) return;
    if (const PeriodicBox* box = tree.periodic_box()) {
        tree.periodic_candidates(collector, q);
        for (std::uint32_t j : collector.candidates) {
            if (j >= positions.size()) continue;
            // The candidates were gathered with a widened radius around rounded images, so some
            // lie outside the real one. Only this distance, taken from the unwrapped positions,
            // decides and is reported.
            const float d2 = box->distance_squared(pq, positions[j]);
            if (d2 <= collector.radius_squared) hits.push_back(KdHit{j, d2});
        }
        return;
    }
    HitSink sink{true, q, &hits, collector.radius_squared};
    tree.traverse(pq, collector.stack, sink);
}

// Also the length of the callers' `placed` and `wrapped` arrays, which are indexed by a query's
// offset within its group.
constexpr std::size_t kGroupQueries = 8;
// Queries whose partners are sorted together.
constexpr std::size_t kGroupSortQueries = 64;

// The runs [start, end) of tree entries (adjacent leaves joined) in every
// leaf whose region may lie within sqrt(limit) of the box [lo, hi]. The gap
// between the box and a child region on the split axis is the larger of the
// parent's gap and the distance past the split plane.
void runs_near_box(const KdTree& tree, const Position& lo, const Position& hi, float limit, std::vector<KdFrame>& stack,
                   std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
    stack.clear();
    runs.clear();
    const std::size_t n = tree.size();
    // Frames hold entry positions in 32 bits, so a larger tree cannot be walked. Both vectors are
    // already empty here, which leaves the caller with no runs to scan.
    if (!tree.non_empty() || n == 0 || n > std::numeric_limits<std::uint32_t>::max()) return;
    const auto internal = static_cast<std::uint32_t>(tree.internal_nodes());
    const float* splits = tree.split_values().data();
    const std::uint8_t* axes = tree.split_axes().data();
    // The factor applies only to whole regions. A leaf let through here costs a scan, but
    // scan_runs still tests each point against its own limit.
    const float prune = kd::kPruneFactor * limit;
    // Distance between two intervals, zero when they overlap: box [1, 2] and region [5, 9] give 5
    // - 2 = 3.
    auto gap = [](float box_lo, float box_hi, float region_lo, float region_hi) {
        return box_lo > region_hi ? box_lo - region_hi : (region_lo > box_hi ? region_lo - box_hi : 0.0f);
    };
    float root[3];
    for (int a = 0; a < 3; ++a) root[a] = gap(lo[a], hi[a], tree.bounds_min()[a], tree.bounds_max()[a]);
    stack.push_back(KdFrame{0, 0, static_cast<std::uint32_t>(n), root[0], root[1], root[2],
                            (root[0] * root[0] + root[1] * root[1]) + root[2] * root[2]});
    while (!stack.empty()) {
        const KdFrame frame = stack.back();
        stack.pop_back();
        // Children are pushed only when their bound passes the same limit, so this test matters
        // for the root, which is pushed unconditionally.
        if (frame.bound > prune) continue;
        std::uint32_t node = frame.node;
        std::uint32_t start = frame.start;
        std::uint32_t end = frame.end;
        float offsets[3] = {frame.ox, frame.oy, frame.oz};
        while (node < internal) {
            const std::uint8_t axis = axes[node];
            const float split = splits[node];
            // Entry ranges are not stored in the nodes: they follow from halving the parent's
            // range, the lower child taking the smaller half. A node over 7 entries gives 3 to
            // child 2 * node + 1 and 4 to child 2 * node + 2.
            const std::uint32_t mid = start + (end - start) / 2;
            float lower[3] = {offsets[0], offsets[1], offsets[2]};
            float upper[3] = {offsets[0], offsets[1], offsets[2]};
            // With the split at 4 and the box spanning 6 to 7, the lower child is at least 6 - 4 =
            // 2 away, while 4 - 7 is negative and leaves the upper child its parent's gap. Because
            // lo <= hi, at most one of the two differences is positive, so one child keeps its
            // parent's bound.
            lower[axis] = std::max(offsets[axis], lo[axis] - split);
            upper[axis] = std::max(offsets[axis], split - hi[axis]);
            const float lower_bound = (lower[0] * lower[0] + lower[1] * lower[1]) + lower[2] * lower[2];
            const float upper_bound = (upper[0] * upper[0] + upper[1] * upper[1]) + upper[2] * upper[2];
            // The walk goes on into the nearer child and stacks the other with its own offsets.
            // When the box straddles the plane the bounds are equal, and the lower child goes
            // first, which tends to visit leaves in entry order.
            const bool down = lower_bound <= upper_bound;
            if (down) {
                if (upper_bound <= prune) {
                    stack.push_back(KdFrame{2 * node + 2, mid, end, upper[0], upper[1], upper[2], upper_bound});
                }
                node = 2 * node + 1;
                end = mid;
                std::copy(lower, lower + 3, offsets);
            } else {
                if (lower_bound <= prune) {
                    stack.push_back(KdFrame{2 * node + 1, start, mid, lower[0], lower[1], lower[2], lower_bound});
                }
                node = 2 * node + 2;
                start = mid;
                std::copy(upper, upper + 3, offsets);
            }
            if ((down ? lower_bound : upper_bound) > prune) break;
        }
        if (node < internal || end <= start || end > n) continue;
        // Leaves [0, 8) and [8, 16) reached one after the other become [0, 16), giving the vector
        // loop longer stretches. Leaves reached in descending order stay separate runs, which is
        // harmless because the hits are sorted afterwards.
        if (!runs.empty() && runs.back().second == start) {
            runs.back().second = end;
        } else {
            runs.emplace_back(start, end);
        }
    }
}

// The state one block of the grouped search reuses.
struct GroupState {
    // Emptied at the start of each walk, so just its storage carries over.
    std::vector<KdFrame> stack;
    // The result of the latest walk, scanned by each finite query of the group before the next
    // walk replaces it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    // Collects the hits of up to kGroupSortQueries queries and must be cleared between blocks, as
    // owner numbers start again from zero.
    BlockSort sort;
};

// Writes the tree entries of `runs` within the cutoff of p (other than the
// query, and above it when `unique`) to the sort under `owner`: the atom in
// the high half, and in the low half d^2, or the entry's place in the tree
// when `Slots`.
template <bool Slots = false>
void scan_runs(const KdTree& tree, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs, std::uint32_t q,
               const Position& p, float c2, bool unique, std::uint8_t owner, BlockSort& sort) {
    const float* xs = tree.xs().data();
    const float* ys = tree.ys().data();
    const float* zs = tree.zs().data();
    const std::uint32_t* ids = tree.ids().data();
    for (const auto& [start, end] : runs) {
        // The vector loop writes an entry before knowing whether it counts, so the room has to
        // cover the whole run, not the expected number of hits. The pointers are fetched after
        // this call in case the storage has moved.
        sort.reserve_more(end - start + 4);
        std::uint64_t* hits = sort.hits();
        std::uint8_t* owners = sort.owners();
        std::size_t found = sort.size();
        std::uint32_t k = start;
#if defined(__SSE2__)
        const __m128 vx = _mm_set1_ps(p[0]);
        const __m128 vy = _mm_set1_ps(p[1]);
        const __m128 vz = _mm_set1_ps(p[2]);
        const __m128 vc = _mm_set1_ps(c2);
        // SSE2 compares 32-bit integers only as signed. Flipping the top bit of both sides makes
        // that agree with unsigned order: 1 and 0x80000000 become the most negative value plus one
        // and zero, so the second is still the greater.
        const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128i vq = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(q)), bias);
        // Takes full groups of four; the one to three entries that may remain fall to the scalar
        // loop below.
        for (; k + 4 <= end; k += 4) {
            const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(xs + k));
            const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(ys + k));
            const __m128 dz = _mm_sub_ps(vz, _mm_loadu_ps(zs + k));
            // Grouped as (x + y) + z like the scalar loop, since another grouping could round
            // differently and change which entries right at the cutoff count.
            const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            const __m128i id = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + k));
            const __m128i biased = _mm_xor_si128(id, bias);
            // Above the query when unique, else anything but the query.
            const __m128i wanted = unique ? _mm_cmpgt_epi32(biased, vq)
                                          : _mm_andnot_si128(_mm_cmpeq_epi32(biased, vq), _mm_set1_epi32(-1));
            // One bit per lane, lane 0 lowest. A NaN distance compares false and drops out, as it
            // does in the scalar test.
            const unsigned mask =
                static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(d2, vc), _mm_castsi128_ps(wanted))));
            // _mm_set_epi32 names its highest lane first, so lane 0 receives k itself: for k = 8
            // the lanes hold 8, 9, 10, 11.
            const __m128i low = Slots ? _mm_add_epi32(_mm_set1_epi32(static_cast<int>(k)), _mm_set_epi32(3, 2, 1, 0))
                                      : _mm_castps_si128(d2);
            alignas(16) std::uint64_t packed[4];
            // Interleaving puts `low` in the lower and the atom in the upper half of each 64-bit
            // word. The first store holds lanes 0 and 1, the second lanes 2 and 3, so packed[lane]
            // matches bit `lane` of the mask.
            _mm_store_si128(reinterpret_cast<__m128i*>(packed), _mm_unpacklo_epi32(low, id));
            _mm_store_si128(reinterpret_cast<__m128i*>(packed + 2), _mm_unpackhi_epi32(low, id));
            // There is no branch: each lane is written at `found`, which advances only if the lane
            // passed. With mask 0101, lane 0 is kept, lane 1 is overwritten by lane 2, and lane 3
            // lands in a slot that the next write or the final size discards.
            for (unsigned lane = 0; lane < 4; ++lane) {
                hits[found] = packed[lane];
                owners[found] = owner;
                found += (mask >> lane) & 1u;
            }
        }
#endif
        // Handles the tail of the run after the vector loop, or the whole run where SSE2 is
        // absent.
        for (; k < end; ++k) {
            const float dx = p[0] - xs[k];
            const float dy = p[1] - ys[k];
            const float dz = p[2] - zs[k];
            const float d2 = (dx * dx + dy * dy) + dz * dz;
            const std::uint32_t j = ids[k];
            if (d2 <= c2 && j != q && (!unique || j > q)) {
                hits[found] = Slots ? (static_cast<std::uint64_t>(j) << 32) | k : pack_partner(j, d2);
                owners[found++] = owner;
            }
        }
        // The hits written above count only once the size is stored back; the next run reads it to
        // continue from there.
        sort.size() = found;
    }
}

// The group of consecutive queries from position k: up to eight of [k,
// stop) with finite positions, each placed by `place` (the identity, or the
// wrap into the cell) into placed[m - k], whose box [lo, hi] stays within
// `reach` on every axis. Returns the group's end; `any` is false when the
// group holds no finite query.
template <class Place>
std::size_t next_group(Positions positions, std::span<const std::uint32_t> queries, std::size_t k, std::size_t stop,
                       float reach, Place&& place, Position* placed, Position& lo, Position& hi, bool& any) {
    any = false;
    std::size_t last = k;
    for (; last < stop && last - k < kGroupQueries; ++last) {
        const Position& p = positions[queries[last]];
        // A non-finite query stays inside the group but leaves its placed slot unwritten, so
        // callers must repeat the finite test before they read that slot.
        if (!is_finite(p)) continue;
        const Position w = place(p);
        // The enlarged box is built aside and committed only after the reach test, so a query that
        // does not fit leaves lo and hi covering just the group before it.
        Position nlo = any ? lo : w;
        Position nhi = any ? hi : w;
        for (int a = 0; a < 3; ++a) {
            nlo[a] = std::min(nlo[a], w[a]);
            nhi[a] = std::max(nhi[a], w[a]);
        }
        // With reach 5 and x at 0, 3 and 6, the first two form a group and the third, which would
        // stretch the box to 6, opens the next. The first finite query is accepted whatever its
        // position, so the returned end lies beyond k and the callers' loops advance.
        if (any && (nhi[0] - nlo[0] > reach || nhi[1] - nlo[1] > reach || nhi[2] - nlo[2] > reach)) break;
        placed[last - k] = w;
        lo = nlo;
        hi = nhi;
        any = true;
    }
    return last;
}

// Queries [begin, end) of a plain tree, each query's partners ascending:
// consecutive queries close together share one walk of the tree around
// their bounding box, then test its leaves point by point.
void grouped_pairs(const KdTree& tree, std::span<const std::uint32_t> queries, std::size_t begin, std::size_t end,
                   float cutoff, bool unique, std::vector<NeighborPair>& out) {
    // Kept per thread so that successive blocks reuse the buffers. Nothing in it may be relied on
    // across calls: the sort is cleared per block, the stack and runs per walk.
    thread_local GroupState state;
    const Positions positions = tree.positions();
    const float c2 = cutoff * cutoff;
    const float reach = cutoff;
    Position placed[kGroupQueries];
    for (std::size_t block = begin; block < end; block += kGroupSortQueries) {
        const std::size_t stop = std::min(end, block + kGroupSortQueries);
        state.sort.clear();
        std::size_t k = block;
        while (k < stop) {
            Position lo{};
            Position hi{};
            bool any = false;
            const std::size_t last = next_group(
                positions, queries, k, stop, reach, [](const Position& p) { return p; }, placed, lo, hi, any);
            if (any) {
                // The box encloses each finite query of the group, so an entry within the cutoff
                // of one of them is also within the cutoff of the box. The runs are therefore a
                // superset for each query, and scan_runs narrows them down.
                runs_near_box(tree, lo, hi, c2, state.stack, state.runs);
                for (std::size_t m = k; m < last; ++m) {
                    const std::uint32_t q = queries[m];
                    const Position& p = positions[q];
                    if (!is_finite(p)) continue;
                    scan_runs(tree, state.runs, q, p, c2, unique, static_cast<std::uint8_t>(m - block), state.sort);
                }
            }
            k = last;
        }
        // Owner numbers count from `block`, so the same sub-span must be passed here: owner 3 of
        // the second block stands for queries[begin + 67]. Emitting block after block keeps the
        // output in query-list order.
        state.sort.emit(queries.subspan(block, stop - block), out, true);
    }
}

// Queries [begin, end) of a periodic tree, each query's partners ascending;
// `originals` holds the stored atoms' own positions in tree order.
// Each query gathers candidates as a lone query would (its wrapped position
// moved by each image translation, every stored atom within the widened
// radius, itself left out); consecutive queries close together share one
// walk per translation. The candidates of each query are then sorted, their
// repeats dropped, and each is measured once by its minimum image.
void grouped_periodic_pairs(const KdTree& tree, RadiusCollector& collector, std::span<const std::uint32_t> queries,
                            const std::vector<Position>& originals, std::size_t begin, std::size_t end, bool unique,
                            std::vector<NeighborPair>& out) {
    thread_local GroupState state;
    const PeriodicBox& box = *tree.periodic_box();
    const Positions positions = tree.positions();
    const float c2 = collector.radius_squared;
    // Wrapping and translating round to float, so candidates are gathered within this margin
    // rather than the radius itself. The exact test against c2 comes after the sort.
    const float margin = kd::periodic_margin(collector.radius);
    const float wide = margin * margin;
    const float reach = collector.radius;
    Position wrapped[kGroupQueries];
    for (std::size_t block = begin; block < end; block += kGroupSortQueries) {
        const std::size_t stop = std::min(end, block + kGroupSortQueries);
        state.sort.clear();
        std::size_t k = block;
        while (k < stop) {
            Position lo{};
            Position hi{};
            bool any = false;
            const std::size_t last = next_group(
                positions, queries, k, stop, reach, [&](const Position& p) { return box.wrap(p); }, wrapped, lo, hi,
                any);
            if (any) {
                for (const Vec3d& t : collector.translations) {
                    // The sum is formed in double and rounded once. The corners go through the
                    // same steps as the points, and since these keep order, a moved query still
                    // lies between the moved corners, as the shared walk requires.
                    auto moved = [&](const Position& w) {
                        return Position{narrow_to_f32(static_cast<double>(w[0]) + t[0]),
                                        narrow_to_f32(static_cast<double>(w[1]) + t[1]),
                                        narrow_to_f32(static_cast<double>(w[2]) + t[2])};
                    };
                    const Position moved_lo = moved(lo);
                    const Position moved_hi = moved(hi);
                    // Most translations carry the group far from every stored atom.
                    bool apart = false;
                    for (int a = 0; a < 3; ++a) {
                        // One axis is enough to rule out the whole group: with a margin of 6 and
                        // stored atoms ending at 50, a group starting at 57 is 7 away and needs no
                        // walk.
                        apart = apart || moved_lo[a] - tree.bounds_max()[a] > margin ||
                                tree.bounds_min()[a] - moved_hi[a] > margin;
                    }
                    if (apart) continue;
                    runs_near_box(tree, moved_lo, moved_hi, wide, state.stack, state.runs);
                    if (state.runs.empty()) continue;
                    for (std::size_t m = k; m < last; ++m) {
                        const std::uint32_t q = queries[m];
                        if (!is_finite(positions[q])) continue;
                        // The tree slot is stored instead of d^2, because the distance to an image
                        // is not the one reported and the slot later finds the atom in
                        // `originals`. The `unique` filter waits until after the sort, hence false
                        // here.
                        scan_runs<true>(tree, state.runs, q, moved(wrapped[m - k]), wide, false,
                                        static_cast<std::uint8_t>(m - block), state.sort);
                    }
                }
            }
            k = last;
        }
        const std::span<const std::uint32_t> owners = queries.subspan(block, stop - block);
        std::uint64_t previous = ~std::uint64_t{0};
        // No real owner reaches this value, so the first hit cannot be taken for a repeat.
        std::size_t previous_owner = ~std::size_t{0};
        state.sort.for_each_sorted(owners.size(), [&](std::size_t owner, std::uint64_t hit) {
            const auto j = static_cast<std::uint32_t>(hit >> 32);
            // An atom reached through several translations appears several times under one owner,
            // and sorting makes those hits adjacent. The previous hit is updated even for a
            // dropped one, so a third copy is recognised too.
            const bool repeat = owner == previous_owner && j == static_cast<std::uint32_t>(previous >> 32);
            previous = hit;
            previous_owner = owner;
            const std::uint32_t q = owners[owner];
            // With `unique`, query 3 reports partner 7 but query 7 does not report 3. A pair whose
            // smaller atom is not in the list is therefore left out altogether.
            if (repeat || j >= positions.size() || (unique && j <= q)) return;
            // The candidate's own position, read in tree order beside the query's.
            const float d2 = box.distance_squared(positions[q], originals[static_cast<std::uint32_t>(hit)]);
            if (d2 <= c2) out.push_back(NeighborPair{std::min(q, j), std::max(q, j), d2});
        });
    }
}
}  // namespace

namespace kd {

// Works out how many cell copies on each side of an axis the radius can reach. The length of a row
// of the inverse is one over the spacing of the opposite cell faces. For a cubic cell of side 10
// and a margin of 12 that gives 0.1 * 12 + 1 = 2.2, rounded up to 3, hence 7 copies per axis and
// 343 in all.
SpatialResult<std::array<std::int64_t, 3>> image_counts(const PeriodicBox& box, float radius,
                                                        std::uint64_t maximum_image_count) {
    const double margin = static_cast<double>(periodic_margin(radius));
    const auto& inv = box.inverse();
    std::array<std::int64_t, 3> g{};
    for (int i = 0; i < 3; ++i) {
        const double hx = inv[i * 3];
        const double hy = inv[i * 3 + 1];
        const double hz = inv[i * 3 + 2];
        const double value = std::sqrt((hx * hx + hy * hy) + hz * hz) * margin + 1.0;
        // An inverse holding infinities or NaN, as a flat cell may give, shows up here, before the
        // value can reach the integer conversion.
        if (!std::isfinite(value)) return std::unexpected(SpatialError::degenerate_cell());
        const double rounded = std::ceil(value);
        if (!(rounded >= -kTwoTo63 && rounded < kTwoTo63)) return std::unexpected(SpatialError::degenerate_cell());
        g[i] = static_cast<std::int64_t>(rounded);
    }
    std::uint64_t images = 1;
    for (std::int64_t gi : g) {
        if (gi < 0) return std::unexpected(SpatialError::numeric_range());
        std::uint64_t side = 0;
        // Each step is checked for overflow, because a wrapped product could come out small and
        // slip under the maximum.
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(gi), std::uint64_t{2}, &side) ||
            __builtin_add_overflow(side, std::uint64_t{1}, &side) || __builtin_mul_overflow(images, side, &images)) {
            return std::unexpected(SpatialError::numeric_range());
        }
    }
    // Refused before a translation is built: image_translations stores one vector per image, so
    // this limit also bounds its memory and the walks made per query.
    if (images > maximum_image_count) {
        return std::unexpected(SpatialError::periodic_image_limit(images, maximum_image_count));
    }
    return g;
}

}  // namespace kd

std::expected<void, SpatialError> KdTree::image_translations(std::int64_t g0, std::int64_t g1, std::int64_t g2,
                                                             std::vector<Vec3d>& out) const {
    out.clear();
    // A plain tree succeeds with an empty list, since it has no images to visit.
    if (!box_) return {};
    const auto& h = box_->matrix();
    for (std::int64_t i = -g0; i <= g0; ++i) {
        for (std::int64_t j = -g1; j <= g1; ++j) {
            for (std::int64_t k = -g2; k <= g2; ++k) {
                if (std::abs(i) > kTwoTo53 || std::abs(j) > kTwoTo53 || std::abs(k) > kTwoTo53) {
                    // Emptied again so that a caller never sees part of a list along with the
                    // error.
                    out.clear();
                    return std::unexpected(SpatialError::numeric_range());
                }
                const double di = static_cast<double>(i);
                const double dj = static_cast<double>(j);
                const double dk = static_cast<double>(k);
                Vec3d t{};
                for (int r = 0; r < 3; ++r) {
                    // The cell vectors are the columns of h, so component r combines h[r * 3], h[r
                    // * 3 + 1] and h[r * 3 + 2]. The result is rounded to float and widened back,
                    // so it holds a value a float can represent.
                    t[r] = static_cast<double>(narrow_to_f32(h[r * 3 + 2] * dk + (h[r * 3 + 1] * dj + h[r * 3] * di)));
                }
                out.push_back(t);
            }
        }
    }
    // Shortest first puts the zero translation at the front. The nearest-neighbour search relies
    // on this for speed: close images fill its heap early and shrink the limit for the rest. The
    // stable sort leaves translations of equal length in loop order, so the sequence is
    // reproducible.
    std::stable_sort(out.begin(), out.end(), [](const Vec3d& a, const Vec3d& b) {
        const double la = (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2];
        const double lb = (b[0] * b[0] + b[1] * b[1]) + b[2] * b[2];
        return la < lb;
    });
    return {};
}

SpatialResult<RadiusCollector> KdTree::radius_collector(float radius) const {
    RadiusCollector collector;
    collector.radius = radius;
    collector.radius_squared = radius * radius;
    // A plain tree leaves the translations empty and cannot fail here; a periodic one fails when
    // its cell is degenerate or needs too many images.
    if (box_) {
        auto g = kd::image_counts(*box_, radius, maximum_image_count_);
        if (!g) return std::unexpected(g.error());
        if (auto filled = image_translations((*g)[0], (*g)[1], (*g)[2], collector.translations); !filled) {
            return std::unexpected(filled.error());
        }
    }
    return collector;
}

void KdTree::periodic_candidates(RadiusCollector& collector, std::uint32_t query) const {
    collector.candidates.clear();
    // An unknown query leaves an empty list rather than the candidates of the previous one.
    if (!box_ || query >= positions_.size()) return;
    const Position wrapped = box_->wrap(positions_[query]);
    const float margin = kd::periodic_margin(collector.radius);
    CandidateSink sink{true, query, &collector.candidates, margin * margin};
    // Each translation adds to the same list, so an atom near two images of the query is recorded
    // twice until the clean-up below.
    for (const Vec3d& t : collector.translations) {
        const Position image{narrow_to_f32(static_cast<double>(wrapped[0]) + t[0]),
                             narrow_to_f32(static_cast<double>(wrapped[1]) + t[1]),
                             narrow_to_f32(static_cast<double>(wrapped[2]) + t[2])};
        traverse(image, collector.stack, sink);
    }
    // std::unique removes only neighbouring equal values, so the sort has to come first.
    std::sort(collector.candidates.begin(), collector.candidates.end());
    collector.candidates.erase(std::unique(collector.candidates.begin(), collector.candidates.end()),
                               collector.candidates.end());
}

SpatialResult<std::vector<NeighborPair>> KdTree::pairs(std::span<const std::uint32_t> queries, float cutoff) const {
    if (auto ok = check_queries(positions_, queries, cutoff); !ok) return std::unexpected(ok.error());
    auto collector = radius_collector(cutoff);
    if (!collector) return std::unexpected(collector.error());
    std::vector<NeighborPair> out;
    // An empty tree skips just the search; a bad cutoff, query or cell has already been reported
    // by then.
    if (non_empty_) {
        std::vector<KdHit> hits;
        for (std::uint32_t q : queries) {
            query_hits(*this, *collector, q, hits);
            for (const KdHit& hit : hits) {
                // Stored as (smaller, larger), so when atoms 3 and 7 are both queries the pair is
                // found twice with identical indices, ready for the canonicalising step.
                out.push_back(NeighborPair{std::min(q, hit.index), std::max(q, hit.index), hit.distance_squared});
            }
        }
    }
    brute::canonicalise(out);
    return out;
}

SpatialResult<std::vector<NeighborPair>> KdTree::pairs_in(float cutoff, std::span<const std::uint32_t> queries,
                                                          bool unique, bool sorted,
                                                          const core::ExecutionContext& context) const {
    if (auto ok = check_queries(positions_, queries, cutoff); !ok) return std::unexpected(ok.error());
    // The collector is built once and thrown away so that a bad cell or image limit is returned
    // directly, even for an empty query list, before `originals` is filled or blocks are
    // scheduled.
    if (auto probe = radius_collector(cutoff); !probe) return std::unexpected(probe.error());

    const bool periodic = box_.has_value();
    // The stored atoms' own (unwrapped) positions in tree order, for the
    // periodic search's exact distances.
    std::vector<Position> originals;
    // Needed by the grouped periodic path only; the per-query path reads positions by atom index.
    if (periodic && (sorted || unique)) {
        originals.reserve(ids_.size());
        for (const std::uint32_t id : ids_) originals.push_back(positions_[id]);
    }
    const std::size_t block = periodic ? kd::kPeriodicPairBlockQueries : kd::kPairBlockQueries;
    const std::uint64_t block_bytes = periodic ? kd::kPeriodicPairBlockBytes : kd::kPairBlockBytes;

    auto body = [&](std::size_t begin, std::size_t end) -> SpatialResult<std::vector<NeighborPair>> {
        // The collector carries the walk's stack and the candidate list, which change with each
        // query, so blocks that may run side by side each need their own.
        auto collector = radius_collector(cutoff);
        if (!collector) return std::unexpected(collector.error());
        std::vector<NeighborPair> out;
        // Asking for `unique` alone also takes the grouped path, so those pairs come out with
        // ascending partners even when `sorted` is false.
        if (sorted || unique) {
            for (std::size_t k = begin; k < end; ++k) {
                if (queries[k] >= positions_.size())
                    return std::unexpected(SpatialError::atom_out_of_bounds(queries[k]));
            }
            if (!non_empty_) return out;
            if (periodic) {
                grouped_periodic_pairs(*this, *collector, queries, originals, begin, end, unique, out);
            } else {
                grouped_pairs(*this, queries, begin, end, cutoff, unique, out);
            }
            return out;
        }
        // Reached when neither order nor uniqueness is asked for: each query's hits are passed on
        // in the order query_hits found them, and a pair of two listed atoms appears once from
        // each side.
        std::vector<KdHit> hits;
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t q = queries[k];
            if (q >= positions_.size()) return std::unexpected(SpatialError::atom_out_of_bounds(q));
            if (!non_empty_) continue;
            query_hits(*this, *collector, q, hits);
            if (unique) {
                hits.erase(std::remove_if(hits.begin(), hits.end(), [q](const KdHit& h) { return h.index <= q; }),
                           hits.end());
            }
            if (sorted || unique) {
                std::sort(hits.begin(), hits.end(), [](const KdHit& a, const KdHit& b) { return a.index < b.index; });
            }
            for (const KdHit& hit : hits) {
                out.push_back(NeighborPair{std::min(q, hit.index), std::max(q, hit.index), hit.distance_squared});
            }
        }
        return out;
    };

    std::vector<NeighborPair> result;
    std::size_t taken = 0;
    auto ran = core::try_for_each_block_in(
        context, queries.size(), block, block_bytes, body, [&](std::vector<NeighborPair>&& pairs) {
            // Room for all, judged from the first block.
            if (taken == 0 && !pairs.empty()) {
                // If a first block of 1000 queries yields 20000 pairs and the list holds 10000,
                // that is 20 per query and room for 20 * 1.125 * 10000 + 4096 = 229096 pairs. The
                // minimum covers a list shorter than one block. A poor estimate costs only memory
                // or regrowth.
                const double per_query =
                    static_cast<double>(pairs.size()) / static_cast<double>(std::min(block, queries.size()));
                result.reserve(
                    static_cast<std::size_t>(per_query * 1.125 * static_cast<double>(queries.size()) + 4096));
            }
            // Counted for empty blocks too, so just the first block delivered can trigger the
            // estimate.
            taken += 1;
            result.insert(result.end(), pairs.begin(), pairs.end());
        });
    // An error in a block discards the pairs already collected; callers get the whole result or
    // none.
    if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
    return result;
}

}  // namespace korvalin::spatial
