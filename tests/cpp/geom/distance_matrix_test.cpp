/*
 * Checks that the full, float32, condensed and row-range forms of the distance matrix give the
 * same numbers, with or without a worker pool. The points come from a fixed formula and results
 * are compared with exact equality, so a change in rounding or in the order of arithmetic can fail
 * these tests. Contexts carry the worker count, memory budget and cancellation state, and the
 * tests read the budget's current and peak use to see what a call charged. The remaining tests
 * cover empty input, bad row ranges, refused budgets, cancellation and the text of each error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "geom/matrix/blocks.hpp"
#include "geom/matrix/distance.hpp"
#include "expect_diagnostic.hpp"

namespace korvalin::geom {
namespace {

using Kind = MatrixError::Kind;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// The budget is in bytes and defaults to 1 GiB. Results are dereferenced unchecked, so callers
// must pass values the builder accepts. `workers` is a request: tests that need the pool ask
// ctx.workers() what they really got.
core::ExecutionContext context_with(std::size_t workers, std::uint64_t budget = 1ull << 30) {
    return *core::ExecutionContext::builder()
                .workers(workers)
                .memory_budget(*core::MemoryBudget::create(budget))
                .scratch_bytes(0)
                .build();
}

// Needs no random source, so each run sees the same points. The third coordinate grows by about
// 0.05 per index, which keeps the points distinct.
std::vector<Position> points(std::size_t n) {
    std::vector<Position> out;
    for (std::size_t i = 0; i < n; ++i) {
        const float f = static_cast<float>(i);
        out.push_back({std::sin(f) * 10, std::cos(f * 0.3f) * 7, f * 0.05f});
    }
    return out;
}

// Widening float to double is exact, so float32 results can be compared with the same expected
// vector as the double ones.
template <class T>
std::vector<double> as_doubles(const core::Buffer<T>& values) {
    return std::vector<double>(values.begin(), values.end());
}

// The points form a 3-4-5 triangle, so the distance is exactly 5 in both float and double and
// needs no tolerance.
TEST(DistanceMatrix, TwoPointsInEveryForm) {
    const std::vector<Position> p{{0, 0, 0}, {3, 4, 0}};
    const auto ctx = context_with(2);
    const std::vector<double> full{0, 5, 5, 0};
    EXPECT_EQ(as_doubles(distance_matrix(p)->data), full);
    const auto with_context = distance_matrix_with_context(p, ctx);
    ASSERT_TRUE(with_context);
    EXPECT_EQ(as_doubles(with_context->data), full);
    EXPECT_EQ(with_context->rows, 2u);
    EXPECT_EQ(with_context->cols, 2u);
    EXPECT_EQ(as_doubles(*distance_matrix_f32_with_context(p, ctx)), full);
    EXPECT_EQ(as_doubles(*condensed_distances_with_context(p, ctx)), std::vector<double>{5});
    EXPECT_EQ(as_doubles(*condensed_distances_f32_with_context(p, ctx)), std::vector<double>{5});
    // Row ranges are half-open: 1, 2 selects row 1 alone, and each row has all n columns.
    EXPECT_EQ(as_doubles(*distance_rows_with_context(p, 1, 2, ctx)), (std::vector<double>{5, 0}));
    EXPECT_EQ(as_doubles(*distance_rows_f32_with_context(p, 0, 1, ctx)), (std::vector<double>{0, 5}));
    std::vector<double> into(4);
    ASSERT_TRUE(distance_matrix_into(p, into));
    EXPECT_EQ(into, full);
    // `with_context` still holds its data here, so a charge lasts for the call and not for the
    // life of the returned buffer.
    EXPECT_EQ(ctx.memory()->used(), 0u);
}

// Empty input is a success with an empty result, not an error. One point gives a 1 x 1 matrix
// holding 0, but no condensed entries, since there is no pair.
TEST(DistanceMatrix, SmallAndEmptySets) {
    const auto ctx = context_with(2);
    const std::vector<Position> one{{1, 2, 3}};
    EXPECT_EQ(as_doubles(distance_matrix_with_context(one, ctx)->data), std::vector<double>{0});
    EXPECT_TRUE(condensed_distances_with_context(one, ctx)->empty());
    EXPECT_TRUE(condensed_distances_f32_with_context(one, ctx)->empty());

    const auto empty = distance_matrix_with_context({}, ctx);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rows, 0u);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_TRUE(distance_matrix_f32_with_context({}, ctx)->empty());
    EXPECT_TRUE(condensed_distances_with_context({}, ctx)->empty());
    EXPECT_TRUE(distance_rows_with_context({}, 0, 0, ctx)->empty());
    EXPECT_TRUE(distance_matrix_into({}, {}));
}

TEST(DistanceMatrix, FormsAgreeAndNaNStaysInItsRowAndColumn) {
    // One column tile, and several (tiles of 256 columns, blocks of 32 rows).
    for (std::size_t n : {std::size_t{40}, std::size_t{601}}) {
        std::vector<Position> p = points(n);
        p[7][1] = kNaNf;
        // Twelve rows around the middle: 14 to 25 for n = 40 and 294 to 305 for n = 601. Starting
        // away from row 0 tests the offset into the partial output.
        const std::size_t first_row = n / 2 - 6, end_row = n / 2 + 6;
        const auto ctx = context_with(3);
        const auto full = distance_matrix_with_context(p, ctx);
        const auto f32 = distance_matrix_f32_with_context(p, ctx);
        const auto condensed = condensed_distances_with_context(p, ctx);
        const auto condensed32 = condensed_distances_f32_with_context(p, ctx);
        const auto rows = distance_rows_with_context(p, first_row, end_row, ctx);
        ASSERT_TRUE(full && f32 && condensed && condensed32 && rows);
        // Mismatches are counted and checked once per n, which avoids a message for each of up to
        // 361201 entries.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const double d = full->data[i * n + j];
                // The diagonal entry [7][7] has to be NaN too, so the diagonal cannot simply be
                // filled with zeros.
                if (std::isnan(d) != (i == 7 || j == 7)) ++wrong;
                // NaN differs from itself, so the exact comparisons below would count these
                // entries as wrong.
                if (std::isnan(d)) continue;
                const Vec3 diff = widened_difference(p[j], p[i]);
                wrong += d != std::sqrt(dot(diff, diff));
                // The float32 form has to equal the double distance rounded once at the end; doing
                // the arithmetic in float could give other last bits.
                wrong += (*f32)[i * n + j] != static_cast<float>(d);
                if (i >= first_row && i < end_row) wrong += (*rows)[(i - first_row) * n + j] != d;
                if (j > i) {
                    // Rows before i hold i * n - i * (i + 1) / 2 pairs, and j - i - 1 is the place
                    // within row i. For n = 40, i = 1, j = 2 this is 40 - 1 + 0 = 39, right after
                    // the 39 pairs of row 0.
                    const std::size_t k = i * n - i * (i + 1) / 2 + (j - i - 1);
                    wrong += (*condensed)[k] != d;
                    wrong += (*condensed32)[k] != static_cast<float>(d);
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << n;
    }
}

// The sizes sit on both sides of the threshold: 255 stays serial and 256 is the first to use the
// pool. Serial, pooled and context-free results must match bit for bit, so splitting the work may
// not change the arithmetic.
TEST(DistanceMatrix, PoolRunsFrom256PositionsWithIdenticalResults) {
    for (std::size_t n : {std::size_t{255}, std::size_t{256}, std::size_t{1000}}) {
        const std::vector<Position> p = points(n);
        const auto serial = distance_matrix_with_context(p, context_with(1));
        const auto pooled_ctx = context_with(4);
        const auto pooled = distance_matrix_with_context(p, pooled_ctx);
        ASSERT_TRUE(serial && pooled);
        EXPECT_EQ(serial->data, pooled->data) << n;
        EXPECT_EQ(serial->data, distance_matrix(p)->data) << n;
        // The row blocks of the pool charge the budget beyond the output (a
        // machine with one processor has no pool to use).
        const std::uint64_t output = 8 * n * n;
        if (n < 256 || pooled_ctx.workers() < 2) {
            EXPECT_EQ(pooled_ctx.memory()->peak_used(), output) << n;
        } else {
            // 256 * n is one block: 32 rows of n doubles. For n = 256 the output takes 524288
            // bytes and a block 65536, so the peak must exceed 589824.
            EXPECT_GT(pooled_ctx.memory()->peak_used(), output + 256 * n) << n;
        }
        EXPECT_EQ(pooled_ctx.memory()->used(), 0u);
    }
}

// The condensed forms charge more than their m pairs: the sums below include n further doubles.
// For n = 256, m is 32640 and the charge before any block is 8 * (32640 + 256) = 263168 bytes.
TEST(DistanceMatrix, CondensedFormsUseThePoolWithIdenticalResults) {
    for (std::size_t n : {std::size_t{255}, std::size_t{256}, std::size_t{1000}}) {
        const std::vector<Position> p = points(n);
        const std::uint64_t m = n * (n - 1) / 2;
        const auto pooled_ctx = context_with(4);
        const auto wide = condensed_distances_with_context(p, pooled_ctx);
        const auto narrow = condensed_distances_f32_with_context(p, pooled_ctx);
        ASSERT_TRUE(wide && narrow);
        EXPECT_EQ(*wide, *condensed_distances_with_context(p, context_with(1))) << n;
        EXPECT_EQ(*narrow, *condensed_distances_f32_with_context(p, context_with(1))) << n;
        // The upper triangle of the full matrix, row by row.
        const auto full = distance_matrix(p);
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j, ++k) ASSERT_EQ((*wide)[k], full->data[i * n + j]) << i << " " << j;
        }
        EXPECT_EQ(k, m);
        if (n >= 256 && pooled_ctx.workers() >= 2) {
            // Each block in flight charges its rows' working space.
            EXPECT_GE(pooled_ctx.memory()->peak_used(), 8 * (m + n) + 256 * n) << n;
            // Leaves 1000 bytes once the output is charged, less than any block here, so the
            // refused request is the block's 256 * n and not the output's.
            const auto no_block_room = context_with(4, 8 * (m + n) + 1000);
            EXPECT_EQ(condensed_distances_with_context(p, no_block_room).error().requested, 256 * n) << n;
        }
        EXPECT_EQ(pooled_ctx.memory()->used(), 0u);
    }
}

// Each budget is one byte short of what the call needs, which pins the exact charge. For n = 100
// the full matrix asks for 80000 bytes and sees 79999 available.
TEST(DistanceMatrix, BudgetIsCheckedBeforeAllocating) {
    const std::size_t n = 100;
    const std::vector<Position> p = points(n);
    const auto tight = context_with(2, 8 * n * n - 1);
    const auto full = distance_matrix_with_context(p, tight);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), MatrixError::memory(8 * n * n, 8 * n * n - 1));
    // The same budget suffices here, as float entries need 40000 bytes.
    EXPECT_TRUE(distance_matrix_f32_with_context(p, tight));
    const auto half = context_with(2, 4 * n * n - 1);
    EXPECT_EQ(distance_matrix_f32_with_context(p, half).error(), MatrixError::memory(4 * n * n, 4 * n * n - 1));
    const std::uint64_t m = n * (n - 1) / 2;
    EXPECT_EQ(condensed_distances_with_context(p, context_with(1, 8 * (m + n) - 1)).error().requested, 8 * (m + n));
    // The n extra entries stay 8 bytes wide even when the output is float: 4 * 4950 + 8 * 100 =
    // 20600.
    EXPECT_EQ(condensed_distances_f32_with_context(p, context_with(1, 4 * m + 8 * n - 1)).error().requested,
              4 * m + 8 * n);
    EXPECT_EQ(distance_rows_with_context(p, 0, 10, context_with(1, 8 * 10 * n - 1)).error().requested, 8 * 10 * n);
    // A refused request must leave nothing charged, or later calls on the same context would run
    // short.
    EXPECT_EQ(tight.memory()->used(), 0u);

    // The pooled path also needs room for one block of 32 rows.
    const std::size_t big = 300;
    // The output's 720000 bytes fit, but the 1000 left cannot hold a block of 256 * 300 = 76800.
    const auto no_block_room = context_with(4, 8 * big * big + 1000);
    const auto pooled = distance_matrix_with_context(points(big), no_block_room);
    if (no_block_room.workers() >= 2) {
        ASSERT_FALSE(pooled);
        EXPECT_EQ(pooled.error().kind, Kind::MemoryBudgetExceeded);
        EXPECT_EQ(pooled.error().requested, 256 * big);
    }

    testing::expect_diagnostic(
        MatrixError::memory(80000, 79999).to_diagnostic(), 7001,
        "geometry.distance_matrix requested 80000 bytes with 79999 bytes available; use dtype float32 to halve it, "
        "condensed output to halve it again, or distance_matrix_blocks to stream row blocks, or raise the memory "
        "budget: ExecutionContext(memory_budget=...), or set environment variable KORVALIN_MEMORY_BUDGET");
}

// Cancellation precedes the calls, so even a single point with one worker has to fail: the flag is
// checked regardless of size. The row-range forms ignore it and still succeed.
TEST(DistanceMatrix, CancelledContextStopsEveryFormButTheRowBlocks) {
    for (std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        for (std::size_t n : {std::size_t{1}, std::size_t{300}}) {
            const auto ctx = context_with(workers);
            ctx.cancellation().cancel();
            const std::vector<Position> p = points(n);
            const MatrixError cancelled = MatrixError::of(Kind::OperationCancelled);
            EXPECT_EQ(distance_matrix_with_context(p, ctx).error(), cancelled);
            EXPECT_EQ(distance_matrix_f32_with_context(p, ctx).error(), cancelled);
            EXPECT_EQ(condensed_distances_with_context(p, ctx).error(), cancelled);
            EXPECT_EQ(condensed_distances_f32_with_context(p, ctx).error(), cancelled);
            EXPECT_TRUE(distance_rows_with_context(p, 0, 1, ctx));
            EXPECT_TRUE(distance_rows_f32_with_context(p, 0, 1, ctx));
            EXPECT_EQ(ctx.memory()->used(), 0u);
        }
    }
    testing::expect_diagnostic(MatrixError::of(Kind::OperationCancelled).to_diagnostic(), 1904,
                               "distance matrix execution was cancelled");
}

// With 5 points, the 10 slots hold exactly two rows. Reversed ranges, ranges past the last row and
// wrong buffer sizes share one error kind.
TEST(DistanceMatrix, RowRangesAndOutputLengths) {
    const std::vector<Position> p = points(5);
    std::vector<double> out(10);
    std::vector<float> out32(10);
    EXPECT_TRUE(distance_rows_into(p, 1, 3, out));
    EXPECT_TRUE(distance_rows_f32_into(p, 3, 5, out32));
    EXPECT_TRUE(distance_rows_into(p, 2, 2, {}));
    const MatrixError wrong = MatrixError::of(Kind::WrongOutputLength);
    EXPECT_EQ(distance_rows_into(p, 3, 1, out).error(), wrong);
    // The length matches two rows, so it is the end of 6, beyond the 5 rows, that fails.
    EXPECT_EQ(distance_rows_into(p, 4, 6, out).error(), wrong);
    // The range is valid, but one row needs 5 slots and 10 are given; a longer buffer is refused
    // too.
    EXPECT_EQ(distance_rows_into(p, 0, 1, out).error(), wrong);
    EXPECT_EQ(distance_rows_f32_into(p, 3, 1, out32).error(), wrong);
    EXPECT_EQ(distance_matrix_into(p, out).error(), wrong);
    const auto ctx = context_with(1);
    EXPECT_EQ(distance_rows_with_context(p, 3, 1, ctx).error(), wrong);
    EXPECT_EQ(distance_rows_f32_with_context(p, 0, 6, ctx).error(), wrong);
    // Starting at the row count is allowed when the range is empty.
    EXPECT_TRUE(distance_rows_with_context(p, 5, 5, ctx)->empty());

    testing::expect_diagnostic(wrong.to_diagnostic(), 5102, "distance matrix output has the wrong length");
}

// The errors are built directly instead of being provoked. Two kinds share code 1903, so just the
// text tells them apart.
TEST(DistanceMatrix, OtherErrorTexts) {
    struct Case {
        Kind kind;
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {Kind::DimensionsOverflow, 1903, "distance matrix dimensions overflow usize"},
        {Kind::AllocationRefused, 1903, "distance matrix allocation was refused"},
        {Kind::WorkerPanicked, 9001, "distance matrix worker panicked"},
    };
    for (const Case& c : cases) {
        testing::expect_diagnostic(MatrixError::of(c.kind).to_diagnostic(), c.code, c.text);
    }
}

}  // namespace
}  // namespace korvalin::geom
