// Pairs between query atoms and the atoms of a cell list.

#include <array>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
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
    for (std::uint32_t q : queries) {
      const Position& pq = positions_[q];
      if (!is_finite(pq)) continue;
      auto home = cell::coords::raw_cell(origin_, dims_, pq, edge_);
      if (!home) return std::unexpected(home.error());
      for (const auto& offset : cell::kStencil) {
        CellDims neighbour{};
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
          const std::uint64_t c = (*home)[k];
          if ((offset[k] < 0 && c == 0) || (offset[k] > 0 && c + 1 >= dims_[k])) inside = false;
          neighbour[k] = c + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset[k]));
        }
        if (!inside) continue;
        const CellKey key = (static_cast<CellKey>(neighbour[0]) * dims_[1] + neighbour[1]) * dims_[2] + neighbour[2];
        auto members = cell::coords::members_of_cell(*this, key);
        if (!members) return std::unexpected(SpatialError::numeric_range());
        for (std::uint32_t a : *members) {
          if (a == q || a >= n) continue;
          const Position& pa = positions_[a];
          if (!is_finite(pa)) continue;
          const float d2 = euclidean_distance_squared(pq, pa);
          if (d2 <= c2) out.push(std::min(q, a), std::max(q, a), d2);
        }
      }
    }
  }
  std::vector<NeighborPair> result = std::move(out).finish();
  brute::canonicalise(result);
  return result;
}

}  // namespace korvalin::spatial
