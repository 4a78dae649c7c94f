/*
 * Turns a list of named, typed vectors into an Arrow table of at most one batch.
 * ColumnTable::create checks the list, derives the schema from it and moves it behind a shared
 * pointer; batch() later wraps each stored vector in an array without copying. Schema and arrays
 * both take their Arrow type from type_of, which keeps them in agreement.
 */
#include "interop/columnar/columns.hpp"

#include <string_view>
#include <unordered_set>

#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {
namespace {

// An alternative added to Column needs a branch of its own here, since a type that is not listed
// ends in the last branch and is labelled float64.
template <class T>
constexpr arrow::DataType type_of() noexcept {
    if constexpr (std::is_same_v<T, std::uint8_t>) return arrow::DataType::uint8();
    else if constexpr (std::is_same_v<T, std::uint32_t>) return arrow::DataType::uint32();
    else if constexpr (std::is_same_v<T, std::int32_t>) return arrow::DataType::int32();
    else if constexpr (std::is_same_v<T, std::int64_t>) return arrow::DataType::int64();
    else if constexpr (std::is_same_v<T, float>) return arrow::DataType::float32();
    else return arrow::DataType::float64();
}

}  // namespace

std::size_t column_length(const Column& column) noexcept {
    return std::visit([](const auto& values) { return values.size(); }, column);
}

arrow::DataType column_type(const Column& column) noexcept {
    // The lambda's parameter is a const reference, and decay_t strips that so that value_type can
    // be named.
    return std::visit([](const auto& values) { return type_of<typename std::decay_t<decltype(values)>::value_type>(); },
                      column);
}

std::string ColumnTableError::message() const {
    switch (kind_) {
        case Kind::DuplicateColumn: return "duplicate column name: " + column_;
        case Kind::LengthMismatch:
            return "column " + column_ + " has " + std::to_string(found_) + " values, expected " +
                   std::to_string(expected_);
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return {};
}

core::Diagnostic ColumnTableError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5102)).with_message(message());
}

std::expected<ColumnTable, ColumnTableError> ColumnTable::create(NamedColumns columns) {
    // The first column sets the length for the others. An empty list is accepted and gives a table
    // with no fields and no rows.
    std::size_t expected = columns.empty() ? 0 : column_length(columns.front().second);
    // The set holds views of the names inside `columns`, so the list must stay unchanged while the
    // loop runs.
    std::unordered_set<std::string_view> seen;
    seen.reserve(columns.size());
    for (const auto& [name, column] : columns) {
        // The name is tested before the length: with a (4 values), b (4) and a second a (3), the
        // error is the duplicate name, not the mismatch.
        if (!seen.insert(name).second) return std::unexpected(ColumnTableError::duplicate_column(name));
        std::size_t length = column_length(column);
        if (length != expected) return std::unexpected(ColumnTableError::length_mismatch(name, expected, length));
    }
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields.reserve(columns.size());
    for (const auto& [name, column] : columns) {
        schema->fields.push_back(field(name, column_type(column), false, std::nullopt, ExportCost::Copy));
    }
    // The list is moved only now because the schema above was read from it.
    return ColumnTable(std::make_shared<const NamedColumns>(std::move(columns)), std::move(schema), expected);
}

std::expected<arrow::RecordBatch, arrow::ArrowError> ColumnTable::batch(std::size_t k) const {
    // A table without rows refuses even index 0, in line with a batch_count() of 0.
    if (k != 0 || row_count_ == 0) {
        return std::unexpected(arrow::ArrowError::invalid_argument("column table batch index is out of bounds"));
    }
    std::vector<arrow::Array> arrays;
    arrays.reserve(columns_->size());
    for (const auto& [name, column] : *columns_) {
        // The table's vectors are immutable: the arrays view them and keep
        // the column list alive, so the values are copied only once, when
        // the table is made.
        auto array = std::visit(
            [&](const auto& values) {
                using T = typename std::decay_t<decltype(values)>::value_type;
                // This shared_ptr points at one vector but shares ownership of the whole column
                // list, so an array stays valid after the table itself is gone.
                std::shared_ptr<const void> owner(columns_, &values);
                // The buffer is sized in bytes and the array in values: three doubles give 24 and
                // 3.
                return arrow::Array::primitive(
                    type_of<T>(), arrow::Buffer::view(values.data(), values.size() * sizeof(T), std::move(owner)),
                    static_cast<std::int64_t>(values.size()));
            },
            column);
        if (!array) return std::unexpected(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }
    return arrow::RecordBatch::make(schema_, std::move(arrays));
}

ArrowArrayStream ColumnTable::arrow_stream() const { return table_stream(*this); }

}  // namespace korvalin::interop::columnar
