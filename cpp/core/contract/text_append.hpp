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

// The value as exactly 16 lower-case hexadecimal digits, zero-padded.
inline void append_hex16(std::string& out, std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace korvalin::core::contract::detail
