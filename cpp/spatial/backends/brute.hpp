#pragma once
// Brute-force pair search and the one definition of canonical pair order.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "spatial/geometry/periodic.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::brute {

// Every pair (q, t) of a query q (in list order) and a target t > q (targets
// ascending) with d^2 <= cutoff_squared. Atoms past the coordinate array or
// with a non-finite coordinate are never paired. With a box the distance is
// the minimum image. When `canonical`, the result is canonicalised. Runs on
// the calling thread and never fails.
std::vector<NeighborPair> pairs_with_mode(Positions positions, std::span<const std::uint32_t> queries,
                                          std::span<const std::uint32_t> targets, float cutoff_squared,
                                          const PeriodicBox* box, bool canonical);

// Sorts by (i, j) and keeps the first of every run of equal (i, j): the result
// is strictly ascending. Which of two pairs with one key but different
// distances survives is not defined.
void canonicalise(std::vector<NeighborPair>& pairs);

// Whether the list is strictly ascending by (i, j).
bool is_canonical(std::span<const NeighborPair> pairs) noexcept;

namespace detail {

// Calls emit(q, t, d2) for each query q in list order whose position is
// usable (below the array, three finite coordinates) and each usable target
// t of the ascending target list with t > q and d2 <= cutoff_squared, the
// targets in list order. Without a box the targets are taken eight at a time,
// an unusable lane measured at NaN coordinates so it cannot pass; with a box
// one at a time by their minimum-image distance.
template <class Emit>
void for_each_forward_pair(Positions positions, std::span<const std::uint32_t> queries,
                           std::span<const std::uint32_t> targets, float cutoff_squared, const PeriodicBox* box,
                           Emit&& emit) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::uint64_t n = positions.size();
    auto usable = [&](std::uint32_t atom) { return atom < n && is_finite(positions[atom]); };
    for (const std::uint32_t q : queries) {
        if (!usable(q)) continue;
        const Position pq = positions[q];
        const std::size_t begin =
            static_cast<std::size_t>(std::upper_bound(targets.begin(), targets.end(), q) - targets.begin());
        if (box) {
            for (std::size_t k = begin; k < targets.size(); ++k) {
                const std::uint32_t t = targets[k];
                if (t <= q || !usable(t)) continue;
                const float d2 = box->distance_squared(pq, positions[t]);
                if (d2 <= cutoff_squared) emit(q, t, d2);
            }
            continue;
        }
        std::size_t k = begin;
        for (; k + 8 <= targets.size(); k += 8) {
            std::uint32_t lane[8];
            float d2[8];
            for (int m = 0; m < 8; ++m) {
                lane[m] = targets[k + m];
                const Position pt = q < lane[m] && usable(lane[m]) ? positions[lane[m]] : Position{kNaN, kNaN, kNaN};
                d2[m] = euclidean_distance_squared(pq, pt);
            }
            for (int m = 0; m < 8; ++m) {
                if (q < lane[m] && d2[m] <= cutoff_squared) emit(q, lane[m], d2[m]);
            }
        }
        for (; k < targets.size(); ++k) {
            const std::uint32_t t = targets[k];
            if (t <= q || !usable(t)) continue;
            const float d2 = euclidean_distance_squared(pq, positions[t]);
            if (d2 <= cutoff_squared) emit(q, t, d2);
        }
    }
}

}  // namespace detail

// Hands every unordered pair of usable atoms of one ascending list within
// the cutoff to visitor(i, j, d2), i < j, once: queries in list order, each
// with the list entries after its own place in list order. Never fails and
// allocates nothing.
template <class Visitor>
void for_each_pair_same_selection(Positions positions, std::span<const std::uint32_t> list, float cutoff_squared,
                                  const PeriodicBox* box, Visitor&& visitor) {
    detail::for_each_forward_pair(positions, list, list, cutoff_squared, box,
                                  [&](std::uint32_t i, std::uint32_t j, float d2) { visitor(i, j, d2); });
}

}  // namespace korvalin::spatial::brute
