/*
 * Maps each type id to its value width, its C format string and its printed name, and packs
 * metadata into the byte form that the exported schema points at. The three mappings are separate
 * switches over one enum, so a new type id needs a case in each; without one it falls through to 0
 * or an empty string. The exporter copies the results of format() and encode_metadata() into the
 * private data of each schema node.
 */
#include "interop/arrow/schema.hpp"

#include <cstring>

namespace korvalin::interop::arrow {

std::size_t DataType::byte_width() const noexcept {
    switch (id_) {
        case TypeId::UInt8:
        case TypeId::Int8: return 1;
        case TypeId::UInt16:
        case TypeId::Int16: return 2;
        case TypeId::UInt32:
        case TypeId::Int32:
        case TypeId::Float32:
        case TypeId::Dictionary: return 4;
        case TypeId::UInt64:
        case TypeId::Int64:
        case TypeId::Float64: return 8;
        case TypeId::Utf8:
        case TypeId::Boolean:
        case TypeId::FixedSizeList3F32: return 0;
        case TypeId::Utf8View: return 16;
    }
    return 0;
}

std::string_view DataType::format() const noexcept {
    switch (id_) {
        case TypeId::UInt8: return "C";
        case TypeId::UInt16: return "S";
        case TypeId::UInt32: return "I";
        case TypeId::UInt64: return "L";
        case TypeId::Int8: return "c";
        case TypeId::Int16: return "s";
        case TypeId::Int32: return "i";
        case TypeId::Int64: return "l";
        case TypeId::Float32: return "f";
        case TypeId::Float64: return "g";
        case TypeId::Utf8: return "u";
        case TypeId::Dictionary: return "i";
        case TypeId::Boolean: return "b";
        case TypeId::FixedSizeList3F32: return "+w:3";
        case TypeId::Utf8View: return "vu";
    }
    return "";
}

std::string_view DataType::name() const noexcept {
    switch (id_) {
        case TypeId::UInt8: return "UInt8";
        case TypeId::UInt16: return "UInt16";
        case TypeId::UInt32: return "UInt32";
        case TypeId::UInt64: return "UInt64";
        case TypeId::Int8: return "Int8";
        case TypeId::Int16: return "Int16";
        case TypeId::Int32: return "Int32";
        case TypeId::Int64: return "Int64";
        case TypeId::Float32: return "Float32";
        case TypeId::Float64: return "Float64";
        case TypeId::Utf8: return "Utf8";
        case TypeId::Dictionary: return "Dictionary(Int32, Utf8)";
        case TypeId::Boolean: return "Boolean";
        case TypeId::FixedSizeList3F32: return "FixedSizeList(3, Float32)";
        case TypeId::Utf8View: return "Utf8View";
    }
    return "";
}

// Searches in insertion order, so the first of duplicate keys wins. The pointer refers into this
// field's metadata and is valid only while that stays unchanged.
const std::string* Field::metadata_value(std::string_view key) const noexcept {
    for (const auto& [k, v] : metadata) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

// Copies the object's bytes as they lie in memory, which gives the native byte order the encoding
// asks for.
void put_int32(std::string& out, std::int32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

}  // namespace

// The single pair "k" = "v1" gives 15 bytes: 4 for the count, 4 + 1 for the key, 4 + 2 for the
// value. The lengths are explicit and nothing is terminated, so zero bytes within a key or value
// survive.
std::string encode_metadata(const Metadata& metadata) {
    std::string out;
    if (metadata.empty()) return out;
    put_int32(out, static_cast<std::int32_t>(metadata.size()));
    for (const auto& [key, value] : metadata) {
        put_int32(out, static_cast<std::int32_t>(key.size()));
        out += key;
        put_int32(out, static_cast<std::int32_t>(value.size()));
        out += value;
    }
    return out;
}

}  // namespace korvalin::interop::arrow
