#pragma once
// All pairwise distances of one set of positions: the full square matrix in
// 64-bit or 32-bit floats, or the condensed upper triangle (0,1), (0,2), ...,
// (n-2,n-1). Entry (i, j) is sqrt(dx^2 + dy^2 + dz^2) of the widened
// coordinates, computed in 64-bit floats (the 32-bit forms store that value
// rounded), so (j, i) equals (i, j) and the diagonal is 0 for finite positions.
//
// The plain forms run on the calling thread without a budget. The context
// forms charge their output to the context's memory budget before allocating
// it and release the charge when they return; the full 64-bit form and the
// condensed forms (n >= 256 and more than one worker) use the shared pool, in
// windows of 32-row blocks, with results identical to the serial ones.

#include <cstddef>
#include <expected>
#include <span>

#include "core/execution/context.hpp"
#include "core/util/numeric_buffer.hpp"
#include "geom/matrix/matrix_error.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

struct DistanceMatrix {
    core::Buffer<double> data;  // rows x cols, row-major
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// The full matrix (DimensionsOverflow when n^2 overflows, AllocationRefused).
std::expected<DistanceMatrix, MatrixError> distance_matrix(std::span<const Position> positions);
// Fills an output of exactly n^2 values (WrongOutputLength otherwise).
std::expected<void, MatrixError> distance_matrix_into(std::span<const Position> positions,
                                                      std::span<double> out) noexcept;
// Rows start .. end - 1 into an output of exactly (end - start) n values;
// WrongOutputLength unless start <= end <= n and the length matches.
std::expected<void, MatrixError> distance_rows_into(std::span<const Position> positions, std::size_t start,
                                                    std::size_t end, std::span<double> out) noexcept;
std::expected<void, MatrixError> distance_rows_f32_into(std::span<const Position> positions, std::size_t start,
                                                        std::size_t end, std::span<float> out) noexcept;

// Reserves 8 n^2 bytes; cancellation is read once before the work starts
// and between blocks.
std::expected<DistanceMatrix, MatrixError> distance_matrix_with_context(std::span<const Position> positions,
                                                                        const core::ExecutionContext& context);
// Reserves 4 n^2 bytes; cancellation is read before each row.
std::expected<core::Buffer<float>, MatrixError> distance_matrix_f32_with_context(std::span<const Position> positions,
                                                                                 const core::ExecutionContext& context);
// Reserves 8 (m + n) bytes for m = n (n - 1) / 2, and 256 n bytes per block
// in flight when parallel; cancellation before each row.
std::expected<core::Buffer<double>, MatrixError> condensed_distances_with_context(
    std::span<const Position> positions, const core::ExecutionContext& context);
// Reserves 4 m + 8 n bytes, and 128 n bytes per block in flight when
// parallel; cancellation before each row.
std::expected<core::Buffer<float>, MatrixError> condensed_distances_f32_with_context(
    std::span<const Position> positions, const core::ExecutionContext& context);

}  // namespace korvalin::geom
