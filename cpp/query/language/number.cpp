/*
 * Reads number words strictly, giving nullopt for a word that breaks the syntax. The float readers
 * share read_float, which strips the sign, handles the named values, has decimal_syntax check the
 * rest and only then converts with std::from_chars. The integer readers strip the sign themselves
 * and pass the digits with a limit to read_digits.
 */
#include "query/language/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "query/language/vocabulary.hpp"

namespace korvalin::query {
namespace {

constexpr bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Checks the decimal syntax of an unsigned float word (the sign already
// removed). Sets `large` to whether the magnitude is at least 1, which decides
// between an infinity and a zero when the value is out of range.
bool decimal_syntax(std::string_view s, bool& large) noexcept {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    // Decimal power of the first non-zero mantissa digit.
    std::int64_t lead_power = 0;
    bool nonzero = false;
    while (i < s.size() && digit(s[i])) {
        if (!nonzero && s[i] != '0') nonzero = true;
        if (nonzero) ++lead_power;
        ++int_digits;
        ++i;
    }
    // lead_power counts the integer digits from the first non-zero one, so
    // that digit's power is lead_power - 1.
    lead_power -= 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::int64_t power = -1;
        while (i < s.size() && digit(s[i])) {
            if (!nonzero && s[i] != '0') {
                nonzero = true;
                // Leading zeros after the point lower the power: "0.005" gives -3.
                lead_power = power;
            }
            --power;
            ++frac_digits;
            ++i;
        }
    }
    // Rejects an empty word, a lone "." and "e5", while "5." and ".5" pass.
    if (int_digits + frac_digits == 0) return false;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        if (i >= s.size() || !digit(s[i])) return false;
        while (i < s.size() && digit(s[i])) {
            // Further digits are consumed but no longer added, so a very long exponent cannot
            // overflow the 64-bit value.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    if (i != s.size()) return false;
    // "12e400" has lead power 1, and 1 + 400 makes it large; "0.01e-400" gives -402 and is not. A
    // mantissa of zeros is never large, whatever its exponent.
    large = nonzero && lead_power + exponent >= 0;
    return true;
}

template <typename F>
std::optional<F> read_float(std::string_view word) noexcept {
    bool negative = false;
    std::string_view s = word;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const F sign = negative ? F(-1) : F(1);
    if (equals_ascii_folded(s, "inf") || equals_ascii_folded(s, "infinity")) {
        return sign * std::numeric_limits<F>::infinity();
    }
    if (equals_ascii_folded(s, "nan")) {
        return std::copysign(std::numeric_limits<F>::quiet_NaN(), sign);
    }
    bool large = false;
    // Must precede the conversion: std::from_chars takes a minus sign itself, so "--5" would
    // otherwise pass once its first sign is stripped.
    if (!decimal_syntax(s, large)) return std::nullopt;
    F value{};
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // std::from_chars leaves value untouched here and does not tell overflow from underflow, so
    // large decides.
    if (result.ec == std::errc::result_out_of_range) {
        value = large ? std::numeric_limits<F>::infinity() : F(0);
    } else if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    // The sign goes on last, so "-0" keeps its negative zero and "-1e999" becomes negative
    // infinity.
    return negative ? -value : value;
}

// Accumulates decimal digits; false on an empty run, another character or a
// value above `limit`.
bool read_digits(std::string_view s, std::uint64_t limit, std::uint64_t& value) noexcept {
    if (s.empty()) return false;
    value = 0;
    for (char c : s) {
        if (!digit(c)) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value within the limit before the next multiplication, so
        // with 32-bit limits the 64-bit value cannot wrap.
        if (value > limit) return false;
    }
    return true;
}

}  // namespace

std::optional<float> read_f32(std::string_view word) noexcept { return read_float<float>(word); }
std::optional<double> read_f64(std::string_view word) noexcept { return read_float<double>(word); }

std::optional<std::uint32_t> read_u32(std::string_view word) noexcept {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    std::uint64_t value = 0;
    if (!read_digits(word, std::numeric_limits<std::uint32_t>::max(), value)) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> read_i32(std::string_view word) noexcept {
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    std::uint64_t value = 0;
    // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" is not.
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    if (!read_digits(word, limit, value)) return std::nullopt;
    // Negated in 64 bits because 2147483648 does not fit a signed 32-bit value until it is
    // negative.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
}

}  // namespace korvalin::query
