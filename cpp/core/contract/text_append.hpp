#pragma once
// Small text appenders shared by the contract sources.

#include <charconv>
#include <cstdint>
#include <string>

namespace korvalin::core::contract::detail {

// The value in decimal.
inline void append_decimal(std::string& out, std::uint64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// The low `digits` hexadecimal digits of the value, lower case, zero-padded.
inline void append_hex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The value as exactly 16 lower-case hexadecimal digits, zero-padded.
inline void append_hex16(std::string& out, std::uint64_t value) { append_hex(out, value, 16); }

}  // namespace korvalin::core::contract::detail
