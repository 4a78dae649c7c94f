/*
 * Turns text fields into integers and floating-point values without throwing or consulting the
 * locale, and formats doubles with a fixed number of digits. Every parser must consume the whole
 * text: empty input, stray spaces or trailing characters give nullopt. Integers out of range are
 * also refused, whereas floating-point values out of range become infinity or zero. The
 * floating-point path checks the grammar first, then converts, and examines the digits again only
 * when the conversion reports a range error.
 */
#include "xtal/reflection/record_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "cif/write/canonical.hpp"

namespace korvalin::xtal {

namespace {

// Folds only ASCII letters in text, so lower must already be in lower case for a match to be
// possible.
bool equals_folded(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}

bool record_is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether the unsigned part is digits[.digits][e[sign]digits] with at least
// one mantissa digit.
bool is_decimal(std::string_view text) noexcept {
    std::size_t i = 0, mantissa = 0;
    while (i < text.size() && record_is_digit(text[i])) ++i, ++mantissa;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && record_is_digit(text[i])) ++i, ++mantissa;
    }
    // Counting digits on both sides of the point together accepts "5." and ".5" but refuses "."
    // and "e5".
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && record_is_digit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == text.size();
}

// Whether a decimal text (as is_decimal accepts it) has a magnitude of at
// least 1: the decimal order of its first non-zero digit plus the exponent
// is not negative.
bool at_least_one(std::string_view text) noexcept {
    // For example, "123e-400" has order 2 and sums to -398, so it is below 1; "0.001e400" has
    // order -3 and sums to 397, so it is not.
    std::int64_t order = 0;  // of the first non-zero digit, 0 for the units
    bool found = false, after_point = false;
    std::int64_t integer_digits = 0, leading_fraction_zeros = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        char c = text[i];
        if (c == '.') {
            after_point = true;
        } else if (!after_point) {
            // Leading zeros are skipped, but zeros after the first non-zero digit count, so "0100"
            // has three integer digits and order 2.
            if (found || c != '0') {
                found = true;
                ++integer_digits;
            }
        } else if (!found) {
            if (c == '0') ++leading_fraction_zeros;
            else found = true;
        }
    }
    if (!found) return false;
    order = integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
    std::int64_t exponent = 0;
    if (i < text.size()) {
        ++i;
        bool negative = false;
        // Reading text[i] without a bounds check relies on is_decimal having required a digit
        // after the "e" and its optional sign.
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        // The cap keeps a very long exponent from overflowing the 64-bit accumulator.
        for (; i < text.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return order + exponent >= 0;
}

template <typename F>
std::optional<F> parse_float(std::string_view text) noexcept {
    bool negative = false;
    // The sign is removed here because from_chars rejects a leading "+"; a second sign then fails
    // is_decimal.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    F value;
    if (equals_folded(text, "inf") || equals_folded(text, "infinity")) {
        value = std::numeric_limits<F>::infinity();
    } else if (equals_folded(text, "nan")) {
        value = std::numeric_limits<F>::quiet_NaN();
    } else {
        if (!is_decimal(text)) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
        // from_chars reports overflow and underflow with the same code and leaves value unset, so
        // the magnitude of the text decides between them.
        if (ec == std::errc::result_out_of_range) {
            value = at_least_one(text) ? std::numeric_limits<F>::infinity() : F(0);
        } else if (ec != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    // Negating last also covers the special cases: "-inf" gives negative infinity, and a negative
    // underflow gives -0.0.
    return negative ? -value : value;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would parse as -5, since from_chars accepts a minus sign itself.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) noexcept {
    auto wide = parse_i64(text);
    if (!wide || *wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*wide);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Requiring a digit first refuses "-1" and "++1" before conversion.
    if (text.empty() || !record_is_digit(text.front())) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_f64(std::string_view text) noexcept { return parse_float<double>(text); }
// Converts straight to float, so the result is rounded once and the float range decides what
// becomes infinity or zero: "1e39" gives infinity here but a finite value in parse_f64.
std::optional<float> parse_f32(std::string_view text) noexcept { return parse_float<float>(text); }

std::string format_fixed(double value, int digits) {
    std::string out;
    cif::write::append_fixed(out, value, digits);
    return out;
}

}  // namespace korvalin::xtal
