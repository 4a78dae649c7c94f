// The Thrift compact protocol, write side only: enough to encode Parquet's
// page headers and file metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::interop::file {

// An unsigned LEB128 varint, as the compact protocol and Parquet's
// RLE/bit-packed run headers write it.
void put_varint(std::string& out, std::uint64_t v);

class CompactWriter {
public:
    enum Type : std::uint8_t {
        kTrue = 1,
        kFalse = 2,
        kByte = 3,
        kI16 = 4,
        kI32 = 5,
        kI64 = 6,
        kBinary = 8,
        kList = 9,
        kStruct = 12
    };

    void i32(std::int16_t id, std::int32_t value) {
        field(id, kI32);
        varint(zigzag(value));
    }
    void i64(std::int16_t id, std::int64_t value) {
        field(id, kI64);
        varint(zigzag(value));
    }
    void i16(std::int16_t id, std::int16_t value) {
        field(id, kI16);
        varint(zigzag(value));
    }
    void i8(std::int16_t id, std::int8_t value) {
        field(id, kByte);
        out_.push_back(static_cast<char>(value));
    }
    void boolean(std::int16_t id, bool value) { field(id, value ? kTrue : kFalse); }
    void binary(std::int16_t id, std::string_view bytes) {
        field(id, kBinary);
        raw_binary(bytes);
    }
    // A struct field: begin, its fields, end.
    void begin_struct(std::int16_t id) {
        field(id, kStruct);
        last_.push_back(0);
    }
    void end_struct() {
        out_.push_back('\0');
        last_.pop_back();
    }
    // A list field of `size` elements of `element` type.
    void begin_list(std::int16_t id, Type element, std::size_t size);
    // List elements.
    void element_i32(std::int32_t value) { varint(zigzag(value)); }
    void element_binary(std::string_view bytes) { raw_binary(bytes); }
    void begin_element_struct() { last_.push_back(0); }
    // Ends the whole top-level struct (or an element struct).
    void end_element_struct() { end_struct(); }

    // Continues a struct begun by another writer, whose last field was `id`.
    void continue_after(std::int16_t id) { last_.back() = id; }

    std::string take() { return std::exchange(out_, std::string()); }

private:
    static std::uint64_t zigzag(std::int64_t v) {
        return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
    }
    void varint(std::uint64_t v) { put_varint(out_, v); }
    void raw_binary(std::string_view bytes);
    void field(std::int16_t id, Type type);

    std::string out_;
    std::vector<std::int16_t> last_{0};
};

}  // namespace korvalin::interop::file
