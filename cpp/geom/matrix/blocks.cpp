/*
 * Computes a range of distance-matrix rows into a newly allocated buffer, as double or float. Both
 * public functions forward to one template that checks the range, sizes the block, reserves its
 * bytes, allocates and fills, in that order, so a refused reservation costs no allocation.
 */
#include "geom/matrix/blocks.hpp"

#include <limits>

#include "geom/matrix/kernels.hpp"

namespace korvalin::geom {

namespace {

template <class T>
std::expected<core::Buffer<T>, MatrixError> rows_with_context(std::span<const Position> positions, std::size_t start,
                                                              std::size_t end, const core::ExecutionContext& context) {
    const std::size_t n = positions.size();
    // start equal to end passes and yields an empty block.
    if (start > end || end > n) return std::unexpected(MatrixError::of(MatrixError::Kind::WrongOutputLength));
    std::uint64_t values = 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{end - start}, std::uint64_t{n}, &values) ||
        __builtin_mul_overflow(values, std::uint64_t{sizeof(T)}, &bytes)) {
        // The overflowing product has wrapped to a smaller number, so the largest value is
        // requested in its place. Without overflow, rows 10 to 20 of 1000 atoms are 10000 values,
        // or 80000 bytes as double.
        bytes = std::numeric_limits<std::uint64_t>::max();
    }
    const auto reservation = detail::reserve_output(context, bytes);
    if (!reservation) return std::unexpected(reservation.error());
    auto out = detail::allocate_values<T>(values);
    // On a failed allocation the fill is skipped and out itself carries the error back.
    if (out) detail::fill_rows(positions.data(), n, start, end, out->data());
    return out;
}

}  // namespace

std::expected<core::Buffer<double>, MatrixError> distance_rows_with_context(std::span<const Position> positions,
                                                                            std::size_t start, std::size_t end,
                                                                            const core::ExecutionContext& context) {
    return rows_with_context<double>(positions, start, end, context);
}

std::expected<core::Buffer<float>, MatrixError> distance_rows_f32_with_context(std::span<const Position> positions,
                                                                               std::size_t start, std::size_t end,
                                                                               const core::ExecutionContext& context) {
    return rows_with_context<float>(positions, start, end, context);
}

}  // namespace korvalin::geom
