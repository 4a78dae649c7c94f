#include "spatial/backends/cell/unique.hpp"

#include <array>

#include "core/parallel/ordered.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/ordered_merge.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/pair_buffer.hpp"
#include "spatial/model/windows.hpp"

namespace korvalin::spatial::cell::unique {

namespace {

constexpr CellKey kWideOne = 1;

// An atom range [begin, end) of the list's atoms.
struct CellRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The atom range of one cell of a dense or sparse list, its key searched in
// the occupied keys from position `from` on (sparse); an unoccupied cell is
// empty; nothing when the key or its offsets are out of range.
std::optional<CellRange> range_of(const CellList& list, CellKey key, std::size_t from) {
  const auto starts = list.starts();
  std::uint64_t slot = 0;
  if (list.grid() == CellGrid::Sparse) {
    const auto occupied = list.occupied();
    auto first = occupied.begin() + static_cast<std::ptrdiff_t>(std::min(from, occupied.size()));
    auto it = std::lower_bound(first, occupied.end(), key);
    if (it == occupied.end() || *it != key) return CellRange{};
    slot = static_cast<std::uint64_t>(it - occupied.begin());
  } else {
    if (key >= (kWideOne << 64)) return std::nullopt;
    slot = static_cast<std::uint64_t>(key);
  }
  if (starts.size() < 2 || slot >= starts.size() - 1) return std::nullopt;
  const std::uint64_t begin = starts[slot];
  const std::uint64_t end = starts[slot + 1];
  if (end < begin || end > list.atoms().size()) return std::nullopt;
  return CellRange{begin, end};
}

// The slot of an occupied cell by its position in the occupied keys.
std::optional<CellRange> range_at(const CellList& list, std::size_t slot) {
  const auto starts = list.starts();
  if (starts.size() < 2 || slot >= starts.size() - 1) return std::nullopt;
  const std::uint64_t begin = starts[slot];
  const std::uint64_t end = starts[slot + 1];
  if (end < begin || end > list.atoms().size()) return std::nullopt;
  return CellRange{begin, end};
}

// Sparse grids: for each of the 13 stencil offsets after (0, 0, 0), a
// position in the occupied keys that only moves forward, since the neighbour
// key (the cell's key plus a fixed difference) grows with the cell's key.
struct ForwardCursors {
  std::array<std::size_t, 13> position{};

  // The slot of `key` (looked up as the neighbour of the `offset`-th forward
  // stencil offset), or nothing when it is not occupied.
  std::optional<std::size_t> find(const CellList& list, std::size_t offset, CellKey key, std::size_t from) {
    const auto occupied = list.occupied();
    std::size_t& p = position[offset];
    p = std::max(p, from);
    // A short walk, then a binary search for long strides.
    for (int step = 0; step < 8 && p < occupied.size() && occupied[p] < key; ++step) ++p;
    if (p < occupied.size() && occupied[p] < key) {
      p = static_cast<std::size_t>(std::lower_bound(occupied.begin() + static_cast<std::ptrdiff_t>(p), occupied.end(),
                                                    key) -
                                   occupied.begin());
    }
    if (p < occupied.size() && occupied[p] == key) return p;
    return std::nullopt;
  }
};

// Emits the pairs found from the occupied cell at position s: inside the
// cell, then with each neighbour cell of higher number in stencil order.
template <class Sink>
std::expected<void, SpatialError> visit_cell(const CellList& list, const detail::GatheredCoordinates& g, float c2,
                                             std::size_t s, ForwardCursors& cursors, Sink& out) {
  const CellKey key = list.occupied()[s];
  const auto here = list.grid() == CellGrid::Sparse ? range_at(list, s) : range_of(list, key, s);
  if (!here) return std::unexpected(SpatialError::numeric_range());
  const std::uint32_t* ids = list.atoms().data();
  for (std::uint64_t ia = here->begin; ia < here->end; ++ia) {
    detail::scan_members<true>(out, ids[ia], g.x[ia], g.y[ia], g.z[ia], ids, g, here->begin, here->end, c2);
  }

  const CellDims& dims = list.dims();
  const CellKey plane = static_cast<CellKey>(dims[1]) * dims[2];
  const CellKey total = plane * dims[0];
  if (key >= total) return std::unexpected(SpatialError::numeric_range());
  CellDims at{};
  if (total < (kWideOne << 64)) {
    const std::uint64_t k = static_cast<std::uint64_t>(key);
    const std::uint64_t p = static_cast<std::uint64_t>(plane);
    at = {k / p, (k % p) / dims[2], k % dims[2]};
  } else {
    at = {static_cast<std::uint64_t>(key / plane), static_cast<std::uint64_t>((key % plane) / dims[2]),
          static_cast<std::uint64_t>(key % dims[2])};
  }
  const bool sparse = list.grid() == CellGrid::Sparse;
  for (std::size_t o = 0; o < kStencil.size(); ++o) {
    const auto& offset = kStencil[o];
    CellDims neighbour{};
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      if ((offset[k] < 0 && at[k] == 0) || (offset[k] > 0 && at[k] + 1 >= dims[k])) inside = false;
      neighbour[k] = at[k] + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset[k]));
    }
    if (!inside) continue;
    const CellKey other = (static_cast<CellKey>(neighbour[0]) * dims[1] + neighbour[1]) * dims[2] + neighbour[2];
    if (other <= key) continue;
    std::optional<CellRange> there;
    if (sparse && o >= 14) {
      const auto slot = cursors.find(list, o - 14, other, s + 1);
      there = slot ? range_at(list, *slot) : CellRange{};
    } else {
      there = range_of(list, other, s + 1);
    }
    if (!there) return std::unexpected(SpatialError::numeric_range());
    if (there->begin == there->end) continue;
    for (std::uint64_t ia = here->begin; ia < here->end; ++ia) {
      detail::scan_members<false>(out, ids[ia], g.x[ia], g.y[ia], g.z[ia], ids, g, there->begin, there->end, c2);
    }
  }
  return {};
}

// Counts pairs instead of keeping them.
struct PairCounter {
  std::size_t count = 0;
  void ensure(std::size_t) noexcept {}
  void append(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
  void push(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
};

// An upper bound of every atom index of the list.
std::uint32_t max_first_index(const CellList& list) {
  const std::uint64_t n = list.positions().size();
  return n == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(n - 1, 0xFFFFFFFFu));
}

}  // namespace

CellBlockSearch::CellBlockSearch(const CellList& list, float cutoff_squared)
    : list_(list), coords_(list), cutoff_squared_(cutoff_squared) {}

SpatialResult<std::vector<NeighborPair>> CellBlockSearch::cells(std::size_t begin, std::size_t end,
                                                                bool canonical) const {
  end = std::min(end, occupied_cells());
  auto run = [&](auto& out) -> std::expected<void, SpatialError> {
    ForwardCursors cursors;
    for (std::size_t s = begin; s < end; ++s) {
      if (auto ok = visit_cell(list_, coords_, cutoff_squared_, s, cursors, out); !ok) return ok;
    }
    return {};
  };
  // Room for the pairs expected, from every 64th cell of a large range, so
  // the output grows at most once.
  std::size_t expected = 0;
  if (end - begin >= 4096) {
    PairCounter counter;
    for (std::size_t s = begin; s < end; s += 64) {
      ForwardCursors cursors;
      if (auto ok = visit_cell(list_, coords_, cutoff_squared_, s, cursors, counter); !ok) {
        return std::unexpected(ok.error());
      }
    }
    expected = counter.count * 64 + counter.count * 64 / 8 + 1024;
  }
  if (!canonical) {
    PairBuffer out(expected);
    if (auto ok = run(out); !ok) return std::unexpected(ok.error());
    return std::move(out).finish();
  }
  // Canonical: the pairs go straight into buckets of first indices.
  PairBuckets out(max_first_index(list_), expected != 0 ? expected : 16 * list_.atoms().size());
  out.reserve_evenly(expected);
  if (auto ok = run(out); !ok) return std::unexpected(ok.error());
  std::vector<NeighborPair> pairs = std::move(out).finish();
  brute::canonicalise(pairs);  // only removes repeats of an atom listed twice
  return pairs;
}

SpatialResult<std::vector<NeighborPair>> CellBlockSearch::block(std::size_t block, std::size_t block_cells,
                                                                bool canonical) const {
  const std::size_t total = occupied_cells();
  if (block_cells == 0 || block >= (total + block_cells - 1) / block_cells) return std::vector<NeighborPair>{};
  return cells(block * block_cells, std::min(total, block * block_cells + block_cells), canonical);
}

SpatialResult<std::vector<NeighborPair>> pairs_same_selection_with_order(const CellList& list,
                                                                         std::span<const std::uint32_t> selection,
                                                                         bool canonical, float cutoff) {
  if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
  if (list.grid() == CellGrid::Empty) return std::vector<NeighborPair>{};
  if (list.grid() == CellGrid::Periodic && !list.periodic_box()) {
    return std::unexpected(SpatialError::degenerate_cell());
  }
  const float c2 = cutoff * cutoff;
  if (list.grid() != CellGrid::Periodic) {
    return CellBlockSearch(list, c2).cells(0, list.occupied().size(), canonical);
  }

  const detail::GatheredCoordinates g(list);
  const detail::PeriodicScan scan(list, g, cutoff);
  if (scan.filtered()) {
    // Three or more cells per axis: by cell, each pair of cells once.
    if (!canonical) {
      PairBuffer out(selection.size());
      if (auto ok = scan.unique_by_cell(c2, out); !ok) return std::unexpected(ok.error());
      return std::move(out).finish();
    }
    PairBuckets out(max_first_index(list), 16 * list.atoms().size());
    if (auto ok = scan.unique_by_cell(c2, out); !ok) return std::unexpected(ok.error());
    std::vector<NeighborPair> pairs = std::move(out).finish();
    brute::canonicalise(pairs);
    return pairs;
  }
  const auto positions = list.positions();
  PairBuffer out(selection.size());
  std::vector<NeighborPair> hits;
  for (std::uint32_t q : selection) {
    const Position pq = positions[q];
    if (!is_finite(pq)) continue;
    hits.clear();
    auto visited = scan.scan(
        pq, c2, [q](std::uint32_t a) { return a > q; },
        [&](std::uint32_t a, float d2) { hits.push_back(NeighborPair{q, a, d2}); });
    if (!visited) return std::unexpected(visited.error());
    // Each atom's partners in index order: over an ascending selection the
    // list is then canonical already.
    if (canonical) {
      std::sort(hits.begin(), hits.end(), [](const NeighborPair& x, const NeighborPair& y) { return x.j < y.j; });
    }
    out.ensure(hits.size());
    for (const NeighborPair& hit : hits) out.append(hit.i, hit.j, hit.distance_squared);
  }
  std::vector<NeighborPair> pairs = std::move(out).finish();
  if (canonical) brute::canonicalise(pairs);
  return pairs;
}

SpatialResult<std::vector<NeighborPair>> pairs_same_selection_parallel(const CellList& list,
                                                                       std::span<const std::uint32_t> selection,
                                                                       float cutoff, bool canonical,
                                                                       std::size_t block_cells,
                                                                       std::uint64_t block_bytes,
                                                                       const core::ExecutionContext& context) {
  if (list.grid() == CellGrid::Periodic || list.grid() == CellGrid::Empty) {
    return pairs_same_selection_with_order(list, selection, canonical, cutoff);
  }
  if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
  const CellBlockSearch search(list, cutoff * cutoff);
  const std::size_t occupied = search.occupied_cells();
  block_cells = std::max<std::size_t>(block_cells, 1);

  std::vector<std::vector<NeighborPair>> blocks;
  std::vector<NeighborPair> appended;
  auto ran = core::try_for_each_block_in(
      context, occupied, block_cells, block_bytes,
      [&](std::size_t begin, std::size_t end) { return search.cells(begin, end, canonical); },
      [&](std::vector<NeighborPair>&& pairs) {
        if (canonical) {
          blocks.push_back(std::move(pairs));
        } else {
          appended.insert(appended.end(), pairs.begin(), pairs.end());
        }
      });
  if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
  if (!canonical) return appended;
  return ordered_merge::merge_sorted_blocks(blocks, list.positions().size(), context);
}

}  // namespace korvalin::spatial::cell::unique
