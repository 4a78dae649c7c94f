#pragma once
// The candidate search of the per-atom area kernels: the atoms a cell list
// holds within the search cutoff of one atom, screened in single precision
// on the list's own positions over the 27 cells around the atom (each
// distinct periodic cell once). Shared by the sampling and slicing kernels.

#include <cmath>
#include <cstdint>
#include <expected>

#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/checks.hpp"

namespace korvalin::surface::detail {

// The checks every per-atom kernel runs before searching: the cutoff
// (finite, not negative, not above the list's) and the atom index (below the
// positions the list was built over).
inline std::expected<void, spatial::SpatialError> check_atom(const spatial::CellList& cells, std::uint64_t atom,
                                                             float cutoff) {
    if (!spatial::valid_cutoff(cutoff) || cutoff > cells.cutoff()) {
        return std::unexpected(spatial::SpatialError::invalid_cutoff());
    }
    if (atom >= cells.positions().size()) {
        return std::unexpected(spatial::SpatialError::atom_out_of_bounds(static_cast<std::uint32_t>(atom)));
    }
    return {};
}

// A stretch [begin, end) of a cell list's atoms(), the members of one or
// more cells in a row; [begin, first_end) are those of its first cell and
// [last_begin, end) those of its last.
struct Stretch {
    std::uint64_t begin = 0, end = 0, first_end = 0, last_begin = 0;
};

// Calls visit(stretch) for every stretch of cells.atoms() that holds members
// of the 27 cells around `centre` on a dense or sparse grid, in the order
// the candidate search screens them: a dense row of cells (x, y, z - 1) to
// (x, y, z + 1) is one stretch, since its cell numbers are consecutive; a
// sparse grid gives one stretch per cell. `visit` returns false to stop
// early.
template <class Visit>
std::expected<void, spatial::SpatialError> for_each_stretch(const spatial::CellList& cells,
                                                            const spatial::Position& centre, Visit&& visit) {
    using spatial::CellGrid;
    using spatial::SpatialError;
    const spatial::CellDims& dims = cells.dims();
    auto home = spatial::cell::coords::raw_cell(cells.origin(), dims, centre, cells.edge());
    if (!home) return std::unexpected(home.error());
    // Cells (x, y, z - 1), (x, y, z) and (x, y, z + 1) of a dense grid are
    // consecutive cell numbers, so their members are one stretch of the list,
    // in the same order as cell by cell.
    const bool dense = cells.grid() == CellGrid::Dense;
    const auto starts = cells.starts();
    const auto members = cells.atoms();
    for (std::size_t row = 0; row < spatial::cell::kStencil.size(); row += dense ? 3 : 1) {
        const auto& offset = spatial::cell::kStencil[row];
        // Dense rows take x and y from the offset and every z of the row;
        // other grids one cell per offset.
        std::uint64_t cell[3]{};
        bool inside = true;
        for (int k = 0; k < (dense ? 2 : 3); ++k) {
            const std::uint64_t h = (*home)[k];
            if (offset[k] < 0) {
                inside = inside && h != 0;
                cell[k] = h - 1;
            } else {
                cell[k] = h + static_cast<std::uint64_t>(offset[k]);
                inside = inside && cell[k] >= h;
            }
            inside = inside && cell[k] < dims[k];
        }
        if (!inside) continue;
        if (dense) {
            // The stretch from the lowest to the highest z of the row inside the grid.
            const std::uint64_t z_first = (*home)[2] == 0 ? 0 : (*home)[2] - 1;
            const std::uint64_t z_last = std::min((*home)[2] + 1, dims[2] - 1);
            const spatial::CellKey base = (static_cast<spatial::CellKey>(cell[0]) * dims[1] + cell[1]) * dims[2];
            const spatial::CellKey first = base + z_first, last = base + z_last;
            if (last + 1 >= starts.size()) return std::unexpected(SpatialError::numeric_range());
            const std::uint64_t begin = starts[static_cast<std::size_t>(first)];
            const std::uint64_t end = starts[static_cast<std::size_t>(last) + 1];
            const std::uint64_t first_end = starts[static_cast<std::size_t>(first) + 1];
            const std::uint64_t last_begin = starts[static_cast<std::size_t>(last)];
            if (end < begin || end > members.size() || first_end < begin || first_end > end || last_begin < begin ||
                last_begin > end) {
                return std::unexpected(SpatialError::numeric_range());
            }
            if (!visit(Stretch{begin, end, first_end, last_begin})) return {};
            continue;
        }
        const spatial::CellKey key = (static_cast<spatial::CellKey>(cell[0]) * dims[1] + cell[1]) * dims[2] + cell[2];
        auto in_cell = spatial::cell::coords::members_of_cell(cells, key);
        if (!in_cell) return std::unexpected(SpatialError::numeric_range());
        if (in_cell->empty()) continue;
        const auto begin = static_cast<std::uint64_t>(in_cell->data() - members.data());
        const std::uint64_t end = begin + in_cell->size();
        if (!visit(Stretch{begin, end, end, begin})) return {};
    }
    return {};
}

// Calls visit(j) for every candidate j != atom within `cutoff` (already
// checked by check_atom). `visit` returns false to stop the search early.
template <class Visit>
std::expected<void, spatial::SpatialError> for_each_candidate(const spatial::CellList& cells, std::uint32_t atom,
                                                              float cutoff, Visit&& visit) {
    using spatial::CellGrid;
    using spatial::SpatialError;
    const spatial::Positions positions = cells.positions();
    const std::size_t count = positions.size();
    const float cutoff2 = cutoff * cutoff;
    const spatial::Position& centre = positions[atom];

    if (cells.grid() == CellGrid::Empty) return {};
    if (cells.grid() == CellGrid::Periodic) {
        const spatial::PeriodicBox* box = cells.periodic_box();
        if (box == nullptr) return std::unexpected(SpatialError::degenerate_cell());
        if (!finite_position(centre)) return {};
        const spatial::CellDims& dims = cells.dims();
        auto home = spatial::cell::periodic_grid::cell(*box, centre, dims);
        if (!home) return std::unexpected(home.error());
        const std::array<std::int64_t, 3> sdims{static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]),
                                                static_cast<std::int64_t>(dims[2])};
        const std::array<std::int64_t, 3> shome{static_cast<std::int64_t>((*home)[0]),
                                                static_cast<std::int64_t>((*home)[1]),
                                                static_cast<std::int64_t>((*home)[2])};
        // In a cell at least twice the cutoff wide, a candidate within the
        // cutoff is nearest by rounding its fractional coordinates, and one
        // beyond it stays beyond.
        const bool rounded = box->smallest_width() >= 2.0 * static_cast<double>(cutoff);
        std::uint64_t visited[27];
        std::size_t seen = 0;
        const auto starts = cells.starts();
        const auto members = cells.atoms();
        const spatial::Vec3d c{centre[0], centre[1], centre[2]};
        for (const auto& offset : spatial::cell::kStencil) {
            auto next =
                spatial::cell::periodic_grid::periodic_neighbour(sdims, shome, {offset[0], offset[1], offset[2]});
            if (!next) return std::unexpected(next.error());
            bool repeat = false;
            for (std::size_t k = 0; k < seen; ++k) repeat = repeat || visited[k] == *next;
            if (repeat) continue;
            visited[seen++] = *next;
            const std::uint64_t slot = *next;
            if (slot >= starts.size() || slot + 1 >= starts.size())
                return std::unexpected(SpatialError::numeric_range());
            const std::uint64_t begin = starts[slot];
            const std::uint64_t end = starts[slot + 1];
            if (end < begin || end > members.size()) return std::unexpected(SpatialError::numeric_range());
            for (std::uint64_t m = begin; m < end; ++m) {
                const std::uint32_t j = members[m];
                if (j >= count || j == atom) continue;
                const spatial::Position& q = positions[j];
                const spatial::Vec3d d = rounded ? box->rounded_displacement(c, {q[0], q[1], q[2]})
                                                 : box->displacement(c, {q[0], q[1], q[2]});
                if (!(spatial::PeriodicBox::narrowed_length_squared(d) <= cutoff2)) continue;
                if (!visit(j)) return {};
            }
        }
        return {};
    }

    if (!finite_position(centre)) return {};
    const float cx = centre[0], cy = centre[1], cz = centre[2];
    // Members are screened eight at a time (distances computed together,
    // then the hits taken in stored order), the rest one by one; the same
    // candidates in the same order as one by one. A NaN distance (a
    // non-finite member) fails the test.
    auto screen = [&](std::span<const std::uint32_t> members) {
        std::size_t m = 0;
        for (; m + 8 <= members.size(); m += 8) {
            float d2[8];
            for (int l = 0; l < 8; ++l) {
                const std::uint32_t j = members[m + l];
                const spatial::Position& q = positions[j < count ? j : atom];
                const float dx = q[0] - cx, dy = q[1] - cy, dz = q[2] - cz;
                d2[l] = (dx * dx + dy * dy) + dz * dz;
            }
            unsigned hits = 0;
            for (int l = 0; l < 8; ++l) hits |= static_cast<unsigned>(d2[l] <= cutoff2) << l;
            while (hits != 0) {
                const int l = __builtin_ctz(hits);
                hits &= hits - 1;
                const std::uint32_t j = members[m + static_cast<std::size_t>(l)];
                if (j >= count || j == atom) continue;
                if (!visit(j)) return false;
            }
        }
        for (; m < members.size(); ++m) {
            const std::uint32_t j = members[m];
            if (j >= count || j == atom) continue;
            const spatial::Position& q = positions[j];
            const float dx = q[0] - cx, dy = q[1] - cy, dz = q[2] - cz;
            if (!((dx * dx + dy * dy) + dz * dz <= cutoff2)) continue;
            if (!visit(j)) return false;
        }
        return true;
    };
    return for_each_stretch(cells, centre, [&](const Stretch& stretch) {
        return screen(cells.atoms().subspan(stretch.begin, stretch.end - stretch.begin));
    });
}

}  // namespace korvalin::surface::detail
