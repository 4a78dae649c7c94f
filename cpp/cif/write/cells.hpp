#pragma once
// Small text pieces shared by the canonical writers.

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace korvalin::cif::write {

// A signed integer in decimal.
inline void append_int(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "loop_" and one tag per line: the category prefix ("_entity.") and each item.
inline void append_loop_header(std::string& out, std::string_view category, std::span<const std::string_view> items) {
    out += "loop_\n";
    for (std::string_view item : items) {
        out += category;
        out += item;
        out += '\n';
    }
}
inline void append_loop_header(std::string& out, std::string_view category,
                               std::initializer_list<std::string_view> items) {
    append_loop_header(out, category, std::span<const std::string_view>(items.begin(), items.size()));
}

}  // namespace korvalin::cif::write
