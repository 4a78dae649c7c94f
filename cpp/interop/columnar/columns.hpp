// An Arrow table of arbitrary named value columns (the Arrow face of the
// Python layer's generic result tables). The table checks only what Arrow
// needs: unique names and one common length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

namespace korvalin::interop::columnar {

// The typed values of one column. The alternative's index is the column
// kind: 0 UInt8, 1 UInt32, 2 Int32, 3 Int64, 4 Float32, 5 Float64.
using Column = std::variant<std::vector<std::uint8_t>, std::vector<std::uint32_t>, std::vector<std::int32_t>,
                            std::vector<std::int64_t>, std::vector<float>, std::vector<double>>;

using NamedColumns = std::vector<std::pair<std::string, Column>>;

std::size_t column_length(const Column& column) noexcept;
arrow::DataType column_type(const Column& column) noexcept;

class ColumnTableError {
public:
    enum class Kind { DuplicateColumn, LengthMismatch };

    static ColumnTableError duplicate_column(std::string column) {
        return ColumnTableError(Kind::DuplicateColumn, std::move(column), 0, 0);
    }
    static ColumnTableError length_mismatch(std::string column, std::size_t expected, std::size_t found) {
        return ColumnTableError(Kind::LengthMismatch, std::move(column), expected, found);
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& column() const noexcept { return column_; }
    std::size_t expected() const noexcept { return expected_; }
    std::size_t found() const noexcept { return found_; }

    // "duplicate column name: a" / "column b has 3 values, expected 4".
    std::string message() const;
    // E5102 with the message above.
    core::Diagnostic to_diagnostic() const;

private:
    ColumnTableError(Kind kind, std::string column, std::size_t expected, std::size_t found)
        : kind_(kind), column_(std::move(column)), expected_(expected), found_(found) {}

    Kind kind_;
    std::string column_;
    std::size_t expected_;
    std::size_t found_;
};

// Immutable; copies share the columns and the schema. One field per column,
// in order, not nullable, labelled "copy"; no schema metadata. The whole
// table is one batch (none when it has no rows).
class ColumnTable {
public:
    // Takes the columns over. Fails at the first column (in order) whose name
    // repeats an earlier one or whose length differs from the first column's.
    static std::expected<ColumnTable, ColumnTableError> create(NamedColumns columns);

    const arrow::SchemaRef& schema() const noexcept { return schema_; }
    const NamedColumns& columns() const noexcept { return *columns_; }
    std::size_t row_count() const noexcept { return row_count_; }
    std::size_t batch_count() const noexcept { return row_count_ > 0 ? 1 : 0; }

    // All rows when k is 0 and there are rows; otherwise the invalid-argument
    // error "column table batch index is out of bounds". The arrays view the
    // table's own copies of the values (shared, kept alive by the batch).
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::size_t k) const;

    // The table's C stream; holds shares of the columns and the schema.
    ArrowArrayStream arrow_stream() const;

private:
    ColumnTable(std::shared_ptr<const NamedColumns> columns, arrow::SchemaRef schema, std::size_t rows)
        : columns_(std::move(columns)), schema_(std::move(schema)), row_count_(rows) {}

    std::shared_ptr<const NamedColumns> columns_;
    arrow::SchemaRef schema_;
    std::size_t row_count_ = 0;
};

}  // namespace korvalin::interop::columnar
