#include "spatial/backends/brute.hpp"

#include <algorithm>
#include <limits>

#include "spatial/model/distance.hpp"
#include "spatial/model/pair_buffer.hpp"
#include "spatial/model/pair_sort.hpp"

namespace korvalin::spatial::brute {

namespace {

std::uint64_t key_of(const NeighborPair& p) noexcept { return (static_cast<std::uint64_t>(p.i) << 32) | p.j; }

}  // namespace

bool is_canonical(std::span<const NeighborPair> pairs) noexcept {
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    if (key_of(pairs[k - 1]) >= key_of(pairs[k])) return false;
  }
  return true;
}

void canonicalise(std::vector<NeighborPair>& pairs) {
  if (pairs.size() < 2) return;
  if (is_canonical(pairs)) return;
  sort_by_key(pairs);
  std::size_t kept = 1;
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    if (key_of(pairs[k]) != key_of(pairs[kept - 1])) pairs[kept++] = pairs[k];
  }
  pairs.resize(kept);
}

std::vector<NeighborPair> pairs_with_mode(Positions positions, std::span<const std::uint32_t> queries,
                                          std::span<const std::uint32_t> targets, float cutoff_squared,
                                          const PeriodicBox* box, bool canonical) {
  PairBuffer out(queries.size());
  const std::uint64_t n = positions.size();
  for (std::uint32_t q : queries) {
    if (q >= n || !is_finite(positions[q])) continue;
    const Position pq = positions[q];
    auto first = std::upper_bound(targets.begin(), targets.end(), q);
    const std::size_t begin = static_cast<std::size_t>(first - targets.begin());
    if (box) {
      for (std::size_t k = begin; k < targets.size(); ++k) {
        const std::uint32_t t = targets[k];
        if (t >= n || t <= q || !is_finite(positions[t])) continue;
        const float d2 = box->distance_squared(pq, positions[t]);
        if (cutoff_squared >= d2) out.push(q, t, d2);
      }
      continue;
    }
    // Eight targets per step; a target that may not be paired is written but
    // not kept.
    std::size_t k = begin;
    for (; k + 8 <= targets.size(); k += 8) {
      out.ensure(8);
      for (std::size_t m = 0; m < 8; ++m) {
        const std::uint32_t t = targets[k + m];
        const bool inside = t < n;
        const Position pt = inside ? positions[t] : Position{0.0f, 0.0f, 0.0f};
        const float d2 = euclidean_distance_squared(pq, pt);
        out.put(q, t, d2, inside && t > q && is_finite(pt) && cutoff_squared >= d2);
      }
    }
    for (; k < targets.size(); ++k) {
      const std::uint32_t t = targets[k];
      if (t >= n || t <= q || !is_finite(positions[t])) continue;
      const float d2 = euclidean_distance_squared(pq, positions[t]);
      if (cutoff_squared >= d2) out.push(q, t, d2);
    }
  }
  std::vector<NeighborPair> pairs = std::move(out).finish();
  if (canonical) canonicalise(pairs);
  return pairs;
}

}  // namespace korvalin::spatial::brute
