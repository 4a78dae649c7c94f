// Cell coordinates, grid layouts and the periodic grid.

#include <cmath>
#include <limits>

#include "spatial/backends/cell/cell_list.hpp"

namespace korvalin::spatial::cell {

namespace {

// 2^64 has an exact double while the largest 64-bit integer does not, so range tests compare
// strictly against this value.
constexpr double kTwoTo64 = 18446744073709551616.0;
// Whole numbers up to this one convert to double without rounding.
constexpr double kTwoTo53 = 9007199254740992.0;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// floor(v) as an unsigned 64-bit count, or nothing when v is not finite or
// its floor lies outside [0, 2^64).
std::optional<std::uint64_t> floor_u64(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double f = std::floor(v);
    // Casting a double beyond the target's range is undefined, so the test comes before the cast;
    // -0.5 floors to -1 and is refused.
    if (!(f >= 0.0 && f < kTwoTo64)) return std::nullopt;
    return static_cast<std::uint64_t>(f);
}

// Nothing when either multiplication overflows, even if a later factor is zero.
std::optional<std::uint64_t> checked_product(const CellDims& dims) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(dims[0], dims[1], &out) || __builtin_mul_overflow(out, dims[2], &out)) {
        return std::nullopt;
    }
    return out;
}

// For the inverse box matrix, the norm of row k is one over the distance between the two box faces
// that axis k crosses, so cutoff times norm is the cutoff as a fraction of the box.
double row_norm(const PeriodicBox::Matrix& m, int row) {
    const double x = m[row * 3];
    const double y = m[row * 3 + 1];
    const double z = m[row * 3 + 2];
    return std::sqrt((x * x + y * y) + z * z);
}

}  // namespace

std::expected<void, SpatialError> check_search(const CellList& list, std::span<const std::uint32_t> indices,
                                               float cutoff) {
    // Cells are sized for the build cutoff: a larger search radius could reach atoms beyond the
    // adjacent cells, while a smaller one is always covered.
    if (!valid_cutoff(cutoff) || cutoff > list.cutoff()) return std::unexpected(SpatialError::invalid_cutoff());
    const std::uint64_t n = list.positions().size();
    for (std::uint32_t index : indices) {
        if (index >= n) return std::unexpected(SpatialError::atom_out_of_bounds(index));
    }
    return {};
}

namespace geometry {

SpatialResult<GridLayout> choose_layout(const Bounds& bounds, std::uint64_t maximum_cell_count, float cutoff) {
    // A zero cutoff would divide by zero below; one shared cell still brings coincident atoms
    // together.
    if (cutoff == 0.0f) return GridLayout{GridLayout::Kind::Dense, 1.0f, {1, 1, 1}, 1};
    CellDims g{};
    for (int k = 0; k < 3; ++k) {
        // Subtracting in double keeps the extent of two large floats from overflowing. An extent
        // of 25 with cutoff 10 gives 2.5, so g is 2 and the dense grid has 3 cells on that axis.
        // An extent of exactly 20 also gives 3, which leaves the topmost atom a cell of its own
        // inside the grid.
        const double quotient =
            (static_cast<double>(bounds.max[k]) - static_cast<double>(bounds.min[k])) / static_cast<double>(cutoff);
        auto cells = floor_u64(quotient);
        if (!cells || *cells == kMaxU64) return std::unexpected(SpatialError::numeric_range());
        g[k] = *cells;
    }
    const CellDims dense{g[0] + 1, g[1] + 1, g[2] + 1};
    const auto cells = checked_product(dense);
    std::uint64_t eight_f = 0;
    // Room grows with the atom count: 1000 atoms allow 8 * 1000 + 4096 = 12096 cells. Overflow
    // saturates instead of failing, so the caller's maximum then decides.
    if (__builtin_mul_overflow(bounds.count, std::uint64_t{8}, &eight_f)) eight_f = kMaxU64;
    std::uint64_t room = 0;
    if (__builtin_add_overflow(eight_f, std::uint64_t{4096}, &room)) room = kMaxU64;
    const std::uint64_t budget = std::min(maximum_cell_count, room);
    // A dense product that overflows is not an error; like one over budget, it falls through to
    // the sparse layout.
    if (cells && *cells <= budget) return GridLayout{GridLayout::Kind::Dense, cutoff, dense, *cells};
    CellDims sparse{};
    for (int k = 0; k < 3; ++k) {
        if (g[k] > kMaxU64 - 2) return std::unexpected(SpatialError::numeric_range());
        sparse[k] = g[k] + 2;
    }
    // Sparse cell keys are 128-bit numbers: the grid must have fewer cells.
    unsigned __int128 plane = static_cast<unsigned __int128>(sparse[0]) * sparse[1];
    unsigned __int128 total = 0;
    // Two 64-bit factors always fit in 128 bits, so only this last multiplication can overflow.
    if (__builtin_mul_overflow(plane, static_cast<unsigned __int128>(sparse[2]), &total)) {
        return std::unexpected(SpatialError::numeric_range());
    }
    return GridLayout{GridLayout::Kind::Sparse, cutoff, sparse, 0};
}

}  // namespace geometry

namespace coords {

// Offsets starts[slot] and starts[slot + 1] bound a cell's atoms: with starts 0, 3, 3, 5, slot 1
// is empty and slot 2 holds entries 3 and 4. An unoccupied sparse key yields an empty span,
// whereas nothing means the key or offsets are out of range, and callers must keep the two apart.
std::optional<std::span<const std::uint32_t>> members_of_cell(const CellList& list, CellKey key) {
    const auto starts = list.starts();
    const auto atoms = list.atoms();
    std::uint64_t slot = 0;
    if (list.grid() == CellGrid::Sparse) {
        const auto occupied = list.occupied();
        auto it = std::lower_bound(occupied.begin(), occupied.end(), key);
        if (it == occupied.end() || *it != key) return std::span<const std::uint32_t>{};
        slot = static_cast<std::uint64_t>(it - occupied.begin());
    } else {
        // Tested before narrowing, since a key of 2^64 would otherwise be read as cell 0.
        if (key >= (static_cast<CellKey>(1) << 64)) return std::nullopt;
        slot = static_cast<std::uint64_t>(key);
        if (slot >= kMaxU64 || slot + 1 >= starts.size()) return std::nullopt;
    }
    if (slot + 1 >= starts.size()) return std::nullopt;
    const std::uint64_t begin = starts[slot];
    const std::uint64_t end = starts[slot + 1];
    if (end < begin || end > atoms.size()) return std::nullopt;
    return atoms.subspan(begin, end - begin);
}

}  // namespace coords

namespace periodic_grid {

// Each axis gets as many cells as fit with a width of at least the cutoff. In a cubic box of side
// 30 with cutoff 4, the fractional width is 0.133, so 7.5 floors to 7 cells per axis, 343 in all.
// With a maximum of 300 and a growth factor of 1.2, the width becomes 0.16, giving 6 per axis and
// 216 cells.
SpatialResult<CellDims> periodic_dimensions(const PeriodicBox& box, std::uint64_t maximum_cell_count, float cutoff,
                                            float edge_growth_factor) {
    if (cutoff == 0.0f) return CellDims{1, 1, 1};
    std::array<double, 3> widths{};
    for (int k = 0; k < 3; ++k) widths[k] = static_cast<double>(cutoff) * row_norm(box.inverse(), k);
    auto counts = [&]() -> SpatialResult<CellDims> {
        CellDims n{};
        for (int k = 0; k < 3; ++k) {
            // A product that underflows to zero would make the reciprocal infinite; one cell spans
            // the axis instead.
            if (widths[k] <= 0.0) {
                n[k] = 1;
                continue;
            }
            auto whole = floor_u64(1.0 / widths[k]);
            if (!whole) return std::unexpected(SpatialError::numeric_range());
            n[k] = std::max<std::uint64_t>(1, std::min(*whole, maximum_cell_count));
        }
        return n;
    };
    auto dims = counts();
    if (!dims) return dims;
    auto cells = checked_product(*dims);
    if (!cells) return std::unexpected(SpatialError::numeric_range());
    // Widening can only lower the counts, and the loop relies on a growth factor above 1 to end.
    while (*cells > maximum_cell_count) {
        for (double& w : widths) {
            w *= static_cast<double>(edge_growth_factor);
            if (!std::isfinite(w)) return std::unexpected(SpatialError::numeric_range());
        }
        dims = counts();
        if (!dims) return dims;
        cells = checked_product(*dims);
        if (!cells) return std::unexpected(SpatialError::numeric_range());
    }
    return *dims;
}

// Maps a position to fractional coordinates and wraps them into the box: with 4 cells, a fraction
// of -0.3 becomes 0.7, then 2.8, so cell 2. A non-finite position ends as NaN and is reported as a
// numeric range error.
SpatialResult<CellDims> cell(const PeriodicBox& box, const Position& position, const CellDims& dims) {
    const auto& inv = box.inverse();
    const double px = position[0];
    const double py = position[1];
    const double pz = position[2];
    std::array<double, 3> f{inv[0] * px + inv[1] * py + inv[2] * pz, inv[3] * px + inv[4] * py + inv[5] * pz,
                            inv[6] * px + inv[7] * py + inv[8] * pz};
    CellDims out{};
    for (int k = 0; k < 3; ++k) {
        double v = f[k] - std::trunc(f[k]);
        if (v < 0.0) v += 1.0;
        if (static_cast<double>(dims[k]) > kTwoTo53) return std::unexpected(SpatialError::numeric_range());
        if (dims[k] == 0) return std::unexpected(SpatialError::degenerate_cell());
        auto c = floor_u64(static_cast<double>(dims[k]) * v);
        if (!c) return std::unexpected(SpatialError::numeric_range());
        // Adding 1 to a tiny negative fraction can round to exactly 1.0, which would name the cell
        // past the last.
        out[k] = std::min(*c, dims[k] - 1);
    }
    return out;
}

// Wraps each axis, then numbers the cell with the last axis running fastest. For dims 4, 5, 6,
// cell 0, 2, 5 and offset -1, 0, 1, the wrapped cell is 3, 2, 0 and its number (3 * 5 + 2) * 6 + 0
// = 102. On an axis of 2 cells, offsets -1 and 1 reach the same cell, so different offsets can
// return equal numbers.
SpatialResult<std::uint64_t> periodic_neighbour(const std::array<std::int64_t, 3>& dims,
                                                const std::array<std::int64_t, 3>& cell,
                                                const std::array<std::int64_t, 3>& offset) {
    std::array<std::uint64_t, 3> v{};
    for (int k = 0; k < 3; ++k) {
        std::int64_t sum = 0;
        if (dims[k] <= 0 || cell[k] < 0 || __builtin_add_overflow(cell[k], offset[k], &sum)) {
            return std::unexpected(SpatialError::numeric_range());
        }
        std::int64_t r = sum % dims[k];
        // The remainder takes the sign of the dividend: -1 % 4 is -1, and adding 4 gives 3.
        if (r < 0) r += dims[k];
        v[k] = static_cast<std::uint64_t>(r);
    }
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(v[0], static_cast<std::uint64_t>(dims[1]), &out) ||
        __builtin_add_overflow(out, v[1], &out) ||
        __builtin_mul_overflow(out, static_cast<std::uint64_t>(dims[2]), &out) ||
        __builtin_add_overflow(out, v[2], &out)) {
        return std::unexpected(SpatialError::numeric_range());
    }
    return out;
}

}  // namespace periodic_grid

}  // namespace korvalin::spatial::cell
