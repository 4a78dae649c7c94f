#pragma once
// A uniform grid of cubic cells for the neighbour searches of structure
// chemistry (bond perception, backbone hydrogen bonds, glycosidic links).
//
// A caller computes the cell key of each entry (`cell_key_divided` or
// `cell_key_scaled`), builds the grid once from (key, payload) entries, then
// walks its cells and, for each cell, the entry ranges of the 27 cells around
// it. With a cell edge at least as long as the caller's distance limit, every
// partner of an entry lies in one of those cells.
//
// Two layouts, chosen by `is_dense_layout`: a dense box of cells with one
// offset per cell (counting sort), or the occupied cells alone in key order
// (stable sort), for entries scattered so widely that the box would be large.
// In both, the entries of one cell keep the order in which they were given.
//
// Built on one thread, then only read: any number of threads may walk one
// grid at the same time, each with its own `NeighbourCursor`.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/util/assert.hpp"

namespace korvalin::chem {

// The integer coordinates of one cell, ordered by x, then y, then z.
struct CellKey {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend constexpr auto operator<=>(const CellKey&, const CellKey&) = default;
};

namespace grid_detail {

// floor(value) as a 32-bit integer when value is finite and the floor lies in
// [-2^31, 2^31); none otherwise. Exactly floorf without the library call.
inline std::optional<std::int32_t> floored(float value) noexcept {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return std::nullopt;  // NaN fails too
    const auto whole = static_cast<std::int64_t>(value);                           // towards zero
    return static_cast<std::int32_t>(whole - (static_cast<float>(whole) > value ? 1 : 0));
}

inline std::optional<CellKey> key_of(float qx, float qy, float qz) noexcept {
    const std::optional<std::int32_t> x = floored(qx), y = floored(qy), z = floored(qz);
    if (!x || !y || !z) return std::nullopt;
    return CellKey{*x, *y, *z};
}

}  // namespace grid_detail

// The key of a position: floor(coordinate / edge) on each axis, in single
// precision. None when a coordinate is not finite or a floored value is not
// within [-2^31, 2^31).
inline std::optional<CellKey> cell_key_divided(float x, float y, float z, float edge) noexcept {
#if defined(__SSE2__)
    // The three axes side by side: each lane divides and floors as the scalar
    // steps of `key_of` do.
    const __m128 q = _mm_div_ps(_mm_setr_ps(x, y, z, 0.0f), _mm_set1_ps(edge));
    const __m128 within =
        _mm_and_ps(_mm_cmpge_ps(q, _mm_set1_ps(-2147483648.0f)), _mm_cmplt_ps(q, _mm_set1_ps(2147483648.0f)));
    if ((_mm_movemask_ps(within) & 7) != 7) return std::nullopt;
    // Truncated towards zero, then one less where that went up (the all-ones
    // mask of the comparison is -1).
    const __m128i whole = _mm_cvttps_epi32(q);
    const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), q));
    alignas(16) std::array<std::int32_t, 4> key;
    _mm_store_si128(reinterpret_cast<__m128i*>(key.data()), _mm_add_epi32(whole, up));
    return CellKey{key[0], key[1], key[2]};
#else
    return grid_detail::key_of(x / edge, y / edge, z / edge);
#endif
}
// The same with floor(coordinate * reciprocal), for callers that state the
// reciprocal of their edge.
inline std::optional<CellKey> cell_key_scaled(float x, float y, float z, float reciprocal) noexcept {
    return grid_detail::key_of(x * reciprocal, y * reciprocal, z * reciprocal);
}

// Whether a key has a coordinate so near the end of the 32-bit range
// (2147483646 and above, or -2147483647 and below) that some of its neighbour
// keys cannot be represented.
constexpr bool is_extreme_key(const CellKey& key) noexcept {
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max() - 1;
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min() + 1;
    return key.x >= hi || key.y >= hi || key.z >= hi || key.x <= lo || key.y <= lo || key.z <= lo;
}

// The layout rule: `entries` keys spanning [lo, hi] on each axis fill a dense
// box when the box's cell count P (computed without overflow) satisfies
// P <= min(16 * entries, 4190208) + 4096. A dense grid thus never has more
// than 4194304 cells.
bool is_dense_layout(std::uint64_t entries, const CellKey& lo, const CellKey& hi) noexcept;

// Half-open range [begin, end) of a grid's entries.
struct EntryRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    constexpr bool empty() const noexcept { return begin == end; }
    constexpr std::uint32_t size() const noexcept { return end - begin; }
    friend constexpr bool operator==(EntryRange, EntryRange) noexcept = default;
};

template <class T>
struct GridEntry {
    CellKey key;
    T payload;
};

enum class GridLayout : std::uint8_t { Empty = 0, Dense = 1, Sparse = 2 };

// Where the lookups of the previous home cell stopped, so that a walk over
// sparse cells in ascending order resumes its searches instead of bisecting
// again. One cursor per walking thread; any grid cell may be asked for, in
// any order.
struct NeighbourCursor {
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    std::size_t last_home = kNone;
    // The home cell's column (cells sharing x and y) and the end of its cells.
    std::size_t column = kNone;
    std::size_t column_end = 0;
    // Per neighbour column (dx, dy): where its lookup in the column list
    // stopped, the next of its cells to consider and the end of its cells.
    std::array<std::size_t, 9> column_at{};
    std::array<std::size_t, 9> cell{};
    std::array<std::size_t, 9> cell_end{};
};

namespace grid_detail {

// The x and y of a column of cells.
struct ColumnKey {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend constexpr auto operator<=>(const ColumnKey&, const ColumnKey&) = default;
};

// The cell structure of a grid, without its payloads. Dense: the box origin
// and extents and one offset per cell plus a closing one. Sparse: the
// occupied keys ascending and their first entries plus a closing offset, the
// z of each cell, and the columns (runs of cells sharing x and y) with their
// first cells plus a closing one.
struct Cells {
    GridLayout layout = GridLayout::Empty;
    CellKey min{};
    std::size_t nx = 0, ny = 0, nz = 0;
    std::uint32_t largest = 0;            // the entries of the fullest cell
    std::vector<std::uint32_t> occupied;  // dense: the cells holding entries, ascending
    std::vector<std::uint32_t> offsets;
    std::vector<CellKey> keys;
    std::vector<std::uint32_t> starts;
    std::vector<std::int32_t> cell_z;
    std::vector<ColumnKey> columns;
    std::vector<std::uint32_t> column_starts;
};

// Lays out the cells of entries with these keys and sets order[k] to the
// entry at position k of cell order (a counting sort when dense, a stable
// radix or comparison sort when sparse).
Cells lay_out(std::span<const CellKey> keys, std::vector<std::uint32_t>& order);

// The neighbour ranges of one sparse home cell (see `CellGrid::neighbours`),
// appended to `out`.
void sparse_neighbours(const Cells& cells, std::size_t home, NeighbourCursor& cursor, std::vector<EntryRange>& out);

}  // namespace grid_detail

// The entry ranges of the neighbour cells of dense cell (x, y, z) whose keys
// come after its own (13 of the 26, clipped by the box), so that a walk over
// every cell meets each pair of neighbour cells once; returns how many of
// `out` it filled. The first range is always the cell after it in its (x, y)
// column (empty at the column's end), which starts where its own entries
// end; the others are whole columns of up to three cells, none empty.
template <class Cells>
std::size_t forward_ranges(const Cells& cells, std::size_t x, std::size_t y, std::size_t z,
                           std::array<EntryRange, 5>& out) noexcept {
    const std::uint32_t* offsets = cells.offsets.data();
    const std::size_t ny = cells.ny, nz = cells.nz;
    const std::size_t c = (x * ny + y) * nz + z;
    const std::uint32_t home_end = offsets[c + 1];
    out[0] = {home_end, z + 1 < nz ? offsets[c + 2] : home_end};
    std::size_t n = 1;
    const std::size_t z0 = z == 0 ? 0 : z - 1, z1 = std::min(z + 1, nz - 1);
    const auto column = [&](std::size_t cx, std::size_t cy) {
        const std::size_t row = (cx * ny + cy) * nz;
        out[n] = {offsets[row + z0], offsets[row + z1 + 1]};
        n += out[n].empty() ? 0 : 1;
    };
    if (y + 1 < ny) column(x, y + 1);
    if (x + 1 < cells.nx) {
        for (std::size_t cy = y == 0 ? 0 : y - 1; cy <= std::min(y + 1, ny - 1); ++cy) column(x + 1, cy);
    }
    return n;
}

template <class T>
class CellGrid {
public:
    // The empty grid.
    CellGrid() = default;

    // Builds the grid from entries in the caller's order (one key per payload,
    // moved out of `payloads`). There must be fewer than 2^32 entries.
    static CellGrid build(std::span<const CellKey> keys, std::span<T> payloads) {
        KORVALIN_ASSERT(keys.size() == payloads.size(), "one key per payload");
        KORVALIN_ASSERT(keys.size() < (std::uint64_t{1} << 32), "a cell grid holds fewer than 2^32 entries");
        CellGrid grid;
        std::vector<std::uint32_t> order;
        grid.cells_ = grid_detail::lay_out(keys, order);
        grid.payloads_.reserve(payloads.size());
        for (const std::uint32_t i : order) grid.payloads_.push_back(std::move(payloads[i]));
        return grid;
    }
    static CellGrid build(std::vector<GridEntry<T>> entries) {
        std::vector<CellKey> keys(entries.size());
        std::vector<T> payloads(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            keys[i] = entries[i].key;
            payloads[i] = std::move(entries[i].payload);
        }
        return build(keys, std::span<T>(payloads));
    }

    GridLayout layout() const noexcept { return cells_.layout; }
    bool empty() const noexcept { return cells_.layout == GridLayout::Empty; }

    // The payloads grouped by cell, in cell order; a cell's range indexes here.
    std::span<const T> entries() const noexcept { return payloads_; }

    // Cells in layout order: dense, every cell of the box in index order (empty
    // ones included); sparse, the occupied cells in ascending key order; none
    // when empty. Callers cut this count into blocks of parallel work.
    std::size_t cell_count() const noexcept {
        switch (cells_.layout) {
            case GridLayout::Dense: return cells_.offsets.size() - 1;
            case GridLayout::Sparse: return cells_.keys.size();
            case GridLayout::Empty: break;
        }
        return 0;
    }

    // The entries of cell c (c < cell_count()).
    EntryRange cell(std::size_t c) const noexcept {
        if (cells_.layout == GridLayout::Dense) return {cells_.offsets[c], cells_.offsets[c + 1]};
        return {cells_.starts[c], cells_.starts[c + 1]};
    }

    // The key of cell c (c < cell_count()).
    CellKey cell_key(std::size_t c) const noexcept {
        if (cells_.layout == GridLayout::Sparse) return cells_.keys[c];
        const std::size_t z = c % cells_.nz, y = (c / cells_.nz) % cells_.ny, x = c / cells_.nz / cells_.ny;
        return {static_cast<std::int32_t>(cells_.min.x + static_cast<std::int64_t>(x)),
                static_cast<std::int32_t>(cells_.min.y + static_cast<std::int64_t>(y)),
                static_cast<std::int32_t>(cells_.min.z + static_cast<std::int64_t>(z))};
    }

    // Replaces `out` by the non-empty entry ranges of the cells whose keys
    // differ from cell c's by -1, 0 or +1 on each axis, x outermost and z
    // innermost, cell c included; the cells of one (x, y) column come as one
    // range, their entries being contiguous. Dense: the box clips the
    // neighbourhood. Sparse: the neighbour keys are looked up among the
    // occupied cells; for an extreme home key (`is_extreme_key`) every
    // neighbour coordinate is the saturated 32-bit sum, each cell comes as a
    // range of its own, and one cell may be listed more than once.
    void neighbours(std::size_t c, NeighbourCursor& cursor, std::vector<EntryRange>& out) const {
        out.clear();
        if (cells_.layout == GridLayout::Sparse) {
            grid_detail::sparse_neighbours(cells_, c, cursor, out);
            return;
        }
        if (cells_.layout != GridLayout::Dense) return;
        const std::size_t nx = cells_.nx, ny = cells_.ny, nz = cells_.nz;
        const std::size_t cz = c % nz, cy = (c / nz) % ny, cx = c / nz / ny;
        const std::size_t x0 = cx == 0 ? 0 : cx - 1, x1 = std::min(cx + 1, nx - 1);
        const std::size_t y0 = cy == 0 ? 0 : cy - 1, y1 = std::min(cy + 1, ny - 1);
        const std::size_t z0 = cz == 0 ? 0 : cz - 1, z1 = std::min(cz + 1, nz - 1);
        for (std::size_t x = x0; x <= x1; ++x) {
            for (std::size_t y = y0; y <= y1; ++y) {
                const std::size_t row = (x * ny + y) * nz;
                const EntryRange range{cells_.offsets[row + z0], cells_.offsets[row + z1 + 1]};
                if (!range.empty()) out.push_back(range);
            }
        }
    }

    // A dense grid's box (its cells in index order, x outermost, z innermost)
    // and the offsets of their entries, for walks that visit each pair of
    // neighbour cells once (`forward_ranges`).
    struct DenseCells {
        std::span<const std::uint32_t> offsets;  // cell c holds entries [offsets[c], offsets[c + 1])
        std::size_t nx = 0, ny = 0, nz = 0;
    };
    DenseCells dense_cells() const noexcept {
        KORVALIN_ASSERT(cells_.layout == GridLayout::Dense, "the cells of a dense grid");
        return {cells_.offsets, cells_.nx, cells_.ny, cells_.nz};
    }
    // Dense grids: the cells that hold entries, in index order.
    std::span<const std::uint32_t> occupied_cells() const noexcept { return cells_.occupied; }
    // The number of entries of the fullest cell (0 when empty).
    std::size_t largest_cell() const noexcept { return cells_.largest; }

    // The entries of the cell with this key; empty when no entry has it.
    EntryRange find(const CellKey& key) const noexcept {
        if (cells_.layout == GridLayout::Dense) {
            const std::int64_t x = std::int64_t{key.x} - cells_.min.x, y = std::int64_t{key.y} - cells_.min.y,
                               z = std::int64_t{key.z} - cells_.min.z;
            if (x < 0 || y < 0 || z < 0 || x >= static_cast<std::int64_t>(cells_.nx) ||
                y >= static_cast<std::int64_t>(cells_.ny) || z >= static_cast<std::int64_t>(cells_.nz)) {
                return {};
            }
            const std::size_t c = (static_cast<std::size_t>(x) * cells_.ny + static_cast<std::size_t>(y)) * cells_.nz +
                                  static_cast<std::size_t>(z);
            return {cells_.offsets[c], cells_.offsets[c + 1]};
        }
        if (cells_.layout != GridLayout::Sparse) return {};
        const auto it = std::lower_bound(cells_.keys.begin(), cells_.keys.end(), key);
        if (it == cells_.keys.end() || *it != key) return {};
        const auto c = static_cast<std::size_t>(it - cells_.keys.begin());
        return {cells_.starts[c], cells_.starts[c + 1]};
    }

private:
    grid_detail::Cells cells_;
    std::vector<T> payloads_;
};

}  // namespace korvalin::chem
