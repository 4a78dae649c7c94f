// Arrow data types, fields and schemas: the small subset of the Arrow type
// system that korvalin's tables export (fixed-width numeric columns, UTF-8
// text, text dictionaries with 32-bit signed keys, booleans, positions as
// fixed-size lists of three 32-bit floats, and string views).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::interop::arrow {

enum class TypeId : std::uint8_t {
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Int8,
    Int16,
    Int32,
    Int64,
    Float32,
    Float64,
    Utf8,               // 32-bit offsets
    Dictionary,         // Int32 keys into Utf8 values
    Boolean,            // one bit per value
    FixedSizeList3F32,  // three Float32 values per row, item field "item" not nullable
    Utf8View,           // 16-byte views: short texts inline, longer ones in data buffers
};

class DataType {
public:
    constexpr explicit DataType(TypeId id) noexcept : id_(id) {}

    static constexpr DataType uint8() noexcept { return DataType(TypeId::UInt8); }
    static constexpr DataType uint16() noexcept { return DataType(TypeId::UInt16); }
    static constexpr DataType uint32() noexcept { return DataType(TypeId::UInt32); }
    static constexpr DataType uint64() noexcept { return DataType(TypeId::UInt64); }
    static constexpr DataType int8() noexcept { return DataType(TypeId::Int8); }
    static constexpr DataType int16() noexcept { return DataType(TypeId::Int16); }
    static constexpr DataType int32() noexcept { return DataType(TypeId::Int32); }
    static constexpr DataType int64() noexcept { return DataType(TypeId::Int64); }
    static constexpr DataType float32() noexcept { return DataType(TypeId::Float32); }
    static constexpr DataType float64() noexcept { return DataType(TypeId::Float64); }
    static constexpr DataType utf8() noexcept { return DataType(TypeId::Utf8); }
    static constexpr DataType dictionary() noexcept { return DataType(TypeId::Dictionary); }
    static constexpr DataType boolean() noexcept { return DataType(TypeId::Boolean); }
    static constexpr DataType fixed_size_list_f32x3() noexcept { return DataType(TypeId::FixedSizeList3F32); }
    static constexpr DataType utf8_view() noexcept { return DataType(TypeId::Utf8View); }

    constexpr TypeId id() const noexcept { return id_; }
    // Bytes per value (per key for a dictionary, per view for a string view;
    // 0 for text, booleans and lists).
    std::size_t byte_width() const noexcept;
    // The format string of the C data interface ("C", "I", "g", "u", "b",
    // "+w:3", "vu"; the key format "i" for a dictionary, whose values are
    // described apart, as is a list's item).
    std::string_view format() const noexcept;
    // The type's name ("UInt8", "Float64", "Utf8", "Dictionary(Int32, Utf8)",
    // "Boolean", "FixedSizeList(3, Float32)", "Utf8View").
    std::string_view name() const noexcept;

    friend constexpr bool operator==(DataType a, DataType b) noexcept { return a.id_ == b.id_; }

private:
    TypeId id_;
};

// Key/value metadata in insertion order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct Field {
    std::string name;
    DataType type;
    bool nullable = false;
    Metadata metadata;

    // The value stored under `key`, or nullptr.
    const std::string* metadata_value(std::string_view key) const noexcept;
};

struct Schema {
    std::vector<Field> fields;
    Metadata metadata;
};

using SchemaRef = std::shared_ptr<const Schema>;

// The C data interface's metadata encoding: an int32 pair count, then for
// each pair an int32 length and the bytes of key and value (native byte
// order). Empty for an empty map (exported as no metadata).
std::string encode_metadata(const Metadata& metadata);

}  // namespace korvalin::interop::arrow
