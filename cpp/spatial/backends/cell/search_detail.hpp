#pragma once
// Internal to the cell-list searches: the distinct cells of the periodic
// stencil around a position.

#include <algorithm>
#include <array>
#include <cstdint>

#include "spatial/backends/cell/cell_list.hpp"

namespace korvalin::spatial::cell::detail {

// Calls visit(begin, end, wraps) with the atom range of each distinct cell of
// the 27-cell stencil around p on a periodic grid, in stencil order, and the
// lattice translation (-1, 0 or 1 per cell axis) by which its offset wrapped
// around the grid; a cell that several offsets reach (a small grid wraps) is
// visited once, with the first of them.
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
    // With three or more cells per axis every offset reaches its own cell.
    const bool distinct = d[0] >= 3 && d[1] >= 3 && d[2] >= 3;
    std::array<std::uint64_t, 27> seen{};
    std::size_t seen_count = 0;
    for (const auto& offset : kStencil) {
        std::uint64_t linear = 0;
        std::array<int, 3> wraps{};
        if (distinct) {
            for (int k = 0; k < 3; ++k) {
                const std::int64_t unwrapped = c[k] + offset[k];
                wraps[k] = unwrapped < 0 ? -1 : (unwrapped >= d[k] ? 1 : 0);
                linear =
                    linear * static_cast<std::uint64_t>(d[k]) + static_cast<std::uint64_t>(unwrapped - wraps[k] * d[k]);
            }
        } else {
            auto neighbour = periodic_grid::periodic_neighbour(d, c, {offset[0], offset[1], offset[2]});
            if (!neighbour) return std::unexpected(neighbour.error());
            linear = *neighbour;
            const std::uint64_t* seen_end = seen.data() + seen_count;
            if (std::find(static_cast<const std::uint64_t*>(seen.data()), seen_end, linear) != seen_end) continue;
            seen[seen_count++] = linear;
            for (int k = 0; k < 3; ++k) {
                const std::int64_t unwrapped = c[k] + offset[k];
                wraps[k] = unwrapped < 0 ? -1 : (unwrapped >= d[k] ? 1 : 0);
            }
        }
        if (starts.size() < 2 || linear >= starts.size() - 1) return std::unexpected(SpatialError::numeric_range());
        const std::uint64_t begin = starts[linear];
        const std::uint64_t end = starts[linear + 1];
        if (end < begin || end > atom_count) return std::unexpected(SpatialError::numeric_range());
        visit(begin, end, wraps);
    }
    return {};
}

}  // namespace korvalin::spatial::cell::detail
