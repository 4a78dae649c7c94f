/*
 * Builds immutable-style Arrow columns and batches out of raw buffers or strings, refusing input
 * whose sizes, counts or keys do not fit together. Each builder checks first, then fills an
 * ArrayData with its buffers in a fixed order, validity in slot 0 and the data after it, and wraps
 * it in an Array. Slicing and dictionary encoding copy an existing ArrayData and change the copy,
 * so the source array keeps its own type, offset and length. RecordBatch then ties finished arrays
 * to a schema and slices them all by the same range.
 */
#include "interop/arrow/array.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace korvalin::interop::arrow {

namespace {

// Relies on the order of the TypeId enumerators: every id up to and including Float64 counts as
// fixed-width, so where a new enumerator is inserted decides how it is treated here.
bool is_fixed_width(DataType type) noexcept { return type.id() <= TypeId::Float64; }

}  // namespace

// Checks the null bookkeeping itself and leaves type, length and value size to the overload
// without validity. The null count is taken as given, not counted from the bits, so the caller
// must pass one that matches the bitmap.
std::expected<Array, ArrowError> Array::primitive(DataType type, Buffer values, std::int64_t length, Buffer validity,
                                                  std::int64_t null_count) {
    // Also refuses a negative length, since no count can be at least 0 and at most a negative
    // number; the unsigned cast below therefore never sees one.
    if (null_count < 0 || null_count > length) {
        return std::unexpected(ArrowError::invalid_argument("null count lies outside the array"));
    }
    if (validity.size() * 8 < static_cast<std::uint64_t>(length)) {
        return std::unexpected(ArrowError::invalid_argument("validity bitmap is shorter than the array"));
    }
    auto array = primitive(type, std::move(values), length);
    if (!array) return array;
    // The other overload leaves slot 0 empty and the null count 0; both are filled in on a copy of
    // its data, which becomes the returned array.
    auto data = std::make_shared<ArrayData>(array->data());
    data->buffers[0] = std::move(validity);
    data->null_count = null_count;
    return Array(std::move(data));
}

// Lays the texts end to end and marks their bounds with one offset more than there are texts:
// "ab", "", "c" gives offsets 0, 2, 2, 3 and bytes "abc". An empty list still yields the single
// offset 0. The result has no nulls.
std::expected<Array, ArrowError> Array::utf8(std::span<const std::string_view> texts) {
    std::vector<std::int32_t> offsets;
    offsets.reserve(texts.size() + 1);
    offsets.push_back(0);
    std::uint64_t total = 0;
    for (std::string_view text : texts) {
        total += text.size();
        // The running total is 64-bit and tested before each cast, so an offset never wraps to a
        // negative 32-bit value, and no bytes are copied until the whole size is known to fit.
        if (total > 0x7FFF'FFFFu) {
            return std::unexpected(ArrowError::invalid_argument("text array passes 2147483647 bytes"));
        }
        offsets.push_back(static_cast<std::int32_t>(total));
    }
    std::vector<char> bytes;
    bytes.reserve(total);
    for (std::string_view text : texts) bytes.insert(bytes.end(), text.begin(), text.end());
    auto data = std::make_shared<ArrayData>(
        ArrayData{DataType::utf8(), static_cast<std::int64_t>(texts.size()), 0, 0, {}, nullptr, {}});
    data->buffers.emplace_back(std::nullopt);
    data->buffers.emplace_back(Buffer::adopt(std::move(offsets)));
    data->buffers.emplace_back(Buffer::adopt(std::move(bytes)));
    return Array(std::move(data));
}

// Checks each non-null key against the dictionary, so a reader can index the values without a
// bounds test. With an empty dictionary only null keys, or no keys, pass.
std::expected<Array, ArrowError> Array::dictionary(const Array& keys, const Array& values) {
    if (!(keys.type() == DataType::int32()) || !(values.type() == DataType::utf8())) {
        return std::unexpected(ArrowError::invalid_argument("a dictionary needs Int32 keys and Utf8 values"));
    }
    const ArrayData& k = keys.data();
    const auto* validity = k.buffers[0] ? static_cast<const std::uint8_t*>(k.buffers[0]->data()) : nullptr;
    std::span<const std::int32_t> codes = keys.values<std::int32_t>();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // A null row may hold an arbitrary key, so it is skipped. The bitmap is addressed from its
        // own first bit, hence the added offset for sliced keys, while codes is indexed by row
        // alone.
        if (validity != nullptr && !bit_set(validity, k.offset + static_cast<std::int64_t>(i))) continue;
        if (codes[i] < 0 || codes[i] >= values.length()) {
            return std::unexpected(ArrowError::invalid_argument(
                "dictionary key " + std::to_string(codes[i]) + " at row " + std::to_string(i) + " is not below the " +
                std::to_string(values.length()) + " dictionary values"));
        }
    }
    // The copy keeps the keys' buffers, offset, length and null count; only the type changes and
    // the values are attached.
    auto data = std::make_shared<ArrayData>(k);
    data->type = DataType::dictionary();
    data->dictionary = values.shared_data();
    return Array(std::move(data));
}

namespace {

// Shared gate for builders with an optional bitmap; returns the error, or nullopt when all is
// consistent. The length test comes first so that the unsigned cast further down is sound. A
// bitmap with a null count of 0 is accepted.
std::optional<ArrowError> check_validity(const std::optional<Buffer>& validity, std::int64_t length,
                                         std::int64_t null_count) {
    if (length < 0) return ArrowError::invalid_argument("array length is negative");
    if (null_count < 0 || null_count > length) return ArrowError::invalid_argument("null count lies outside the array");
    if (null_count > 0 && !validity) return ArrowError::invalid_argument("an array with nulls needs a validity bitmap");
    if (validity && validity->size() * 8 < static_cast<std::uint64_t>(length)) {
        return ArrowError::invalid_argument("validity bitmap is shorter than the array");
    }
    return std::nullopt;
}

}  // namespace

std::expected<Array, ArrowError> Array::boolean(Buffer bits, std::int64_t length, std::optional<Buffer> validity,
                                                std::int64_t null_count) {
    if (auto failure = check_validity(validity, length, null_count)) return std::unexpected(std::move(*failure));
    // Values are packed one bit each: 2 bytes hold up to 16 values, so a length of 17 is refused.
    if (bits.size() * 8 < static_cast<std::uint64_t>(length)) {
        return std::unexpected(ArrowError::invalid_argument("a Boolean buffer of " + std::to_string(bits.size()) +
                                                            " bytes cannot hold " + std::to_string(length) +
                                                            " values"));
    }
    auto data = std::make_shared<ArrayData>(ArrayData{DataType::boolean(), length, 0, null_count, {}, nullptr, {}});
    data->buffers.emplace_back(std::move(validity));
    data->buffers.emplace_back(std::move(bits));
    return Array(std::move(data));
}

// The list has no value buffer of its own, only validity; the coordinates live in the child array,
// where row i takes items 3i to 3i + 2.
std::expected<Array, ArrowError> Array::fixed_size_list_f32x3(const Array& items, std::int64_t length,
                                                              std::optional<Buffer> validity, std::int64_t null_count) {
    if (auto failure = check_validity(validity, length, null_count)) return std::unexpected(std::move(*failure));
    if (!(items.type() == DataType::float32()) || items.null_count() != 0) {
        return std::unexpected(ArrowError::invalid_argument("list items must be Float32 without nulls"));
    }
    // Dividing the item count avoids the overflow that length * 3 could cause. 7 items fill 2
    // rows, and the spare item is allowed.
    if (items.length() / 3 < length) {
        return std::unexpected(ArrowError::invalid_argument(std::to_string(items.length()) + " items cannot fill " +
                                                            std::to_string(length) + " rows of three"));
    }
    auto data = std::make_shared<ArrayData>(
        ArrayData{DataType::fixed_size_list_f32x3(), length, 0, null_count, {}, nullptr, {items.shared_data()}});
    data->buffers.emplace_back(std::move(validity));
    return Array(std::move(data));
}

// Writes one 16-byte view per text: the length in bytes 0 to 3, then either the text itself or a
// prefix with a buffer index and an offset. Nulls are taken from the empty optionals and counted
// along the way.
std::expected<Array, ArrowError> Array::utf8_view(std::span<const std::optional<std::string_view>> texts) {
    const std::size_t n = texts.size();
    std::vector<std::array<std::uint8_t, 16>> views(n);
    std::vector<std::uint8_t> validity((n + 7) / 8, 0);
    std::vector<char> bytes;
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::array<std::uint8_t, 16>& view = views[i];
        // Null rows and the unused tail of short texts stay zero, so no view holds stray bytes.
        view.fill(0);
        if (!texts[i]) {
            ++nulls;
            continue;
        }
        // Bits run from the lowest upward within each byte: row 10 sets bit 2 of byte 1.
        validity[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
        std::string_view text = *texts[i];
        // Length and offset are both stored as signed 32-bit numbers. Testing the single text
        // first keeps the sum from wrapping.
        if (text.size() > 0x7FFF'FFFFu || bytes.size() + text.size() > 0x7FFF'FFFFu) {
            return std::unexpected(ArrowError::invalid_argument("string view data passes 2147483647 bytes"));
        }
        auto length = static_cast<std::int32_t>(text.size());
        std::memcpy(view.data(), &length, 4);
        // Up to 12 bytes fit inside the view and add nothing to the shared bytes.
        if (text.size() <= 12) {
            std::memcpy(view.data() + 4, text.data(), text.size());
        } else {
            // A longer text keeps its first 4 bytes in the view and goes whole into the one data
            // buffer, index 0. Texts of 20, 5 and 13 bytes give offset 0, an inline view, and
            // offset 20. The offset must be read before the insert grows the bytes.
            std::memcpy(view.data() + 4, text.data(), 4);
            std::int32_t buffer = 0;
            auto offset = static_cast<std::int32_t>(bytes.size());
            std::memcpy(view.data() + 8, &buffer, 4);
            std::memcpy(view.data() + 12, &offset, 4);
            bytes.insert(bytes.end(), text.begin(), text.end());
        }
    }
    auto data = std::make_shared<ArrayData>(
        ArrayData{DataType::utf8_view(), static_cast<std::int64_t>(n), 0, nulls, {}, nullptr, {}});
    // Without nulls the bitmap is dropped and slot 0 stays empty.
    data->buffers.emplace_back(nulls > 0 ? std::optional<Buffer>(Buffer::adopt(std::move(validity))) : std::nullopt);
    data->buffers.emplace_back(Buffer::adopt(std::move(views)));
    // The data buffer exists only if some text was too long to be inlined, so the array has two or
    // three buffers.
    if (!bytes.empty()) data->buffers.emplace_back(Buffer::adopt(std::move(bytes)));
    return Array(std::move(data));
}

std::expected<Array, ArrowError> Array::primitive(DataType type, Buffer values, std::int64_t length) {
    if (!is_fixed_width(type)) {
        return std::unexpected(ArrowError::invalid_argument(std::string(type.name()) + " is not a fixed-width type"));
    }
    if (length < 0) return std::unexpected(ArrowError::invalid_argument("array length is negative"));
    // Dividing by the width instead of multiplying the length cannot overflow; a 20-byte Float64
    // buffer holds 2 values, so a length of 3 is refused. The type test above has to precede this
    // use of the width.
    if (values.size() / type.byte_width() < static_cast<std::uint64_t>(length)) {
        return std::unexpected(ArrowError::invalid_argument("a " + std::string(type.name()) + " buffer of " +
                                                            std::to_string(values.size()) + " bytes cannot hold " +
                                                            std::to_string(length) + " values"));
    }
    auto data = std::make_shared<ArrayData>(ArrayData{type, length, 0, 0, {}, nullptr, {}});
    data->buffers.emplace_back(std::nullopt);
    data->buffers.emplace_back(std::move(values));
    return Array(std::move(data));
}

// Out-of-range requests are clamped, not refused: on 10 rows, slice(8, 5) gives 2 rows and
// slice(12, 1) gives none. The buffers are not cut; only offset and length move.
Array Array::slice(std::int64_t offset, std::int64_t length) const {
    offset = std::clamp<std::int64_t>(offset, 0, data_->length);
    // Needs the offset already clamped, so that the upper bound is not negative.
    length = std::clamp<std::int64_t>(length, 0, data_->length - offset);
    auto data = std::make_shared<ArrayData>(*data_);
    // Added, not assigned, so that a slice of a slice still counts from the start of the buffers.
    data->offset += offset;
    data->length = length;
    // -1 marks the count as unknown, because the nulls may lie outside the new range. A count of 0
    // holds for any part and is kept.
    if (data->null_count != 0) data->null_count = -1;
    return Array(std::move(data));
}

// Reads the schema at once, so it must not be null. Columns are matched to fields by position, and
// the first mismatch found is the one reported.
std::expected<RecordBatch, ArrowError> RecordBatch::make(SchemaRef schema, std::vector<Array> columns) {
    if (columns.size() != schema->fields.size()) {
        return std::unexpected(ArrowError::invalid_argument(
            "a record batch needs one column per schema field: " + std::to_string(schema->fields.size()) + " fields, " +
            std::to_string(columns.size()) + " columns"));
    }
    // The first column sets the row count for the rest; a batch without columns has 0 rows.
    std::int64_t rows = columns.empty() ? 0 : columns.front().length();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& field = schema->fields[i];
        if (!(columns[i].type() == field.type)) {
            return std::unexpected(ArrowError::invalid_argument("column " + std::to_string(i) + " (" + field.name +
                                                                ") is " + std::string(columns[i].type().name()) +
                                                                " but its field is " + std::string(field.type.name())));
        }
        if (columns[i].length() != rows) {
            return std::unexpected(ArrowError::invalid_argument("column " + std::to_string(i) + " (" + field.name +
                                                                ") has " + std::to_string(columns[i].length()) +
                                                                " rows, the batch " + std::to_string(rows)));
        }
        if (!field.nullable && columns[i].data().null_count > 0) {
            return std::unexpected(ArrowError::invalid_argument("column " + std::to_string(i) + " (" + field.name +
                                                                ") holds nulls but its field is not nullable"));
        }
    }
    return RecordBatch(std::move(schema), std::move(columns), rows);
}

// Clamps against the batch's own row count before touching the columns, so each gets the same
// range and they stay equally long. Types and column order do not change, so the result is built
// directly without going through make again.
RecordBatch RecordBatch::slice(std::int64_t offset, std::int64_t length) const {
    offset = std::clamp<std::int64_t>(offset, 0, rows_);
    length = std::clamp<std::int64_t>(length, 0, rows_ - offset);
    std::vector<Array> sliced;
    sliced.reserve(columns_.size());
    for (const Array& column : columns_) sliced.push_back(column.slice(offset, length));
    return RecordBatch(schema_, std::move(sliced), length);
}

}  // namespace korvalin::interop::arrow
