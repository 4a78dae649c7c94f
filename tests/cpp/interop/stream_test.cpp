/*
 * Checks the path from a table to a stream of record batches: a row window picks and trims
 * batches, a lazy reader builds them one at a time, and an Arrow C stream hands them to a
 * consumer. The table used here holds plain row numbers, so each value shows which source row it
 * came from. It can also fail at a chosen batch and counts how often a batch is requested. Readers
 * and streams keep their own shares of the table, and the end of data is told apart from an error.
 */
#include "interop/columnar/stream.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/columnar/extension.hpp"

namespace korvalin::interop::columnar {
namespace {

using arrow::ArrowError;
using arrow::RecordBatch;

// A windowed table of one Int64 column holding the row numbers, cut into
// batches at the given boundaries; batch `failing` (if any) fails.
struct RowsTable {
    std::shared_ptr<const std::vector<std::size_t>> bounds;  // 0 = b[0] < b[1] < ... = row count
    arrow::SchemaRef schema_ref;
    // The largest size_t matches no batch index, so by default nothing fails.
    std::size_t failing = static_cast<std::size_t>(-1);
    // The counter is shared, so batches built through a copy of the table are counted in the
    // original as well.
    std::shared_ptr<int> built = std::make_shared<int>(0);

    // The last bound is the row count, and each neighboring pair is one half-open batch. {0, 3, 7,
    // 10} gives batches of 3, 4 and 3 rows; {0} gives an empty table with no batches.
    static RowsTable make(std::vector<std::size_t> bounds) {
        auto schema = std::make_shared<arrow::Schema>();
        schema->fields.push_back(field("row", arrow::DataType::int64(), false, std::nullopt, ExportCost::Copy));
        return RowsTable{std::make_shared<const std::vector<std::size_t>>(std::move(bounds)), std::move(schema)};
    }

    arrow::SchemaRef schema() const { return schema_ref; }
    std::size_t batch_count() const { return bounds->size() - 1; }
    std::size_t row_count() const { return bounds->back(); }
    std::pair<std::size_t, std::size_t> batch_rows(std::size_t k) const { return {(*bounds)[k], (*bounds)[k + 1]}; }
    std::expected<RecordBatch, ArrowError> batch(std::size_t k) const {
        // Counted before the failure check, so a failing request counts too.
        ++*built;
        if (k == failing) return std::unexpected(ArrowError::invalid_argument("batch failed"));
        std::vector<std::int64_t> rows;
        for (std::size_t r = (*bounds)[k]; r < (*bounds)[k + 1]; ++r) rows.push_back(static_cast<std::int64_t>(r));
        return RecordBatch::make(schema_ref, {arrow::Array::copy_of<std::int64_t>(arrow::DataType::int64(), rows)});
    }
};

// Fixed-size partition of `rows` rows into batches of `size`.
RowsTable fixed(std::size_t rows, std::size_t size) {
    // For 10 rows of size 4 the bounds are 0, 4, 8, 10. The loop stops before `rows`, so 8 rows of
    // size 4 give 0, 4, 8 without an empty batch at the end. `size` must be above zero or the loop
    // does not advance.
    std::vector<std::size_t> bounds{0};
    for (std::size_t b = size; b < rows; b += size) bounds.push_back(b);
    if (rows > 0) bounds.push_back(rows);
    return RowsTable::make(std::move(bounds));
}

// The row numbers of each batch the reader yields.
template <class Source>
std::vector<std::vector<std::int64_t>> drain(LazyBatchReader<Source>& reader) {
    std::vector<std::vector<std::int64_t>> out;
    while (true) {
        auto next = reader.next();
        EXPECT_TRUE(next.has_value());
        // A successful but empty result is the normal end. An error also stops the loop, after the
        // check above has recorded it.
        if (!next || !*next) break;
        // The `template` keyword is needed because the type of the column depends on Source.
        auto values = (*next)->column(0).template values<std::int64_t>();
        out.emplace_back(values.begin(), values.end());
    }
    return out;
}

using Rows = std::vector<std::vector<std::int64_t>>;

TEST(RowWindow, BoundsOfTheWindow) {
    RowsTable table = RowsTable::make({0, 3, 7, 10});
    EXPECT_TRUE(RowWindow<RowsTable>::create(table, 0, 10));
    // Start and end may both equal the row count: that window is empty yet lies inside the table.
    EXPECT_TRUE(RowWindow<RowsTable>::create(table, 10, 10));
    // The first pair ends past the 10 rows, the second starts after its own end.
    for (auto [start, end] : {std::pair<std::size_t, std::size_t>{0, 11}, {5, 4}}) {
        auto window = RowWindow<RowsTable>::create(table, start, end);
        ASSERT_FALSE(window);
        EXPECT_EQ(window.error().to_string(), "Invalid argument error: row window lies outside the table");
    }
    auto empty_table = RowsTable::make({0});
    EXPECT_TRUE(RowWindow<RowsTable>::create(empty_table, 0, 0));
    EXPECT_FALSE(RowWindow<RowsTable>::create(empty_table, 0, 1));
}

TEST(RowWindow, WindowsCutOnlyTheirFirstAndLastBatch) {
    RowsTable table = RowsTable::make({0, 3, 7, 10, 14});
    struct Case {
        std::size_t start, end, first, count;
        Rows rows;
    };
    // For the window 2..12, batch 0 is trimmed to row 2, batches 1 and 2 stay whole, and batch 3
    // is trimmed to rows 10 and 11. An empty window has count 0; its first batch is 1 when row 5
    // lies in batch 1, and 0 for 14, which no batch holds.
    const Case cases[] = {
        {4, 6, 1, 1, {{4, 5}}},                                   // inside one batch
        {2, 12, 0, 4, {{2}, {3, 4, 5, 6}, {7, 8, 9}, {10, 11}}},  // tail, whole, whole, head
        {3, 7, 1, 1, {{3, 4, 5, 6}}},                             // exactly one batch
        {0, 14, 0, 4, {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9}, {10, 11, 12, 13}}},
        {13, 14, 3, 1, {{13}}},
        {5, 5, 1, 0, {}},  // empty window
        {14, 14, 0, 0, {}},
    };
    for (const Case& c : cases) {
        auto window = RowWindow<RowsTable>::create(table, c.start, c.end);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->first_batch, c.first) << c.start << ".." << c.end;
        EXPECT_EQ(window->batch_count, c.count) << c.start << ".." << c.end;
        LazyBatchReader<RowWindow<RowsTable>> reader(*window);
        // Both ends of the hint are equal because the number of batches is known in advance.
        EXPECT_EQ(reader.size_hint(), std::make_pair(c.count, c.count));
        EXPECT_EQ(drain(reader), c.rows) << c.start << ".." << c.end;
        EXPECT_EQ(reader.size_hint(), std::make_pair(std::size_t{0}, std::size_t{0}));
    }
}

TEST(RowWindow, FixedPartitionAcrossABatchBoundary) {
    // The batches meet at row 65,536. The window takes rows 65,530 to 65,535 from the first, which
    // is 6, and 65,536 to 65,539 from the second, which is 4.
    auto window = RowWindow<RowsTable>::create(fixed(65'545, 65'536), 65'530, 65'540);
    ASSERT_TRUE(window);
    LazyBatchReader<RowWindow<RowsTable>> reader(*window);
    Rows rows = drain(reader);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 6u);
    EXPECT_EQ(rows[1].size(), 4u);
    EXPECT_EQ(rows[0].front(), 65'530);
    EXPECT_EQ(rows[1].back(), 65'539);
}

TEST(LazyBatchReader, BuildsBatchesOnlyWhenAsked) {
    RowsTable table = RowsTable::make({0, 2, 4, 6});
    LazyBatchReader<RowsTable> reader(table);
    // Neither making the reader nor asking for its size builds a batch.
    EXPECT_EQ(*table.built, 0);
    EXPECT_EQ(reader.size_hint(), std::make_pair(std::size_t{3}, std::size_t{3}));
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(*table.built, 1);
    EXPECT_EQ(reader.schema(), table.schema_ref);  // a share, not a rebuilt schema
}

TEST(LazyBatchReader, AfterAnErrorTheStreamEnds) {
    RowsTable table = RowsTable::make({0, 2, 4, 6});
    table.failing = 1;
    LazyBatchReader<RowsTable> reader(table);
    ASSERT_TRUE(reader.next().has_value());
    auto failed = reader.next();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "batch failed");
    // Batch 2 was not tried, but the error closes the stream: nothing is left, and the next call
    // reports a plain end instead of repeating the error.
    EXPECT_EQ(reader.size_hint().first, 0u);
    auto after = reader.next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

TEST(LazyBatchReader, AdvanceByAndNth) {
    RowsTable table = RowsTable::make({0, 2, 4, 6, 8});
    LazyBatchReader<RowsTable> reader(table);
    // advance_by returns the number of steps it could not take, so 0 means that all were taken.
    EXPECT_EQ(reader.advance_by(1), 0u);
    // Batch 0 is already skipped; nth(1) skips batch 1 and returns batch 2, whose first row is 4.
    auto third = reader.nth(1);
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->column(0).values<std::int64_t>()[0], 4);
    EXPECT_EQ(reader.advance_by(3), 2u);  // one left, two not skipped

    table.failing = 1;
    LazyBatchReader<RowsTable> failing(table);
    // Batch 0 is skipped and batch 1 fails, so two of the three steps remain.
    EXPECT_EQ(failing.advance_by(3), 2u);  // the error is dropped and ends the stream
    auto end = failing.nth(0);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(TableStream, WindowStreamRefusesAWindowOutsideTheTable) {
    // The window ends at 11 in a table of 10 rows, and the refusal comes before a stream exists.
    auto bad = window_stream(fixed(10, 4), 3, 11);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "row window lies outside the table");
}

TEST(TableStream, StreamHoldsItsOwnSharesOfTheTable) {
    std::size_t live = arrow::live_stream_count();
    ArrowArrayStream stream{};
    std::weak_ptr<const std::vector<std::size_t>> bounds;
    {
        // The table dies with this scope, while the stream lives on outside it.
        RowsTable table = fixed(10, 4);
        bounds = table.bounds;
        // With bounds 0, 4, 8, 10, the window 1..9 yields rows 1 to 3, 4 to 7 and 8, hence the
        // lengths 3, 4 and 1.
        auto made = window_stream(table, 1, 9);
        ASSERT_TRUE(made);
        stream = *made;
    }
    EXPECT_FALSE(bounds.expired());
    std::vector<std::int64_t> lengths;
    while (true) {
        ArrowArray batch{};
        ASSERT_EQ(stream.get_next(&stream, &batch), 0);
        // The Arrow stream convention signals the end by a return of 0 with a released array, not
        // by an error code.
        if (batch.release == nullptr) break;
        lengths.push_back(batch.length);
        // Each batch belongs to the consumer and is released apart from the stream.
        batch.release(&batch);
    }
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{3, 4, 1}));
    // Releasing the stream drops the last share of the table, so the bounds expire and the live
    // count returns to its starting value.
    stream.release(&stream);
    EXPECT_TRUE(bounds.expired());
    EXPECT_EQ(arrow::live_stream_count(), live);
}

}  // namespace
}  // namespace korvalin::interop::columnar
