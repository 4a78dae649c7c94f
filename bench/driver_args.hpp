#pragma once
// Command-line helpers shared by the benchmark driver programs.

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace korvalin::bench {

// A positive decimal count, the whole text; false (and `out` unspecified)
// otherwise.
inline bool parse_count(const char* text, std::size_t& out) {
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size() && out > 0;
}

}  // namespace korvalin::bench
