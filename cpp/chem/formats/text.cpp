/*
 * Cuts text into lines and tokens and converts tokens to numbers, reporting a malformed or
 * out-of-range token as an empty optional. Lines, trimmed fields and tokens are views into the
 * caller's text, so that text must outlive them. Both integer parsers strip the sign, leave the
 * magnitude to one digit loop and then apply their own bounds. Reals settle the sign and the
 * special words first, then try an exact short path, and reach `std::from_chars` only when that
 * declines. The cursor's offset is the only state kept between calls.
 */
#include "chem/formats/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include "core/util/ascii.hpp"

namespace korvalin::chem::formats {

namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The digits of `token` as a number, none on any other character or overflow.
std::optional<std::uint64_t> digits(std::string_view token) noexcept {
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : token) {
        if (!is_digit(c)) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + d against the maximum before computing it, since unsigned arithmetic
        // would wrap silently. With value 1844674407370955161, a next digit 5 gives exactly
        // UINT64_MAX and passes, while 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Plain decimals ("-6.6571") whose digits fit the mantissa exactly and whose
// power of ten is exact too: one division of two exact values, so the result
// is the correctly rounded value the general converter would give.
template <typename F>
std::optional<F> plain_decimal(std::string_view body) noexcept {
    // Every integer up to 2^24 (float) or 2^53 (double) is exact, as are the powers of ten up to
    // 10^10 and 10^22.
    constexpr std::uint64_t kMaxMantissa = std::is_same_v<F, float> ? (1u << 24) : (std::uint64_t{1} << 53);
    constexpr std::size_t kMaxDecimals = std::is_same_v<F, float> ? 10 : 22;
    std::uint64_t mantissa = 0;
    std::size_t decimals = 0;
    bool point = false;
    bool any = false;
    for (const char c : body) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!is_digit(c)) return std::nullopt;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit also keeps the next multiplication by ten far from wrapping.
        // None here means only "not this path": the caller still tries the general converter.
        if (mantissa > kMaxMantissa) return std::nullopt;
        any = true;
        if (point && ++decimals > kMaxDecimals) return std::nullopt;
    }
    if (!any) return std::nullopt;
    F scale = 1;
    for (std::size_t i = 0; i < decimals; ++i) scale *= F(10);
    // "6.6571" arrives as mantissa 66571 with 4 decimals, so this is 66571 / 10000.
    return static_cast<F>(mantissa) / scale;
}

template <typename F>
std::optional<F> parse_real(std::string_view token) noexcept {
    bool negative = false;
    std::string_view body = token;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    // Applied by multiplication, so "-0" yields negative zero.
    const F sign = negative ? F(-1) : F(1);
    if (core::ascii_iequals(body, "inf") || core::ascii_iequals(body, "infinity"))
        return sign * std::numeric_limits<F>::infinity();
    if (core::ascii_iequals(body, "nan")) return std::copysign(std::numeric_limits<F>::quiet_NaN(), sign);
    // Only digits, one point, and an exponent reach the converter: no hex
    // forms, no "nan(...)", no second sign.
    const char c0 = body.front();
    // `std::from_chars` would itself accept a minus, so "+-5" has to be stopped here.
    if (!is_digit(c0) && c0 != '.') return std::nullopt;
    if (const auto plain = plain_decimal<F>(body)) return sign * *plain;
    F value{};
    const auto [end, error] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // The whole token must be consumed: "1.5x" is refused. Testing this before the range error
    // also makes "1e999x" none rather than infinity.
    if (end != body.data() + body.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Overflow or underflow: the exponent's sign tells which.
        const std::size_t e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        return tiny ? sign * F(0) : sign * std::numeric_limits<F>::infinity();
    }
    if (error != std::errc()) return std::nullopt;
    return sign * value;
}

}  // namespace

std::optional<std::string_view> LineCursor::next() noexcept {
    if (at_ >= text_.size()) return std::nullopt;
    const std::size_t end = text_.find('\n', at_);
    std::string_view line;
    if (end == std::string_view::npos) {
        line = text_.substr(at_);
        // No "\n" ended this piece, so a trailing "\r" stays part of the line.
        at_ = text_.size();
        return line;
    }
    line = text_.substr(at_, end - at_);
    // Text ending in "\n" leaves the cursor at the end, so no extra empty line follows; blank
    // lines inside the text come back as empty views, not as none.
    at_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::size_t> line_of(const char* where, std::string_view text) noexcept {
    // `std::less` orders even pointers into unrelated buffers, which the built-in `<` does not
    // guarantee.
    const std::less<const char*> before;
    // One past the last character is still accepted.
    if (where == nullptr || before(where, text.data()) || before(text.data() + text.size(), where)) {
        return std::nullopt;
    }
    const auto offset = static_cast<std::size_t>(where - text.data());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

void split_tokens(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        // Trailing white space leaves `i` equal to `start`, and no empty token is added.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
}

std::optional<std::uint64_t> parse_unsigned(std::string_view token, std::uint64_t max) noexcept {
    // A minus is left in place and fails as a non-digit, so even "-0" is none.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    const auto value = digits(token);
    if (!value || *value > max) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_signed(std::string_view token, std::int64_t min, std::int64_t max) noexcept {
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    const auto value = digits(token);
    if (!value) return std::nullopt;
    if (negative) {
        if (*value > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // The magnitude 2^63 has no positive 64-bit counterpart to negate, so it maps straight to
        // INT64_MIN.
        const std::int64_t v =
            *value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(*value);
        if (v < min || v > max) return std::nullopt;
        return v;
    }
    if (*value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    const auto v = static_cast<std::int64_t>(*value);
    if (v < min || v > max) return std::nullopt;
    return v;
}

std::optional<float> parse_float(std::string_view token) noexcept { return parse_real<float>(token); }

std::optional<double> parse_double(std::string_view token) noexcept { return parse_real<double>(token); }

}  // namespace korvalin::chem::formats
