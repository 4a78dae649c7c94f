#pragma once
// What the distance-matrix forms share: the one formula behind every entry,
// the tiled loop that applies it, and the guarded allocation of an output.
// Internal to geom.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <expected>
#include <new>
#include <stdexcept>

#include "core/execution/context.hpp"
#include "core/util/numeric_buffer.hpp"
#include "geom/matrix/matrix_error.hpp"
#include "geom/types.hpp"

namespace korvalin::geom::detail {

// Columns are widened once per tile into one array per axis, which lets the
// compiler vectorise the entry loop; each entry is still
// sqrt(dx^2 + dy^2 + dz^2) of the widened coordinates, dx = x_j - x_i.
inline constexpr std::size_t kTileColumns = 256;
inline constexpr std::size_t kTileRows = 32;

struct ColumnTile {
    double x[kTileColumns];
    double y[kTileColumns];
    double z[kTileColumns];
    std::size_t count = 0;

    // Positions begin .. end - 1 (at most kTileColumns of them).
    void load(const Position* positions, std::size_t begin, std::size_t end) noexcept {
        count = end - begin;
        for (std::size_t k = 0; k < count; ++k) {
            x[k] = static_cast<double>(positions[begin + k][0]);
            y[k] = static_cast<double>(positions[begin + k][1]);
            z[k] = static_cast<double>(positions[begin + k][2]);
        }
    }
};

// out[k - from] = the distance from `row` to the tile's position k, for k in
// [from, count), stored as T.
template <class T>
inline void tile_row(const ColumnTile& tile, const Position& row, std::size_t from, T* out) noexcept {
    const double xi = static_cast<double>(row[0]);
    const double yi = static_cast<double>(row[1]);
    const double zi = static_cast<double>(row[2]);
    for (std::size_t k = from; k < tile.count; ++k) {
        const double dx = tile.x[k] - xi;
        const double dy = tile.y[k] - yi;
        const double dz = tile.z[k] - zi;
        out[k - from] = static_cast<T>(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
}

// Rows start .. end - 1 of the full matrix of n positions, row-major into
// `out` (row `start` first).
template <class T>
inline void fill_rows(const Position* positions, std::size_t n, std::size_t start, std::size_t end, T* out) noexcept {
    ColumnTile tile;
    for (std::size_t r0 = start; r0 < end; r0 += kTileRows) {
        const std::size_t r1 = std::min(end, r0 + kTileRows);
        for (std::size_t c0 = 0; c0 < n; c0 += kTileColumns) {
            tile.load(positions, c0, std::min(n, c0 + kTileColumns));
            for (std::size_t i = r0; i < r1; ++i) tile_row(tile, positions[i], 0, out + (i - start) * n + c0);
        }
    }
}

// Rows r0 .. r1 - 1 of the full n x n matrix `out` for the columns from r0
// on, and, by symmetry, the same entries of rows r1 .. n - 1 for columns r0
// .. r1 - 1 (d(j, i) = d(i, j) exactly: the differences only change sign).
// Filling the row blocks 0-31, 32-63, ... this way computes each entry once
// and fills the whole matrix; blocks write disjoint entries, so they may run
// in parallel. `stop()` is asked before each row segment; a true answer
// ends the loop and the result is false.
template <class T, class Stop>
inline bool fill_symmetric_block(const Position* positions, std::size_t n, std::size_t r0, std::size_t r1, T* out,
                                 Stop&& stop) noexcept {
    ColumnTile tile;
    for (std::size_t c0 = r0; c0 < n; c0 += kTileColumns) {
        const std::size_t c1 = std::min(n, c0 + kTileColumns);
        tile.load(positions, c0, c1);
        for (std::size_t i = r0; i < r1; ++i) {
            if (stop()) return false;
            tile_row(tile, positions[i], 0, out + i * n + c0);
        }
        for (std::size_t j = std::max(c0, r1); j < c1; ++j) {
            for (std::size_t i = r0; i < r1; ++i) out[j * n + i] = out[i * n + j];
        }
    }
    return true;
}

// Rows first .. last - 1 (last at most n - 1) of the condensed upper
// triangle (0,1), (0,2), ..., (n-2,n-1) of `out`, which holds the whole
// triangle; row ranges write disjoint entries, so they may run in parallel.
// `stop()` as for fill_symmetric_block.
template <class T, class Stop>
inline bool fill_condensed_rows(const Position* positions, std::size_t n, std::size_t first, std::size_t last, T* out,
                                Stop&& stop) noexcept {
    ColumnTile tile;
    // Offset of entry (i, i + 1).
    auto row_offset = [n](std::size_t i) { return i * n - i * (i + 1) / 2; };
    for (std::size_t r0 = first; r0 < last; r0 += kTileRows) {
        const std::size_t r1 = std::min(last, r0 + kTileRows);
        for (std::size_t c0 = r0 + 1; c0 < n; c0 += kTileColumns) {
            tile.load(positions, c0, std::min(n, c0 + kTileColumns));
            for (std::size_t i = r0; i < r1; ++i) {
                if (stop()) return false;
                // Columns j > i of this tile.
                const std::size_t from = i + 1 > c0 ? i + 1 - c0 : 0;
                if (from >= tile.count) continue;
                tile_row(tile, positions[i], from, out + row_offset(i) + (c0 + from - i - 1));
            }
        }
    }
    return true;
}

// The whole condensed upper triangle into `out`.
template <class T, class Stop>
inline bool fill_condensed(const Position* positions, std::size_t n, T* out, Stop&& stop) noexcept {
    return n < 2 || fill_condensed_rows(positions, n, 0, n - 1, out, stop);
}

// A reservation of a form's byte estimate before its output is allocated;
// the estimate's own error passes through, a refusal names the bytes.
inline std::expected<core::MemoryReservation, MatrixError> reserve_output(
    const core::ExecutionContext& context, std::expected<std::uint64_t, MatrixError> bytes) {
    if (!bytes) return std::unexpected(bytes.error());
    auto reservation = context.try_reserve(*bytes);
    if (!reservation) return std::unexpected(MatrixError::memory(*bytes, context.memory()->available()));
    return std::move(*reservation);
}

// A buffer of `count` values; AllocationRefused when the allocation fails.
template <class T>
std::expected<core::Buffer<T>, MatrixError> allocate_values(std::size_t count) {
    try {
        core::Buffer<T> out;
        out.resize(count);
        return out;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::unexpected(MatrixError::of(MatrixError::Kind::AllocationRefused));
}

}  // namespace korvalin::geom::detail
