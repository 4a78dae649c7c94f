#pragma once
// Command-line helpers shared by the benchmark driver programs.

#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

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

// A file of raw little-endian values of type T; nothing when it cannot be
// read or its size is not a whole number of values.
template <class T>
std::optional<std::vector<T>> read_raw(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto bytes = static_cast<std::size_t>(in.tellg());
    if (bytes % sizeof(T) != 0) return std::nullopt;
    std::vector<T> out(bytes / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
    if (!in) return std::nullopt;
    return out;
}

// The shortest wall time of `repeat` calls of run(), in milliseconds.
template <typename Run>
double best_ms(int repeat, Run run) {
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < repeat; ++k) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace korvalin::bench
