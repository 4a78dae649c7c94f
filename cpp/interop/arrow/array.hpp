// Arrow arrays and record batches: immutable values over shared buffers.
// Copying an array or a batch copies handles, never values; a slice is a
// new offset and length over the same buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

namespace korvalin::interop::arrow {

// A contiguous byte range kept alive by its owner (shared ownership). A
// buffer made from a vector owns the vector; a view shares someone else's
// memory and keeps it alive through `owner`.
class Buffer {
public:
    // Takes the vector over (no copy).
    template <class T>
    static Buffer adopt(std::vector<T> values) {
        auto storage = std::make_shared<const std::vector<T>>(std::move(values));
        const void* data = storage->data();
        std::size_t size = storage->size() * sizeof(T);
        return Buffer(data, size, std::move(storage));
    }

    // A new buffer holding a copy of `values`.
    template <class T>
    static Buffer copy_of(std::span<const T> values) {
        return adopt(std::vector<T>(values.begin(), values.end()));
    }

    // `size` bytes at `data`, valid while `owner` lives.
    static Buffer view(const void* data, std::size_t size, std::shared_ptr<const void> owner) {
        return Buffer(data, size, std::move(owner));
    }

    const void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

private:
    Buffer(const void* data, std::size_t size, std::shared_ptr<const void> owner)
        : data_(data), size_(size), owner_(std::move(owner)) {}

    const void* data_;
    std::size_t size_;
    std::shared_ptr<const void> owner_;
};

// The physical layout of one array. `buffers` follows the C data interface
// order (validity bitmap first; absent = no nulls).
struct ArrayData {
    DataType type;
    std::int64_t length = 0;
    std::int64_t offset = 0;
    std::int64_t null_count = 0;  // -1: not computed
    std::vector<std::optional<Buffer>> buffers;
    // The values of a dictionary array (its own buffers are the keys').
    std::shared_ptr<const ArrayData> dictionary;
    // The item array of a list (three items per row of a FixedSizeList3F32).
    std::vector<std::shared_ptr<const ArrayData>> children;
};

// Bit i of a bitmap, least significant bit first.
inline bool bit_set(const std::uint8_t* bits, std::int64_t i) noexcept { return ((bits[i >> 3] >> (i & 7)) & 1) != 0; }

// The bytes of a buffer, or null where the buffer is absent.
inline const std::uint8_t* buffer_bytes(const std::optional<Buffer>& buffer) noexcept {
    return buffer ? static_cast<const std::uint8_t*>(buffer->data()) : nullptr;
}

class Array {
public:
    // A fixed-width array without nulls over `values` (at least `length`
    // values of `type`).
    static std::expected<Array, ArrowError> primitive(DataType type, Buffer values, std::int64_t length);
    // Same with a validity bitmap (bit i set = value i present, least
    // significant bit first) holding `null_count` cleared bits.
    static std::expected<Array, ArrowError> primitive(DataType type, Buffer values, std::int64_t length,
                                                      Buffer validity, std::int64_t null_count);

    // A UTF-8 text array without nulls (32-bit offsets). Fails when the text
    // passes 2^31 - 1 bytes.
    static std::expected<Array, ArrowError> utf8(std::span<const std::string_view> texts);

    // A dictionary array: Int32 `keys` (nulls allowed) into Utf8 `values`,
    // shared. Fails unless every present key lies in 0 .. values.length() - 1.
    static std::expected<Array, ArrowError> dictionary(const Array& keys, const Array& values);

    // A boolean array of `length` bits (least significant bit first), with
    // an optional validity bitmap holding `null_count` cleared bits.
    static std::expected<Array, ArrowError> boolean(Buffer bits, std::int64_t length, std::optional<Buffer> validity,
                                                    std::int64_t null_count);

    // Rows of three Float32 items each: `items` holds at least 3 * length
    // values. An optional validity bitmap marks the rows present.
    static std::expected<Array, ArrowError> fixed_size_list_f32x3(const Array& items, std::int64_t length,
                                                                  std::optional<Buffer> validity,
                                                                  std::int64_t null_count);

    // A string-view array: one 16-byte view per row, texts of up to 12 bytes
    // inline, longer ones in one data buffer; a row without text is null.
    static std::expected<Array, ArrowError> utf8_view(std::span<const std::optional<std::string_view>> texts);

    static Array from_data(std::shared_ptr<const ArrayData> data) { return Array(std::move(data)); }

    // An array without nulls taking the vector over; the element type must
    // match `type`.
    template <class T>
    static Array adopt(DataType type, std::vector<T> values) {
        auto length = static_cast<std::int64_t>(values.size());
        return *primitive(type, Buffer::adopt(std::move(values)), length);
    }

    // Same with a copy of `values`; the element type must match `type`.
    template <class T>
    static Array copy_of(DataType type, std::span<const T> values) {
        return *primitive(type, Buffer::copy_of(values), static_cast<std::int64_t>(values.size()));
    }

    const DataType& type() const noexcept { return data_->type; }
    std::int64_t length() const noexcept { return data_->length; }
    std::int64_t offset() const noexcept { return data_->offset; }
    const ArrayData& data() const noexcept { return *data_; }
    const std::shared_ptr<const ArrayData>& shared_data() const noexcept { return data_; }
    std::int64_t null_count() const noexcept { return data_->null_count; }

    // A view of `length` values from `offset` (both within this array); no
    // values are copied.
    Array slice(std::int64_t offset, std::int64_t length) const;

    // The values of a fixed-width array, from its offset.
    template <class T>
    std::span<const T> values() const {
        const auto* base = static_cast<const T*>(data_->buffers[1]->data());
        return {base + data_->offset, static_cast<std::size_t>(data_->length)};
    }

private:
    explicit Array(std::shared_ptr<const ArrayData> data) : data_(std::move(data)) {}
    std::shared_ptr<const ArrayData> data_;
};

class RecordBatch {
public:
    // Checks that there is one column per field, each of the field's type,
    // all of one length.
    static std::expected<RecordBatch, ArrowError> make(SchemaRef schema, std::vector<Array> columns);

    const SchemaRef& schema() const noexcept { return schema_; }
    const std::vector<Array>& columns() const noexcept { return columns_; }
    const Array& column(std::size_t i) const { return columns_.at(i); }
    std::int64_t num_rows() const noexcept { return rows_; }

    // A view of `length` rows from `offset` (clamped to the batch); no
    // values are copied.
    RecordBatch slice(std::int64_t offset, std::int64_t length) const;

private:
    RecordBatch(SchemaRef schema, std::vector<Array> columns, std::int64_t rows)
        : schema_(std::move(schema)), columns_(std::move(columns)), rows_(rows) {}

    SchemaRef schema_;
    std::vector<Array> columns_;
    std::int64_t rows_ = 0;
};

}  // namespace korvalin::interop::arrow
