// The export frame shared by korvalin's Arrow tables: a table builds record
// batch k of its batch partition on demand; a lazy reader walks the batches
// of a whole table, or of a row window of it, and is handed to consumers as
// an Arrow C stream. A stream holds shares of its table, so it outlives the
// table value it was made from.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/c_export.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

namespace korvalin::interop::columnar {

// A table with one shared schema and a fixed partition of its rows into
// batches; batch(k) builds batch k (0 <= k < batch_count()). Copying a table
// copies handles, not data.
template <class T>
concept ArrowTableExport = std::copy_constructible<T> && requires(const T& table, std::size_t k) {
    { table.schema() } -> std::convertible_to<arrow::SchemaRef>;
    { table.batch_count() } -> std::convertible_to<std::size_t>;
    { table.batch(k) } -> std::same_as<std::expected<arrow::RecordBatch, arrow::ArrowError>>;
};

// A table whose rows can be streamed through a window: it knows its row
// count and the row range [first, end) of each batch.
template <class T>
concept WindowedTable = ArrowTableExport<T> && requires(const T& table, std::size_t k) {
    { table.row_count() } -> std::convertible_to<std::size_t>;
    { table.batch_rows(k) } -> std::same_as<std::pair<std::size_t, std::size_t>>;
};

// The rows of batch k when a table of n rows is cut into batches of 65,536
// rows: fails with "table batch index overflows" when k * 65,536 does not
// fit 64 bits and "table batch index is out of bounds" when batch k starts
// at or past row n. Rows are 32-bit: both ends are clamped to 2^32 - 1.
inline constexpr std::size_t kTableBatchRows = 65'536;
inline std::expected<std::pair<std::uint32_t, std::uint32_t>, arrow::ArrowError> fixed_batch_rows(std::uint64_t k,
                                                                                                  std::uint64_t n) {
    if (k >= (std::uint64_t{1} << 48)) {
        return std::unexpected(arrow::ArrowError::invalid_argument("table batch index overflows"));
    }
    std::uint64_t b0 = k * kTableBatchRows;
    if (b0 >= n) return std::unexpected(arrow::ArrowError::invalid_argument("table batch index is out of bounds"));
    std::uint64_t b1 = std::min<std::uint64_t>(b0 + kTableBatchRows, n);
    constexpr std::uint64_t kMax = 0xFFFF'FFFFu;
    return std::pair(static_cast<std::uint32_t>(std::min(b0, kMax)), static_cast<std::uint32_t>(std::min(b1, kMax)));
}
// The same partition as a window sees it: rows of batch k clamped to n.
inline std::pair<std::size_t, std::size_t> fixed_window_rows(std::size_t k, std::size_t n) noexcept {
    std::size_t b0 = std::min(n, k * kTableBatchRows);
    return {b0, std::min(n, b0 + kTableBatchRows)};
}
inline std::size_t fixed_batch_count(std::size_t n) noexcept { return (n + kTableBatchRows - 1) / kTableBatchRows; }

// A table restricted to rows start_row <= row < end_row.
template <WindowedTable T>
struct RowWindow {
    T table;
    std::size_t start_row = 0;
    std::size_t end_row = 0;
    std::size_t first_batch = 0;  // the first batch that overlaps the window
    std::size_t batch_count = 0;  // batches that overlap it (0 when empty)

    // Fails with "row window lies outside the table" when end < start or end
    // is past the table's last row.
    static std::expected<RowWindow, arrow::ArrowError> create(T table, std::size_t start, std::size_t end) {
        if (end < start || end > table.row_count()) {
            return std::unexpected(arrow::ArrowError::invalid_argument("row window lies outside the table"));
        }
        std::size_t batches = table.batch_count();
        auto overlaps = [&](std::size_t k) {
            auto [b0, b1] = table.batch_rows(k);
            return b0 < end && start < b1;
        };
        // Batches are in row order: skip those that end at or before start.
        std::size_t lo = 0, hi = batches;
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (table.batch_rows(mid).second <= start) lo = mid + 1;
            else hi = mid;
        }
        std::size_t first = (lo < batches && overlaps(lo)) ? lo : 0;
        std::size_t count = 0;
        if (start < end) {
            while (first + count < batches && overlaps(first + count)) ++count;
        }
        return RowWindow{std::move(table), start, end, first, count};
    }
};

namespace detail {
template <class S>
struct is_row_window : std::false_type {};
template <class T>
struct is_row_window<RowWindow<T>> : std::true_type {};
}  // namespace detail

// Builds one batch when its consumer asks for the next one. The source is a
// whole table or a RowWindow of one. Once the reader has returned an error
// (or reached the end) it returns only the end of the stream.
template <class Source>
class LazyBatchReader final : public arrow::RecordBatchReader {
public:
    explicit LazyBatchReader(Source source) : source_(std::move(source)) {
        if constexpr (detail::is_row_window<Source>::value) {
            batch_end_ = source_.batch_count;
        } else {
            batch_end_ = source_.batch_count();
        }
    }

    arrow::SchemaRef schema() const override {
        if constexpr (detail::is_row_window<Source>::value) {
            return source_.table.schema();
        } else {
            return source_.schema();
        }
    }

    std::expected<std::optional<arrow::RecordBatch>, arrow::ArrowError> next() override {
        if (next_batch_ >= batch_end_) return std::optional<arrow::RecordBatch>();
        std::size_t cursor = next_batch_++;
        auto batch = build(cursor);
        if (!batch) {
            next_batch_ = batch_end_;
            return std::unexpected(std::move(batch.error()));
        }
        return std::optional<arrow::RecordBatch>(std::move(*batch));
    }

    // (remaining, remaining): both bounds are exact.
    std::pair<std::size_t, std::size_t> size_hint() const noexcept {
        std::size_t remaining = next_batch_ < batch_end_ ? batch_end_ - next_batch_ : 0;
        return {remaining, remaining};
    }

    // Builds and drops n batches; 0 when all n were skipped, else how many
    // were not (an error met on the way is dropped and ends the stream).
    std::size_t advance_by(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            auto batch = next();
            if (!batch || !*batch) return n - i;
        }
        return 0;
    }

    // The batch after skipping n.
    std::expected<std::optional<arrow::RecordBatch>, arrow::ArrowError> nth(std::size_t n) {
        if (advance_by(n) != 0) return std::optional<arrow::RecordBatch>();
        return next();
    }

private:
    std::expected<arrow::RecordBatch, arrow::ArrowError> build(std::size_t cursor) const {
        if constexpr (detail::is_row_window<Source>::value) {
            std::size_t k = source_.first_batch + cursor;
            auto [b0, b1] = source_.table.batch_rows(k);
            auto batch = source_.table.batch(k);
            if (!batch) return batch;
            std::size_t from = std::max(b0, source_.start_row);
            std::size_t to = std::min(source_.end_row, b1);
            return batch->slice(static_cast<std::int64_t>(from - b0), static_cast<std::int64_t>(to - from));
        } else {
            return source_.batch(cursor);
        }
    }

    Source source_;
    std::size_t next_batch_ = 0;
    std::size_t batch_end_ = 0;
};

// The C stream of a whole table. Cannot fail.
template <ArrowTableExport T>
ArrowArrayStream table_stream(T table) {
    return arrow::export_stream(std::make_unique<LazyBatchReader<T>>(std::move(table)));
}

// The C stream of rows [start, end) of a table, or the window's error.
template <WindowedTable T>
std::expected<ArrowArrayStream, arrow::ArrowError> window_stream(T table, std::size_t start, std::size_t end) {
    auto window = RowWindow<T>::create(std::move(table), start, end);
    if (!window) return std::unexpected(std::move(window.error()));
    return arrow::export_stream(std::make_unique<LazyBatchReader<RowWindow<T>>>(std::move(*window)));
}

}  // namespace korvalin::interop::columnar
