/*
 * Builds the buffer as a reversed byte string: each value is pushed last byte first, and finish
 * turns the whole round. An offset is the size just after an object was pushed, so it stays right
 * while more is put in front. Strings, vectors and inner tables must be complete before
 * begin_table, since fields_ and table_start_ describe one open table.
 */
#include "interop/file/flatbuffer.hpp"

#include <algorithm>

namespace korvalin::interop::file {

// Pads until the current size plus the `extra` bytes still to be pushed is a multiple of `to`.
void FlatBufferBuilder::align(std::size_t to, std::size_t extra) {
    max_align_ = std::max(max_align_, to);
    while ((reversed_.size() + extra) % to != 0) reversed_.push_back('\0');
}

void FlatBufferBuilder::put(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    for (std::size_t i = n; i-- > 0;) reversed_.push_back(p[i]);
}

void FlatBufferBuilder::put_offset(Offset target) {
    align(4, 0);
    // Counted from the word's own start: with 20 bytes held and a target at 12, the word holds 20
    // + 4 - 12 = 12.
    std::uint32_t value = size() + 4 - target;
    put(&value, 4);
}

FlatBufferBuilder::Offset FlatBufferBuilder::string(std::string_view text) {
    align(4, text.size() + 1);
    reversed_.push_back('\0');
    for (std::size_t i = text.size(); i-- > 0;) reversed_.push_back(text[i]);
    auto length = static_cast<std::uint32_t>(text.size());
    put(&length, 4);
    return size();
}

FlatBufferBuilder::Offset FlatBufferBuilder::offsets(std::span<const Offset> items) {
    align(4, 4 * items.size());
    for (std::size_t i = items.size(); i-- > 0;) put_offset(items[i]);
    auto count = static_cast<std::uint32_t>(items.size());
    put(&count, 4);
    return size();
}

FlatBufferBuilder::Offset FlatBufferBuilder::structs(std::span<const std::uint8_t> bytes, std::size_t count) {
    align(8, bytes.size());
    for (std::size_t i = bytes.size(); i-- > 0;) reversed_.push_back(static_cast<char>(bytes[i]));
    align(4, 0);
    auto n = static_cast<std::uint32_t>(count);
    put(&n, 4);
    return size();
}

FlatBufferBuilder::Offset FlatBufferBuilder::scalars_i64(std::span<const std::int64_t> values) {
    align(8, values.size() * 8);
    for (std::size_t i = values.size(); i-- > 0;) put(&values[i], 8);
    align(4, 0);
    auto n = static_cast<std::uint32_t>(values.size());
    put(&n, 4);
    return size();
}

void FlatBufferBuilder::begin_table() {
    fields_.clear();
    table_start_ = size();
}

void FlatBufferBuilder::add_offset(std::uint16_t field, Offset target) {
    put_offset(target);
    fields_.emplace_back(field, size());
}

FlatBufferBuilder::Offset FlatBufferBuilder::end_table() {
    align(4, 0);
    std::int32_t placeholder = 0;
    put(&placeholder, 4);
    const std::uint32_t table = size();
    std::uint16_t slots = 0;
    for (const auto& [id, at] : fields_) slots = std::max<std::uint16_t>(slots, static_cast<std::uint16_t>(id + 1));
    std::vector<std::uint16_t> vtable(2 + slots, 0);
    vtable[0] = static_cast<std::uint16_t>(2 * vtable.size());
    vtable[1] = static_cast<std::uint16_t>(table - table_start_);
    // A slot holds the field's distance from the table's start; a field that was not added keeps
    // 0, which readers take as absent.
    for (const auto& [id, at] : fields_) vtable[2 + id] = static_cast<std::uint16_t>(table - at);
    align(2, 0);
    for (std::size_t i = vtable.size(); i-- > 0;) put(&vtable[i], 2);
    const std::uint32_t vt = size();
    // The table's first word: the distance back to its vtable.
    auto soffset = static_cast<std::int32_t>(vt - table);
    char bytes[4];
    std::memcpy(bytes, &soffset, 4);
    // The vtable's place is known only now, so the placeholder is overwritten, last byte first
    // like the rest.
    for (std::size_t k = 0; k < 4; ++k) reversed_[table - 1 - k] = bytes[k];
    fields_.clear();
    return table;
}

std::string FlatBufferBuilder::finish(Offset root) {
    // Alignment counts from the front of the finished buffer, so its whole length, root offset
    // included, must be a multiple of the largest alignment used.
    align(max_align_, 4);
    put_offset(root);
    std::string out(reversed_.rbegin(), reversed_.rend());
    return out;
}

}  // namespace korvalin::interop::file
