#pragma once
// Row blocks of the full distance matrix, for callers that stream a matrix
// too large to hold: each call charges its block to the context's budget,
// computes rows start .. end - 1 on the calling thread and returns them
// row-major ((end - start) x n values). No cancellation check and no pool.

#include <cstddef>
#include <expected>
#include <span>

#include "core/execution/context.hpp"
#include "core/util/numeric_buffer.hpp"
#include "geom/matrix/matrix_error.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

// WrongOutputLength unless start <= end <= n; a block whose byte count
// overflows is refused by the budget.
std::expected<core::Buffer<double>, MatrixError> distance_rows_with_context(std::span<const Position> positions,
                                                                            std::size_t start, std::size_t end,
                                                                            const core::ExecutionContext& context);
std::expected<core::Buffer<float>, MatrixError> distance_rows_f32_with_context(std::span<const Position> positions,
                                                                               std::size_t start, std::size_t end,
                                                                               const core::ExecutionContext& context);

}  // namespace korvalin::geom
