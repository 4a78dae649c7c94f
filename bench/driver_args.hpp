#pragma once
// Command-line helpers shared by the benchmark driver programs.

#include <time.h>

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

// The CPU time of the whole process so far, in milliseconds.
inline double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace korvalin::bench
