#pragma once
// Internal to the cell-list searches: the distinct cells of the periodic
// stencil around a position.

#include <algorithm>
#include <array>
#include <cstdint>

#include "spatial/backends/cell/cell_list.hpp"

namespace korvalin::spatial::cell::detail {

// Calls visit(begin, end) with the atom range of each distinct cell of the
// 27-cell stencil around p on a periodic grid, in stencil order; a cell that
// several offsets reach (a small grid wraps) is visited once.
template <class Visit>
std::expected<void, SpatialError> for_each_periodic_cell(const CellList& list, const Position& p, Visit&& visit) {
  const CellDims& dims = list.dims();
  auto home = periodic_grid::cell(*list.periodic_box(), p, dims);
  if (!home) return std::unexpected(home.error());
  const std::array<std::int64_t, 3> d{static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]),
                                      static_cast<std::int64_t>(dims[2])};
  const std::array<std::int64_t, 3> c{static_cast<std::int64_t>((*home)[0]), static_cast<std::int64_t>((*home)[1]),
                                      static_cast<std::int64_t>((*home)[2])};
  const auto starts = list.starts();
  const std::uint64_t atom_count = list.atoms().size();
  std::array<std::uint64_t, 27> seen{};
  std::size_t seen_count = 0;
  for (const auto& offset : kStencil) {
    auto linear = periodic_grid::periodic_neighbour(d, c, {offset[0], offset[1], offset[2]});
    if (!linear) return std::unexpected(linear.error());
    const std::uint64_t* seen_end = seen.data() + seen_count;
    if (std::find(static_cast<const std::uint64_t*>(seen.data()), seen_end, *linear) != seen_end) continue;
    seen[seen_count++] = *linear;
    if (starts.size() < 2 || *linear >= starts.size() - 1) return std::unexpected(SpatialError::numeric_range());
    const std::uint64_t begin = starts[*linear];
    const std::uint64_t end = starts[*linear + 1];
    if (end < begin || end > atom_count) return std::unexpected(SpatialError::numeric_range());
    visit(begin, end);
  }
  return {};
}

}  // namespace korvalin::spatial::cell::detail
