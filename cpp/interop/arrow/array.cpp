#include "interop/arrow/array.hpp"

#include <algorithm>
#include <string>

namespace korvalin::interop::arrow {

std::expected<Array, ArrowError> Array::primitive(DataType type, Buffer values, std::int64_t length) {
    if (length < 0) return std::unexpected(ArrowError::invalid_argument("array length is negative"));
    if (values.size() / type.byte_width() < static_cast<std::uint64_t>(length)) {
        return std::unexpected(ArrowError::invalid_argument(
            "a " + std::string(type.name()) + " buffer of " + std::to_string(values.size()) +
            " bytes cannot hold " + std::to_string(length) + " values"));
    }
    auto data = std::make_shared<ArrayData>(ArrayData{type, length, 0, 0, {}});
    data->buffers.emplace_back(std::nullopt);
    data->buffers.emplace_back(std::move(values));
    return Array(std::move(data));
}

Array Array::slice(std::int64_t offset, std::int64_t length) const {
    offset = std::clamp<std::int64_t>(offset, 0, data_->length);
    length = std::clamp<std::int64_t>(length, 0, data_->length - offset);
    auto data = std::make_shared<ArrayData>(*data_);
    data->offset += offset;
    data->length = length;
    if (data->null_count != 0) data->null_count = -1;
    return Array(std::move(data));
}

std::expected<RecordBatch, ArrowError> RecordBatch::make(SchemaRef schema, std::vector<Array> columns) {
    if (columns.size() != schema->fields.size()) {
        return std::unexpected(ArrowError::invalid_argument(
            "a record batch needs one column per schema field: " + std::to_string(schema->fields.size()) +
            " fields, " + std::to_string(columns.size()) + " columns"));
    }
    std::int64_t rows = columns.empty() ? 0 : columns.front().length();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& field = schema->fields[i];
        if (!(columns[i].type() == field.type)) {
            return std::unexpected(ArrowError::invalid_argument(
                "column " + std::to_string(i) + " (" + field.name + ") is " + std::string(columns[i].type().name()) +
                " but its field is " + std::string(field.type.name())));
        }
        if (columns[i].length() != rows) {
            return std::unexpected(ArrowError::invalid_argument(
                "column " + std::to_string(i) + " (" + field.name + ") has " + std::to_string(columns[i].length()) +
                " rows, the batch " + std::to_string(rows)));
        }
        if (!field.nullable && columns[i].data().null_count != 0) {
            return std::unexpected(ArrowError::invalid_argument("column " + std::to_string(i) + " (" + field.name +
                                                                ") holds nulls but its field is not nullable"));
        }
    }
    return RecordBatch(std::move(schema), std::move(columns), rows);
}

RecordBatch RecordBatch::slice(std::int64_t offset, std::int64_t length) const {
    offset = std::clamp<std::int64_t>(offset, 0, rows_);
    length = std::clamp<std::int64_t>(length, 0, rows_ - offset);
    std::vector<Array> sliced;
    sliced.reserve(columns_.size());
    for (const Array& column : columns_) sliced.push_back(column.slice(offset, length));
    return RecordBatch(schema_, std::move(sliced), length);
}

}  // namespace korvalin::interop::arrow
