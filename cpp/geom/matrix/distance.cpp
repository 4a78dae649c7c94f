/*
 * Fills full and condensed distance matrices, either into storage the caller provides or into
 * buffers allocated here. The context variants first compute the byte count with overflow checks,
 * reserve it, and only then allocate and fill. Large double matrices and large condensed ones are
 * split into row blocks run through the context, with each block writing straight to its final
 * place; the other forms run on the calling thread. Stop callbacks carry cancellation down to the
 * kernels, and loop_error turns a failed parallel loop back into a MatrixError.
 */
#include "geom/matrix/distance.hpp"

#include <algorithm>
#include <optional>

#include "core/parallel/ordered.hpp"
#include "geom/matrix/kernels.hpp"

namespace korvalin::geom {

namespace {

using MatrixKind = MatrixError::Kind;

// Rows per block, for the serial walk in fill_matrix as well as for the parallel loops, whose
// working-space charge is derived from it.
constexpr std::size_t kBlockRows = 32;
// Atom count under which the forms that can run in parallel stay serial: 255 atoms run serially,
// 256 are split into 8 blocks of full-matrix rows.
constexpr std::size_t kSerialBelow = 256;

std::unexpected<MatrixError> matrix_fail(MatrixKind kind) { return std::unexpected(MatrixError::of(kind)); }

// a * b, none on overflow.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// Bytes of a full matrix of `width`-byte values, within the element limit.
std::expected<std::uint64_t, MatrixError> full_bytes(std::size_t n, std::uint64_t width,
                                                     std::uint64_t element_limit) noexcept {
    const auto cells = product(n, n);
    if (!cells || *cells > element_limit) return matrix_fail(MatrixKind::DimensionsOverflow);
    // Needs no overflow check because the limits passed in match the width: (2^61 - 1) * 8 and
    // (2^62 - 1) * 4 both fit in 64 bits.
    return *cells * width;
}

// Bytes of a condensed matrix plus one 64-bit scratch row.
std::expected<std::uint64_t, MatrixError> condensed_bytes(std::size_t n, std::uint64_t width,
                                                          std::uint64_t pair_limit) noexcept {
    // Twice the number of pairs, and pair_limit applies to this doubled figure. The test for 0
    // keeps n - 1 from wrapping.
    const auto pairs2 = product(n, n == 0 ? 0 : n - 1);
    if (!pairs2 || *pairs2 > pair_limit) return matrix_fail(MatrixKind::DimensionsOverflow);
    // One of two neighbouring integers is even, so the halving is exact. For n = 4 the doubled
    // count is 12, giving 6 pairs; as double that is 48 bytes plus 32 of scratch, 80 in total.
    const auto output = product(*pairs2 / 2, width);
    // The scratch row takes 8 bytes per atom even when the output is float.
    const auto scratch = product(n, 8);
    std::uint64_t total = 0;
    if (!output || !scratch || __builtin_add_overflow(*output, *scratch, &total))
        return matrix_fail(MatrixKind::DimensionsOverflow);
    return total;
}

// Fills a range of rows in the caller's storage with no allocation and no budget charge. out must
// have exactly the right length: rows 2 to 5 of 10 atoms need 30 values, and a longer span is
// refused too.
template <class T>
std::expected<void, MatrixError> rows_into(std::span<const Position> positions, std::size_t start, std::size_t end,
                                           std::span<T> out) noexcept {
    const std::size_t n = positions.size();
    if (start > end || end > n) return matrix_fail(MatrixKind::WrongOutputLength);
    const auto expected = product(end - start, n);
    if (!expected || *expected != out.size()) return matrix_fail(MatrixKind::WrongOutputLength);
    detail::fill_rows(positions.data(), n, start, end, out.data());
    return {};
}

// The whole n x n matrix, one symmetric block of rows at a time.
template <class T, class Stop>
bool fill_matrix(std::span<const Position> positions, T* out, Stop&& stop) noexcept {
    const std::size_t n = positions.size();
    for (std::size_t r0 = 0; r0 < n; r0 += kBlockRows) {
        // The last block may be short: 100 atoms give blocks starting at 0, 32, 64 and 96, the
        // last with 4 rows. A false result means stop asked to end, and out is then only partly
        // filled.
        if (!detail::fill_symmetric_block(positions.data(), n, r0, std::min(n, r0 + kBlockRows), out, stop))
            return false;
    }
    return true;
}

// Carries no detail because a block has one way to fail, which is being stopped.
struct NoBlockError {};
struct Done {};

// The matrix error of a failed parallel row loop (a failing block was
// cancelled).
MatrixError loop_error(const core::BlockExecutionError<NoBlockError>& error, std::uint64_t block_bytes) {
    using LoopKind = core::BlockExecutionError<NoBlockError>::Kind;
    switch (error.kind) {
        case LoopKind::Memory: return MatrixError::memory(block_bytes, error.memory.available);
        case LoopKind::WorkerPanicked: return MatrixError::of(MatrixKind::WorkerPanicked);
        case LoopKind::Cancelled:
        case LoopKind::Block: break;
    }
    // Both cancellation seen by the loop and a block that gave up end here, so callers get the
    // same error for either.
    return MatrixError::of(MatrixKind::OperationCancelled);
}

}  // namespace

std::expected<DistanceMatrix, MatrixError> distance_matrix(std::span<const Position> positions) {
    const std::size_t n = positions.size();
    const auto cells = product(n, n);
    if (!cells) return matrix_fail(MatrixKind::DimensionsOverflow);
    auto data = detail::allocate_values<double>(*cells);
    if (!data) return std::unexpected(data.error());
    // The callback never asks to stop, so the result of fill_matrix carries no news and is
    // dropped.
    fill_matrix(positions, data->data(), [] { return false; });
    return DistanceMatrix{std::move(*data), n, n};
}

std::expected<void, MatrixError> distance_matrix_into(std::span<const Position> positions,
                                                      std::span<double> out) noexcept {
    const std::size_t n = positions.size();
    const auto cells = product(n, n);
    if (!cells) return matrix_fail(MatrixKind::DimensionsOverflow);
    // The length is compared before anything is written, so a refused call leaves out untouched.
    if (*cells != out.size()) return matrix_fail(MatrixKind::WrongOutputLength);
    fill_matrix(positions, out.data(), [] { return false; });
    return {};
}

std::expected<void, MatrixError> distance_rows_into(std::span<const Position> positions, std::size_t start,
                                                    std::size_t end, std::span<double> out) noexcept {
    // The element type of out selects the double or the float version of rows_into.
    return rows_into(positions, start, end, out);
}

std::expected<void, MatrixError> distance_rows_f32_into(std::span<const Position> positions, std::size_t start,
                                                        std::size_t end, std::span<float> out) noexcept {
    return rows_into(positions, start, end, out);
}

std::expected<DistanceMatrix, MatrixError> distance_matrix_with_context(std::span<const Position> positions,
                                                                        const core::ExecutionContext& context) {
    const std::size_t n = positions.size();
    // The reservation stays in a local until the function returns, so it spans the allocation and
    // the fill, including the serial path through distance_matrix.
    const auto reservation = detail::reserve_output(context, full_bytes(n, 8, (std::uint64_t{1} << 61) - 1));
    if (!reservation) return std::unexpected(reservation.error());
    // The only cancellation check on the serial path, since distance_matrix takes no context.
    if (context.is_cancelled()) return matrix_fail(MatrixKind::OperationCancelled);
    if (context.workers() == 1 || n < kSerialBelow) return distance_matrix(positions);

    // Multiplied without a check because full_bytes has already bounded n * n; the reservation
    // step has to stay ahead of this line.
    auto data = detail::allocate_values<double>(n * n);
    if (!data) return std::unexpected(data.error());
    double* out = data->data();
    // Working space charged per block, also quoted in the memory error: 1000 atoms give 32 * 8 *
    // 1000 = 256000 bytes.
    const std::uint64_t block_bytes = std::uint64_t{kBlockRows} * 8 * n;
    auto loop = core::try_for_each_block_in(
        context, n, kBlockRows, block_bytes,
        [&](std::size_t begin, std::size_t end) -> std::expected<Done, NoBlockError> {
            // Each block writes its own entries in place (its rows from its first
            // column on, and their mirror images in later rows), which no other
            // block writes; the values are those the serial form computes.
            detail::fill_symmetric_block(positions.data(), n, begin, end, out, [] { return false; });
            return Done{};
        },
        [](Done) {});
    // On failure the partly written buffer is released with data, and only the error leaves the
    // function.
    if (!loop) return std::unexpected(loop_error(loop.error(), block_bytes));
    return DistanceMatrix{std::move(*data), n, n};
}

std::expected<core::Buffer<float>, MatrixError> distance_matrix_f32_with_context(
    std::span<const Position> positions, const core::ExecutionContext& context) {
    const std::size_t n = positions.size();
    const auto reservation = detail::reserve_output(context, full_bytes(n, 4, (std::uint64_t{1} << 62) - 1));
    if (!reservation) return std::unexpected(reservation.error());
    auto data = detail::allocate_values<float>(n * n);
    if (!data) return std::unexpected(data.error());
    // Runs on the calling thread at every size, but passes a live stop callback, so cancellation
    // can end it midway, unlike the serial double form.
    if (!fill_matrix(positions, data->data(), [&] { return context.is_cancelled(); })) {
        return matrix_fail(MatrixKind::OperationCancelled);
    }
    return data;
}

namespace {

// Shared body for both widths of the condensed form, which stores each pair once and leaves out
// the diagonal: 4 atoms give 6 values. Serial and parallel runs fill the same layout.
template <class T>
std::expected<core::Buffer<T>, MatrixError> condensed(std::span<const Position> positions,
                                                      const core::ExecutionContext& context, std::uint64_t pair_limit) {
    const std::size_t n = positions.size();
    const auto reservation = detail::reserve_output(context, condensed_bytes(n, sizeof(T), pair_limit));
    if (!reservation) return std::unexpected(reservation.error());
    // With no atoms, n - 1 would wrap around, so the size is set to 0 explicitly. One atom also
    // gives an empty buffer.
    auto data = detail::allocate_values<T>(n == 0 ? 0 : n * (n - 1) / 2);
    if (!data) return std::unexpected(data.error());
    // Cancellation is read before each row even when there is nothing to
    // compute (n = 1).
    if (n > 0 && context.is_cancelled()) return matrix_fail(MatrixKind::OperationCancelled);
    // The parallel blocks share this callback by reference, so it must outlive the loop and hold
    // no state of its own.
    auto stop = [&] { return context.is_cancelled(); };
    if (context.workers() == 1 || n < kSerialBelow) {
        if (!detail::fill_condensed(positions.data(), n, data->data(), stop))
            return matrix_fail(MatrixKind::OperationCancelled);
        return data;
    }
    // Row blocks write disjoint stretches of the triangle; each block's
    // working space is charged as for the full matrix.
    T* out = data->data();
    const std::uint64_t block_bytes = std::uint64_t{kBlockRows} * sizeof(T) * n;
    // The last atom has no later partner and so no row of its own, hence n - 1 rows. The
    // subtraction cannot wrap, as small n has already returned above.
    auto loop = core::try_for_each_block_in(
        context, n - 1, kBlockRows, block_bytes,
        [&](std::size_t begin, std::size_t end) -> std::expected<Done, NoBlockError> {
            if (!detail::fill_condensed_rows(positions.data(), n, begin, end, out, stop)) {
                // Travels through the loop as a block failure, which loop_error reports as
                // OperationCancelled.
                return std::unexpected(NoBlockError{});
            }
            return Done{};
        },
        [](Done) {});
    if (!loop) return std::unexpected(loop_error(loop.error(), block_bytes));
    return data;
}

}  // namespace

std::expected<core::Buffer<double>, MatrixError> condensed_distances_with_context(
    std::span<const Position> positions, const core::ExecutionContext& context) {
    // The limit bounds n * (n - 1), twice the pair count, so at most 2^61 - 1 pairs of 8 bytes
    // remain and the byte count fits in 64 bits.
    return condensed<double>(positions, context, (std::uint64_t{1} << 62) - 1);
}

std::expected<core::Buffer<float>, MatrixError> condensed_distances_f32_with_context(
    std::span<const Position> positions, const core::ExecutionContext& context) {
    // Half the width allows twice the limit: at most 2^62 - 1 pairs of 4 bytes.
    return condensed<float>(positions, context, (std::uint64_t{1} << 63) - 1);
}

}  // namespace korvalin::geom
