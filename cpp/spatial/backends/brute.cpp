#include "spatial/backends/brute.hpp"

#include <algorithm>
#include <limits>

#include "spatial/model/distance.hpp"
#include "spatial/model/pair_buffer.hpp"

namespace korvalin::spatial::brute {

namespace {

constexpr std::size_t kSmallSort = 4096;
constexpr std::size_t kInsertionRun = 24;

std::uint64_t key_of(const NeighborPair& p) noexcept { return (static_cast<std::uint64_t>(p.i) << 32) | p.j; }

bool key_less(const NeighborPair& a, const NeighborPair& b) noexcept { return key_of(a) < key_of(b); }

void sort_by_second(NeighborPair* first, NeighborPair* last) {
  if (last - first <= static_cast<std::ptrdiff_t>(kInsertionRun)) {
    for (NeighborPair* it = first + 1; it < last; ++it) {
      const NeighborPair value = *it;
      NeighborPair* hole = it;
      while (hole > first && value.j < (hole - 1)->j) {
        *hole = *(hole - 1);
        --hole;
      }
      *hole = value;
    }
    return;
  }
  std::sort(first, last, [](const NeighborPair& a, const NeighborPair& b) { return a.j < b.j; });
}

// Sorts by (i, j): a counting sort on i when the first indices are dense
// enough, then each run of one first index by j.
void sort_pairs(std::vector<NeighborPair>& pairs) {
  const std::size_t n = pairs.size();
  if (n < kSmallSort) {
    std::sort(pairs.begin(), pairs.end(), key_less);
    return;
  }
  std::uint32_t max_first = 0;
  for (const NeighborPair& p : pairs) max_first = std::max(max_first, p.i);
  const std::uint64_t buckets = static_cast<std::uint64_t>(max_first) + 1;
  if (buckets > 4 * static_cast<std::uint64_t>(n) + 65536) {
    std::sort(pairs.begin(), pairs.end(), key_less);
    return;
  }
  std::vector<std::uint64_t> starts(static_cast<std::size_t>(buckets) + 1, 0);
  for (const NeighborPair& p : pairs) ++starts[p.i + 1];
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<NeighborPair> sorted(n);
  {
    std::vector<std::uint64_t> next(starts.begin(), starts.end() - 1);
    for (const NeighborPair& p : pairs) sorted[next[p.i]++] = p;
  }
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const std::uint64_t lo = starts[b];
    const std::uint64_t hi = starts[b + 1];
    if (hi - lo > 1) sort_by_second(sorted.data() + lo, sorted.data() + hi);
  }
  pairs.swap(sorted);
}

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
  sort_pairs(pairs);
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
