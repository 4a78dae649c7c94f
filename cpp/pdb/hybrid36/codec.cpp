/*
 * Converts between integers and fixed-width text that turns from decimal to base 36 when the
 * decimal digits run out. At width 4, the numbers up to 9999 are decimal, 10000 to 1223055 run
 * from A000 to ZZZZ, and 1223056 to 2436111 run from a000 to zzzz. encode and decode both take
 * these borders from checked_pow, case_start and case_span, so a change to one of those moves both
 * directions together. Values and fields that do not fit give no result.
 */
#include "pdb/hybrid36/codec.hpp"

#include <charconv>

#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::hybrid36 {
namespace {

constexpr std::string_view kUpper = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "0123456789abcdefghijklmnopqrstuvwxyz";

std::optional<std::int64_t> checked_pow(std::int64_t base, std::uint32_t exponent) noexcept {
    std::int64_t result = 1;
    for (std::uint32_t i = 0; i < exponent; ++i) {
        // Stops wide fields from wrapping: 10^18 fits in 64 bits and 10^19 does not.
        if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
    }
    return result;
}

int digit_value(char c, bool lower) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (!lower && c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (lower && c >= 'a' && c <= 'z') return c - 'a' + 10;
    // A letter of the other case has no value here, which is how decode refuses a field of mixed
    // case.
    return -1;
}

std::string right_aligned(std::int64_t value, std::uint32_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() >= width) return digits;
    return std::string(width - digits.size(), ' ') + digits;
}

}  // namespace

std::optional<std::int64_t> case_start(std::uint32_t width) noexcept {
    if (width == 0) return std::nullopt;
    auto p = checked_pow(36, width - 1);
    std::int64_t out = 0;
    if (!p || __builtin_mul_overflow(*p, std::int64_t{10}, &out)) return std::nullopt;
    return out;
}

std::optional<std::int64_t> case_span(std::uint32_t width) noexcept {
    if (width == 0) return std::nullopt;
    auto p = checked_pow(36, width - 1);
    std::int64_t out = 0;
    if (!p || __builtin_mul_overflow(*p, std::int64_t{26}, &out)) return std::nullopt;
    return out;
}

std::optional<std::string> to_base36(std::int64_t number, std::uint32_t width, bool lower) {
    if (number < 0) return std::nullopt;
    const std::string_view alphabet = lower ? kLower : kUpper;
    std::string text(width, '0');
    // Digits are written from the right until the number is used up, so the zeros already in the
    // text become the padding. Anything left after width digits means the number did not fit.
    for (std::uint32_t i = width; i > 0 && number > 0; --i) {
        text[i - 1] = alphabet[static_cast<std::size_t>(number % 36)];
        number /= 36;
    }
    if (number != 0) return std::nullopt;
    return text;
}

std::optional<std::string> encode(std::int64_t value, std::uint32_t width) {
    if (width == 0) return std::nullopt;
    const auto limit = checked_pow(10, width);
    if (!limit) return std::nullopt;
    if (value < 0) {
        std::string text = std::to_string(value);
        // The minus sign takes a column too: width 4 holds -999 but not -1000.
        if (text.size() > width) return std::nullopt;
        return right_aligned(value, width);
    }
    if (value < *limit) return right_aligned(value, width);
    const auto start = case_start(width);
    const auto span = case_span(width);
    if (!start || !span) return std::nullopt;
    // At width 4, 10000 leaves 0, and 0 + 466560 is written as A000. 1223056 leaves 1213056,
    // exactly one span, so it moves on to lower case and becomes a000.
    std::int64_t rest = value - *limit;
    if (rest < *span) return to_base36(rest + *start, width, false);
    rest -= *span;
    if (rest >= *span) return std::nullopt;
    return to_base36(rest + *start, width, true);
}

std::optional<std::int64_t> decode(std::string_view field, std::uint32_t width) noexcept {
    field = fixed::trim(field);
    if (field.empty()) return std::nullopt;
    // Plain digits, the common case, in one pass.
    if (field.size() <= 18) {
        std::int64_t plain = 0;
        std::size_t i = 0;
        for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) plain = plain * 10 + (field[i] - '0');
        if (i == field.size()) return plain;
    }
    bool decimal = true;
    for (char c : field) {
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-')) {
            decimal = false;
            break;
        }
    }
    if (decimal) return fixed::parse_integer(field);
    if (field.size() != width) return std::nullopt;
    bool lower = false;
    for (char c : field) {
        if (c >= 'a' && c <= 'z') lower = true;
    }
    std::int64_t value = 0;
    for (char c : field) {
        const int d = digit_value(c, lower);
        if (d < 0) return std::nullopt;
        if (__builtin_mul_overflow(value, std::int64_t{36}, &value) ||
            __builtin_add_overflow(value, std::int64_t{d}, &value)) {
            return std::nullopt;
        }
    }
    const auto limit = checked_pow(10, width);
    const auto start = case_start(width);
    const auto span = case_span(width);
    if (!limit || !start || !span) return std::nullopt;
    const std::int64_t offset = value - *start;
    // A negative offset means the first character is a decimal digit: 0A00 is 12960, below the
    // 466560 of A000. encode does not produce such texts.
    if (offset < 0 || offset >= *span) return std::nullopt;
    std::int64_t result = *limit + offset;
    if (lower) result += *span;
    return result;
}

}  // namespace korvalin::pdb::hybrid36
