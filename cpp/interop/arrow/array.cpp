#include "interop/arrow/array.hpp"

#include <algorithm>
#include <string>

namespace korvalin::interop::arrow {

namespace {

bool is_fixed_width(DataType type) noexcept { return type.id() <= TypeId::Float64; }

bool bit_set(const std::uint8_t* bits, std::int64_t i) noexcept { return (bits[i >> 3] >> (i & 7)) & 1; }

}  // namespace

std::expected<Array, ArrowError> Array::primitive(DataType type, Buffer values, std::int64_t length,
                                                  Buffer validity, std::int64_t null_count) {
    if (null_count < 0 || null_count > length) {
        return std::unexpected(ArrowError::invalid_argument("null count lies outside the array"));
    }
    if (validity.size() * 8 < static_cast<std::uint64_t>(length)) {
        return std::unexpected(ArrowError::invalid_argument("validity bitmap is shorter than the array"));
    }
    auto array = primitive(type, std::move(values), length);
    if (!array) return array;
    auto data = std::make_shared<ArrayData>(array->data());
    data->buffers[0] = std::move(validity);
    data->null_count = null_count;
    return Array(std::move(data));
}

std::expected<Array, ArrowError> Array::utf8(std::span<const std::string_view> texts) {
    std::vector<std::int32_t> offsets;
    offsets.reserve(texts.size() + 1);
    offsets.push_back(0);
    std::uint64_t total = 0;
    for (std::string_view text : texts) {
        total += text.size();
        if (total > 0x7FFF'FFFFu) {
            return std::unexpected(ArrowError::invalid_argument("text array passes 2147483647 bytes"));
        }
        offsets.push_back(static_cast<std::int32_t>(total));
    }
    std::vector<char> bytes;
    bytes.reserve(total);
    for (std::string_view text : texts) bytes.insert(bytes.end(), text.begin(), text.end());
    auto data = std::make_shared<ArrayData>(
        ArrayData{DataType::utf8(), static_cast<std::int64_t>(texts.size()), 0, 0, {}, nullptr});
    data->buffers.emplace_back(std::nullopt);
    data->buffers.emplace_back(Buffer::adopt(std::move(offsets)));
    data->buffers.emplace_back(Buffer::adopt(std::move(bytes)));
    return Array(std::move(data));
}

std::expected<Array, ArrowError> Array::dictionary(const Array& keys, const Array& values) {
    if (!(keys.type() == DataType::int32()) || !(values.type() == DataType::utf8())) {
        return std::unexpected(ArrowError::invalid_argument("a dictionary needs Int32 keys and Utf8 values"));
    }
    const ArrayData& k = keys.data();
    const auto* validity = k.buffers[0] ? static_cast<const std::uint8_t*>(k.buffers[0]->data()) : nullptr;
    std::span<const std::int32_t> codes = keys.values<std::int32_t>();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (validity != nullptr && !bit_set(validity, k.offset + static_cast<std::int64_t>(i))) continue;
        if (codes[i] < 0 || codes[i] >= values.length()) {
            return std::unexpected(ArrowError::invalid_argument(
                "dictionary key " + std::to_string(codes[i]) + " at row " + std::to_string(i) +
                " is not below the " + std::to_string(values.length()) + " dictionary values"));
        }
    }
    auto data = std::make_shared<ArrayData>(k);
    data->type = DataType::dictionary();
    data->dictionary = values.shared_data();
    return Array(std::move(data));
}

std::expected<Array, ArrowError> Array::primitive(DataType type, Buffer values, std::int64_t length) {
    if (!is_fixed_width(type)) {
        return std::unexpected(ArrowError::invalid_argument(std::string(type.name()) + " is not a fixed-width type"));
    }
    if (length < 0) return std::unexpected(ArrowError::invalid_argument("array length is negative"));
    if (values.size() / type.byte_width() < static_cast<std::uint64_t>(length)) {
        return std::unexpected(ArrowError::invalid_argument(
            "a " + std::string(type.name()) + " buffer of " + std::to_string(values.size()) +
            " bytes cannot hold " + std::to_string(length) + " values"));
    }
    auto data = std::make_shared<ArrayData>(ArrayData{type, length, 0, 0, {}, nullptr});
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
        if (!field.nullable && columns[i].data().null_count > 0) {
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
