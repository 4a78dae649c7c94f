/*
 * Checks the table that turns named columns into one Arrow batch: how creation refuses bad
 * columns, what schema and batches it yields, and how long its values live. Columns go in through
 * ColumnTable::create and are read back directly, through batch, or through the C stream. Batches
 * view the table's values without copying them, so the last test follows ownership from table to
 * stream to batch.
 */
#include "interop/columnar/columns.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/arrow/c_export.hpp"

namespace korvalin::interop::columnar {
namespace {

Column f64(std::vector<double> v) { return Column(std::move(v)); }
Column u32(std::vector<std::uint32_t> v) { return Column(std::move(v)); }

// Columns are given as name and length only, since the checks under test do not depend on the
// values.
struct ErrorCase {
    const char* label;
    std::vector<std::pair<std::string, std::size_t>> columns;  // name, length
    std::string message;
};

class ColumnTableRefusal : public ::testing::TestWithParam<ErrorCase> {};

// Columns are examined from left to right, and for each one the name is checked before the length.
// So a repeated "a" with 5 values instead of 2 is reported as a duplicate, and a short "b" is
// reported before a repeated "a" that follows it. The first column sets the expected length.
TEST_P(ColumnTableRefusal, FirstOffendingColumnDecides) {
    NamedColumns columns;
    for (const auto& [name, length] : GetParam().columns) columns.emplace_back(name, f64(std::vector<double>(length)));
    auto table = ColumnTable::create(std::move(columns));
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message(), GetParam().message);
    core::Diagnostic d = table.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(5102));
    EXPECT_EQ(d.message(), GetParam().message);
    EXPECT_EQ(d.severity, core::Severity::Invalidating);
    EXPECT_TRUE(d.context.empty());
    EXPECT_FALSE(d.span.has_value());
}

// The lambda turns each label into part of the test name, so labels must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnTableRefusal,
    ::testing::Values(ErrorCase{"duplicate", {{"a", 2}, {"a", 2}}, "duplicate column name: a"},
                      ErrorCase{"duplicate_before_length", {{"a", 2}, {"a", 5}}, "duplicate column name: a"},
                      ErrorCase{"length", {{"a", 4}, {"b", 3}}, "column b has 3 values, expected 4"},
                      ErrorCase{"length_before_later_duplicate",
                                {{"a", 4}, {"b", 3}, {"a", 4}},
                                "column b has 3 values, expected 4"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ColumnTable, ErrorFields) {
    auto e = ColumnTableError::length_mismatch("b", 4, 3);
    EXPECT_EQ(e.kind(), ColumnTableError::Kind::LengthMismatch);
    EXPECT_EQ(e.expected(), 4u);
    EXPECT_EQ(e.found(), 3u);
    EXPECT_EQ(ColumnTableError::duplicate_column("x").kind(), ColumnTableError::Kind::DuplicateColumn);
}

// The names run backwards through the alphabet, so a table that sorted its columns would fail. The
// values test the width of each type: -(2^40) does not fit 32 bits, 4,000,000,000 is above the
// Int32 maximum of 2,147,483,647, and 255 does not fit a signed byte.
TEST(ColumnTable, SchemaOfEveryKindInColumnOrder) {
    NamedColumns columns;
    columns.emplace_back("f", Column(std::vector<double>{1.25, -2}));
    columns.emplace_back("e", Column(std::vector<float>{0.5f, 1}));
    columns.emplace_back("d", Column(std::vector<std::int64_t>{-(1LL << 40), 3}));
    columns.emplace_back("c", Column(std::vector<std::int32_t>{-7, 7}));
    columns.emplace_back("b", Column(std::vector<std::uint32_t>{4'000'000'000u, 1}));
    columns.emplace_back("a", Column(std::vector<std::uint8_t>{255, 0}));
    auto table = ColumnTable::create(std::move(columns));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->row_count(), 2u);
    EXPECT_EQ(table->batch_count(), 1u);
    const auto& schema = *table->schema();
    EXPECT_TRUE(schema.metadata.empty());
    std::vector<std::string> names, types;
    for (const auto& field : schema.fields) {
        names.push_back(field.name);
        types.emplace_back(field.type.name());
        EXPECT_FALSE(field.nullable);
        EXPECT_EQ(field.metadata, (arrow::Metadata{{"korvalin:export_cost", "copy"}}));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"f", "e", "d", "c", "b", "a"}));
    EXPECT_EQ(types, (std::vector<std::string>{"Float64", "Float32", "Int64", "Int32", "UInt32", "UInt8"}));

    auto batch = table->batch(0);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->num_rows(), 2);
    EXPECT_EQ(batch->column(0).values<double>()[0], 1.25);
    EXPECT_EQ(batch->column(2).values<std::int64_t>()[0], -(1LL << 40));
    EXPECT_EQ(batch->column(4).values<std::uint32_t>()[0], 4'000'000'000u);
    EXPECT_EQ(batch->column(5).values<std::uint8_t>()[0], 255);
}

TEST(ColumnTable, NamesDifferingInCaseAreDistinct) {
    NamedColumns columns;
    columns.emplace_back("A", u32({1}));
    columns.emplace_back("a", u32({2}));
    EXPECT_TRUE(ColumnTable::create(std::move(columns)));
}

// No columns and columns without values are both valid tables, but neither has a batch. Asking for
// batch 0 is then an error, while the stream reports success and ends at once.
TEST(ColumnTable, TablesWithoutRowsHaveNoBatches) {
    auto none = ColumnTable::create({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->schema()->fields.empty());
    EXPECT_EQ(none->batch_count(), 0u);

    NamedColumns columns;
    columns.emplace_back("a", f64({}));
    columns.emplace_back("b", u32({}));
    auto empty = ColumnTable::create(std::move(columns));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->schema()->fields.size(), 2u);
    EXPECT_EQ(empty->batch_count(), 0u);
    for (const auto* table : {&*none, &*empty}) {
        auto batch = table->batch(0);
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().to_string(), "Invalid argument error: column table batch index is out of bounds");
        ArrowArrayStream stream = table->arrow_stream();
        ArrowArray out{};
        ASSERT_EQ(stream.get_next(&stream, &out), 0);
        EXPECT_EQ(out.release, nullptr);
        stream.release(&stream);
    }
}

// A table with rows has a single batch, so index 1 is already out of bounds.
TEST(ColumnTable, BatchIndexOtherThanZeroIsRefused) {
    NamedColumns columns;
    columns.emplace_back("a", f64({1, 2}));
    auto table = ColumnTable::create(std::move(columns));
    EXPECT_FALSE(table->batch(1));
}

TEST(ColumnTable, StreamOutlivesTheTableAndFreesTheColumnsOnRelease) {
    std::size_t live = arrow::live_stream_count();
    ArrowArrayStream stream{};
    std::weak_ptr<const double> values;
    {
        NamedColumns columns;
        columns.emplace_back("x", f64({3, 4, 5}));
        auto table = ColumnTable::create(std::move(columns));
        ASSERT_TRUE(table);
        stream = table->arrow_stream();
        const auto& x = std::get<std::vector<double>>(table->columns()[0].second);
        auto batch = table->batch(0);
        EXPECT_EQ(batch->column(0).values<double>().data(), x.data());  // the batch views the table's copy
        // This shared pointer takes its ownership from the buffer and its address from x. Kept as
        // a weak pointer, it does not hold the values alive, so expired() tells when the last real
        // owner has gone. The reference x itself must not be used after this scope, as it points
        // into the table.
        values = std::shared_ptr<const double>(batch->column(0).data().buffers[1]->owner(), x.data());
    }
    ArrowSchema schema{};
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    ASSERT_EQ(schema.n_children, 1);
    EXPECT_STREQ(schema.children[0]->name, "x");
    EXPECT_STREQ(schema.children[0]->format, "g");
    schema.release(&schema);

    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    ASSERT_NE(batch.release, nullptr);
    // Table and stream are released before the batch, which leaves the batch as the last owner.
    // Its release must then free the values, as the expired() check after it confirms.
    stream.release(&stream);
    EXPECT_FALSE(values.expired());  // the batch still holds the values
    EXPECT_EQ(static_cast<const double*>(batch.children[0]->buffers[1])[2], 5.0);
    batch.release(&batch);
    EXPECT_TRUE(values.expired());
    EXPECT_EQ(arrow::live_stream_count(), live);
}

}  // namespace
}  // namespace korvalin::interop::columnar
