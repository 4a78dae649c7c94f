// Pairs between query atoms and the atoms of a cell list.

#include <array>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/pair_buffer.hpp"

namespace korvalin::spatial {

SpatialResult<std::vector<NeighborPair>> CellList::pairs(std::span<const std::uint32_t> queries, float cutoff) const {
  if (auto ok = cell::check_search(*this, queries, cutoff); !ok) return std::unexpected(ok.error());
  if (grid_ == CellGrid::Empty) return std::vector<NeighborPair>{};
  if (grid_ == CellGrid::Periodic && !box_) return std::unexpected(SpatialError::degenerate_cell());

  const float c2 = cutoff * cutoff;
  const std::uint64_t n = positions_.size();
  PairBuffer out(queries.size());

  if (grid_ == CellGrid::Periodic) {
    const cell::detail::GatheredCoordinates g(*this);
    const cell::detail::PeriodicScan scan(*this, g, cutoff);
    for (std::uint32_t q : queries) {
      const Position& pq = positions_[q];
      if (!is_finite(pq)) continue;
      auto visited = scan.scan(
          pq, c2, [q, n](std::uint32_t a) { return a != q && a < n; },
          [&](std::uint32_t a, float d2) { out.push(std::min(q, a), std::max(q, a), d2); });
      if (!visited) return std::unexpected(visited.error());
    }
  } else {
    const std::uint32_t* ids = atoms_.data();
    for (std::uint32_t q : queries) {
      const Position& pq = positions_[q];
      if (!is_finite(pq)) continue;
      auto walked = cell::detail::for_each_stencil_cell(*this, pq, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t k = begin; k < end; ++k) {
          const std::uint32_t a = ids[k];
          if (a == q || a >= n) continue;
          const float d2 = euclidean_distance_squared(pq, positions_[a]);
          if (d2 <= c2) out.push(std::min(q, a), std::max(q, a), d2);
        }
      });
      if (!walked) return std::unexpected(walked.error());
    }
  }
  std::vector<NeighborPair> result = std::move(out).finish();
  brute::canonicalise(result);
  return result;
}

}  // namespace korvalin::spatial
