#include "traj/formats/text/text.hpp"

#include <cmath>

#include "core/contract/vocabulary.hpp"

namespace korvalin::traj::text {

std::string_view trim(std::string_view s) noexcept {
    // ASCII ends first; anything else goes through the Unicode trim.
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s.front());
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            s.remove_prefix(1);
        } else {
            break;
        }
    }
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s.back());
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            s.remove_suffix(1);
        } else {
            break;
        }
    }
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80)) {
        return s;
    }
    return core::trim_unicode_whitespace(s);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineCursor cursor(text);
    std::string_view line;
    while (cursor.next(line)) lines.push_back(line);
    return lines;
}

std::uint64_t line_count(std::string_view text) noexcept {
    std::uint64_t count = 0;
    for (char c : text) count += c == '\n' ? 1 : 0;
    return count + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

bool ended_early(TextStop* stop, FrameLine at, std::string_view rest, bool at_end) noexcept {
    if (stop == nullptr) return false;
    if (at_end && at.frame > 0 && is_blank(rest)) {
        stop->ended = FrameLine{at.frame, at.line + line_count(rest)};
        return true;
    }
    stop->failed = at;
    return false;
}

void tokens(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    TokenCursor cursor(line);
    std::string_view token;
    while (cursor.next(token)) out.push_back(token);
}

namespace {

// The plain decimals of text coordinates ("-12.345"): an optional sign,
// digits with an optional point, no exponent, at most `max_digits` digits.
// When the digits as an integer and the power of ten are both exact in T, one
// division in T rounds exactly as the full conversion would (the classic fast
// path of decimal conversion); anything else takes the full conversion.
template <class T, int max_digits, int max_power>
std::optional<T> fast_decimal(std::string_view s) noexcept {
    static constexpr T kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point, once one is met
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            if (++count > max_digits) return std::nullopt;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return std::nullopt;
        }
    }
    if (count == 0) return std::nullopt;
    const int power = fraction < 0 ? 0 : fraction;
    if (power > max_power) return std::nullopt;
    const T value = static_cast<T>(digits) / kPowers[power];
    return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_f64(std::string_view s) noexcept {
    // 15 digits stay below 2^53; 10^22 is the largest exact power in a double.
    if (auto fast = fast_decimal<double, 15, 22>(s)) return fast;
    return core::contract::read_double_payload(s);
}

std::optional<float> parse_f32(std::string_view s) noexcept {
    // 7 digits stay below 2^24; 10^10 is the largest exact power in a float.
    if (auto fast = fast_decimal<float, 7, 10>(s)) return fast;
    const std::optional<float> value = core::contract::read_float_payload(s);
    // An infinity the text does not write is a number beyond the range.
    if (value && std::isinf(*value)) {
        const std::optional<double> wide = core::contract::read_double_payload(s);
        if (wide && std::isfinite(*wide)) return std::nullopt;
    }
    return value;
}

}  // namespace korvalin::traj::text
