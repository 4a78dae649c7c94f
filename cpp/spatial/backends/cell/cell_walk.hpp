#pragma once
// Internal to the cell-list searches: walking the cells of a dense or sparse
// grid. The one-selection walk takes each occupied cell in ascending key
// order, the pairs inside it, then its neighbour cells of higher key in
// stencil order; the query walk takes the stencil cells around a position.

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstdint>
#include <optional>

#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/gathered.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::spatial::cell::detail {

inline constexpr CellKey kWideOne = 1;

// An atom range [begin, end) of the list's atoms.
struct CellRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The atom range of one cell of a dense or sparse list, its key searched in
// the occupied keys from position `from` on (sparse); an unoccupied cell is
// empty; nothing when the key or its offsets are out of range.
inline std::optional<CellRange> range_of(const CellList& list, CellKey key, std::size_t from) {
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
inline std::optional<CellRange> range_at(const CellList& list, std::size_t slot) {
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
            p = static_cast<std::size_t>(
                std::lower_bound(occupied.begin() + static_cast<std::ptrdiff_t>(p), occupied.end(), key) -
                occupied.begin());
        }
        if (p < occupied.size() && occupied[p] == key) return p;
        return std::nullopt;
    }
};

// Emits the pairs found from the occupied cell at position s: inside the
// cell, then with each neighbour cell of higher number in stencil order.
template <class Sink>
inline std::expected<void, SpatialError> visit_cell(const CellList& list, const detail::GatheredCoordinates& g,
                                                    float c2, std::size_t s, ForwardCursors& cursors, Sink& out) {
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

// Calls visit(begin, end) with the range of CellList::atoms() of each stencil
// cell around `p` that lies inside a dense or sparse grid (no wrap-around),
// in stencil order; a point outside the grid takes the border cell nearest to
// it. The errors are raw_cell's, and NumericRange for a cell that cannot be
// read back.
template <class Visit>
inline std::expected<void, SpatialError> for_each_stencil_cell(const CellList& list, const Position& p, Visit&& visit) {
    auto home = coords::raw_cell(list.origin(), list.dims(), p, list.edge());
    if (!home) return std::unexpected(home.error());
    const CellDims& dims = list.dims();
    for (const auto& offset : kStencil) {
        CellDims neighbour{};
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t c = (*home)[k];
            if ((offset[k] < 0 && c == 0) || (offset[k] > 0 && c + 1 >= dims[k])) inside = false;
            neighbour[k] = c + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset[k]));
        }
        if (!inside) continue;
        const CellKey key = (static_cast<CellKey>(neighbour[0]) * dims[1] + neighbour[1]) * dims[2] + neighbour[2];
        const auto members = coords::members_of_cell(list, key);
        if (!members) return std::unexpected(SpatialError::numeric_range());
        if (members->empty()) continue;
        const std::uint64_t begin = static_cast<std::uint64_t>(members->data() - list.atoms().data());
        visit(begin, begin + members->size());
    }
    return {};
}

// Calls emit(q, b, d2) for every query q (in list order) with finite
// coordinates and every listed atom b != q within `cutoff` of it (d2 <=
// cutoff^2; the minimum image on a periodic grid): the stencil cells in
// order, their members in list order, each cell once. Checks the cutoff
// (InvalidCutoff when above the build cutoff) and the query indices
// (AtomOutOfBounds) first.
template <class Emit>
inline std::expected<void, SpatialError> for_each_query_neighbour(const CellList& list,
                                                                  std::span<const std::uint32_t> queries, float cutoff,
                                                                  Emit&& emit) {
    if (auto ok = check_search(list, queries, cutoff); !ok) return ok;
    if (list.grid() == CellGrid::Empty) return {};
    if (list.grid() == CellGrid::Periodic && !list.periodic_box()) {
        return std::unexpected(SpatialError::degenerate_cell());
    }
    const float c2 = cutoff * cutoff;
    const Positions positions = list.positions();
    const std::uint64_t n = positions.size();
    const GatheredCoordinates gathered(list);
    if (list.grid() == CellGrid::Periodic) {
        const PeriodicScan scan(list, gathered, cutoff);
        for (const std::uint32_t q : queries) {
            const Position& pq = positions[q];
            if (!is_finite(pq)) continue;
            auto scanned = scan.scan(
                pq, c2, [q, n](std::uint32_t b) { return b != q && b < n; },
                [&](std::uint32_t b, float d2) { emit(q, b, d2); });
            if (!scanned) return scanned;
        }
        return {};
    }
    const std::uint32_t* ids = list.atoms().data();
    // Points beyond the grid are clamped to its border cells, so a query more
    // than one cell (at least the cutoff) outside the grid's box, which has no
    // member within the cutoff, is skipped before any distance is computed.
    // (A zero cutoff, whose one cell holds points of any spread, or a grid
    // whose edge is below the cutoff, is not filtered.)
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    std::array<double, 3> low{-kUnbounded, -kUnbounded, -kUnbounded};
    std::array<double, 3> high{kUnbounded, kUnbounded, kUnbounded};
    const double edge = static_cast<double>(list.edge());
    if (std::isfinite(edge) && cutoff > 0.0f && edge >= static_cast<double>(cutoff)) {
        for (int k = 0; k < 3; ++k) {
            low[k] = static_cast<double>(list.origin()[k]) - edge;
            high[k] = static_cast<double>(list.origin()[k]) + (static_cast<double>(list.dims()[k]) + 1.0) * edge;
        }
    }
    for (const std::uint32_t q : queries) {
        const Position pq = positions[q];
        if (!is_finite(pq)) continue;
        if (pq[0] < low[0] || pq[0] > high[0] || pq[1] < low[1] || pq[1] > high[1] || pq[2] < low[2] ||
            pq[2] > high[2]) {
            continue;
        }
        auto walked = for_each_stencil_cell(list, pq, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t k = begin; k < end; ++k) {
                const std::uint32_t b = ids[k];
                if (b == q || b >= n) continue;
                const float d2 = euclidean_distance_squared(pq, Position{gathered.x[k], gathered.y[k], gathered.z[k]});
                if (d2 <= c2) emit(q, b, d2);
            }
        });
        if (!walked) return walked;
    }
    return {};
}

}  // namespace korvalin::spatial::cell::detail
