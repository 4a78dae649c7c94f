/*
 * Writes fixed notation by one of two paths. fixed_point() first tries to get the rounded value as
 * a 32-bit integer, measures its text and writes it backwards; where the rounding is uncertain or
 * the value too large, std::to_chars does the work.
 */
#include "core/util/fixed_point.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace korvalin::core {

std::optional<std::uint32_t> fixed_point_digits(double magnitude, int decimals) noexcept {
    static constexpr double kPowers[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
    if (decimals < 0 || decimals > 6) return std::nullopt;
    const double scaled = magnitude * kPowers[decimals];
    // Written as a negation so that NaN is refused too. Below 10^9 the value and its round-up fit
    // 32 bits.
    if (!(scaled < 1e9)) return std::nullopt;
    // The magnitude is not negative: truncation is the floor, without a call
    // where the processor has no rounding instruction of its own.
    const auto whole = static_cast<std::uint32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    // 1.25 at one decimal scales to 12.5, a tie, and is left to the caller's fallback.
    if (std::fabs(fraction - 0.5) <= 1e-6) return std::nullopt;
    return whole + (fraction > 0.5 ? 1u : 0u);
}

std::size_t fixed_point_length(std::uint32_t n, int decimals, bool negative) noexcept {
    std::size_t digits = 1;
    for (std::uint32_t rest = n; rest >= 10; rest /= 10) ++digits;
    // At least one digit stands before the point: n = 5 with 3 decimals is "0.005", so 4 digits
    // are counted, not 1.
    digits = std::max(digits, static_cast<std::size_t>(decimals) + 1);
    return digits + (decimals > 0 ? 1 : 0) + (negative ? 1 : 0);
}

char* fixed_point_backwards(char* end, std::uint32_t n, int decimals, bool negative) noexcept {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    // Takes the decimals off the low end, padding with zeros once n runs out; what remains in n is
    // the whole part.
    for (int i = 0; i < decimals; ++i, n /= 10) *--p = static_cast<char>('0' + n % 10);
    if (decimals > 0) *--p = '.';
    for (; n >= 100; n /= 100) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (n % 100), 2);
    }
    if (n >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * n, 2);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    if (negative) *--p = '-';
    return p;
}

std::optional<std::string_view> fixed_point(std::span<char> buffer, double value, int decimals) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    if (const auto digits = fixed_point_digits(std::fabs(value), decimals)) {
        // Read from the sign bit, as a comparison with zero would miss negative zero.
        const bool negative = std::signbit(value);
        const std::size_t length = fixed_point_length(*digits, decimals, negative);
        if (length > buffer.size()) return std::nullopt;
        // This text ends at the buffer's end, while the to_chars text below starts at its
        // beginning, so callers must use the returned view.
        char* const end = buffer.data() + buffer.size();
        return std::string_view(fixed_point_backwards(end, *digits, decimals, negative), length);
    }
    char* const start = buffer.data();
    const auto result = std::to_chars(start, start + buffer.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return std::nullopt;
    return std::string_view(start, static_cast<std::size_t>(result.ptr - start));
}

}  // namespace korvalin::core
