#include "cif/document/value.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/util/float_format.hpp"

namespace korvalin::cif {
namespace {

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A decimal number split into its parts by `scan_decimal`.
struct Decimal {
    bool negative = false;
    std::uint64_t mantissa = 0;  // the significant digits, when few enough
    int significant = 0;         // digits after the leading zeros
    int fraction_digits = 0;     // digits after the point
    std::int64_t exponent = 0;   // explicit exponent, saturated far out of range
    std::int64_t magnitude = 0;  // decimal exponent of the leading significant digit + 1
};

// Reads `text` whole as [sign] digits [. digits] [(e|E) [sign] digits] with at
// least one mantissa digit; the first byte after the sign must be a digit or
// the point. With `require_point`, the point must be present.
std::optional<Decimal> scan_decimal(std::string_view text, bool require_point) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    Decimal d;
    if (p != end && (*p == '+' || *p == '-')) {
        d.negative = *p == '-';
        ++p;
    }
    if (p == end || !(is_digit(*p) || *p == '.')) return std::nullopt;
    int digits = 0;
    int integer_significant = 0;
    int leading_fraction_zeros = 0;
    bool point = false;
    bool seen_nonzero = false;
    for (; p != end; ++p) {
        char c = *p;
        if (is_digit(c)) {
            ++digits;
            if (point) ++d.fraction_digits;
            if (c != '0' || seen_nonzero) {
                if (!seen_nonzero && point) leading_fraction_zeros = d.fraction_digits - 1;
                seen_nonzero = true;
                if (d.significant < 19) d.mantissa = d.mantissa * 10 + static_cast<unsigned>(c - '0');
                ++d.significant;
                if (!point) ++integer_significant;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0 || (require_point && !point)) return std::nullopt;
    if (p != end) {
        if (*p != 'e' && *p != 'E') return std::nullopt;
        ++p;
        bool exp_negative = false;
        if (p != end && (*p == '+' || *p == '-')) {
            exp_negative = *p == '-';
            ++p;
        }
        if (p == end) return std::nullopt;
        std::int64_t e = 0;
        for (; p != end; ++p) {
            if (!is_digit(*p)) return std::nullopt;
            if (e < 1'000'000'000) e = e * 10 + (*p - '0');
        }
        d.exponent = exp_negative ? -e : e;
    }
    d.magnitude =
        seen_nonzero ? d.exponent + (integer_significant > 0 ? integer_significant : -leading_fraction_zeros) : 0;
    return d;
}

constexpr std::array<double, 23> kPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The correctly rounded double of a scanned decimal.
double decimal_value(std::string_view text, const Decimal& d) noexcept {
    if (d.significant == 0) return d.negative ? -0.0 : 0.0;
    if (d.significant <= 15) {
        // Both the digits and the power of ten are exact doubles, so one
        // multiplication or division rounds correctly.
        std::int64_t e10 = d.exponent - d.fraction_digits;
        // Trailing zeros of the fraction are not significant, but they were
        // counted into the mantissa; that is accounted for by fraction_digits.
        if (e10 >= -22 && e10 <= 22) {
            double m = static_cast<double>(d.mantissa);
            double v = e10 >= 0 ? m * kPowersOfTen[static_cast<std::size_t>(e10)]
                                : m / kPowersOfTen[static_cast<std::size_t>(-e10)];
            return d.negative ? -v : v;
        }
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+') ++first;
    double value = 0.0;
    auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        value = d.magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return d.negative ? -value : value;
    }
    return value;
}

std::optional<std::int64_t> parse_signed_digits(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end) return std::nullopt;
    // Nineteen digits always fit 64 unsigned bits; later ones are checked.
    const char* unchecked = end - p > 19 ? p + 19 : end;
    std::uint64_t v = 0;
    for (; p != unchecked; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) return std::nullopt;
        v = v * 10 + digit;
    }
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit > 9) return std::nullopt;
        if (__builtin_mul_overflow(v, std::uint64_t{10}, &v) || __builtin_add_overflow(v, std::uint64_t{digit}, &v)) {
            return std::nullopt;
        }
    }
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (v > limit) return std::nullopt;
    if (negative) return static_cast<std::int64_t>(0 - v);
    return static_cast<std::int64_t>(v);
}

// The usual form of a coordinate, [-] digits . digits with at most 15
// digits in all, read in one pass: the digits and the power of ten are exact
// doubles, so the one division gives what the general rule gives.
std::optional<double> plain_decimal(std::string_view text) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const char* const start = p;
    for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    if (p == end || *p != '.') return std::nullopt;
    const std::ptrdiff_t integer_digits = p - start;
    const char* const fraction = ++p;
    for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    const std::ptrdiff_t fraction_digits = p - fraction;
    if (p != end || integer_digits + fraction_digits == 0 || integer_digits + fraction_digits > 15) {
        return std::nullopt;
    }
    const double value = static_cast<double>(mantissa) / kPowersOfTen[static_cast<std::size_t>(fraction_digits)];
    return negative ? -value : value;
}

}  // namespace

static_assert(sizeof(CifValue) == 16, "a typed CIF value stays two words wide");

std::optional<double> parse_cif_float(std::string_view text) noexcept {
    if (const auto plain = plain_decimal(text)) return plain;
    auto d = scan_decimal(text, true);
    if (!d) return std::nullopt;
    return decimal_value(text, *d);
}

std::optional<std::int64_t> parse_canonical_integer(std::string_view text) noexcept {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '-') i = 1;
    if (i == text.size()) return std::nullopt;
    if (text[i] == '0') {
        if (text.size() == 1) return 0;  // "0"; "-0" and "00" stay texts
        return std::nullopt;
    }
    if (text[i] == '+') return std::nullopt;
    return parse_signed_digits(text);
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept { return parse_signed_digits(text); }

namespace {

std::optional<double> decimal_text(std::string_view text) noexcept {
    if (const auto plain = plain_decimal(text)) return plain;
    auto d = scan_decimal(text, false);
    if (!d) return std::nullopt;
    return decimal_value(text, *d);
}

}  // namespace

std::optional<double> parse_real_text(std::string_view text) noexcept {
    if (const auto value = decimal_text(text)) return value;
    // A standard uncertainty in parentheses after the number, as refinement
    // and small-molecule programs write them (50.840(10), 0.1234(5)): the
    // number is what is read.
    if (text.size() < 4 || text.back() != ')') return std::nullopt;
    const std::size_t open = text.rfind('(');
    if (open == std::string_view::npos || open == 0 || open + 2 >= text.size()) return std::nullopt;
    for (std::size_t i = open + 1; i + 1 < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
    }
    return decimal_text(text.substr(0, open));
}

CifValueRef CifValueRef::parse(std::string_view text, QuoteStyle quote) noexcept {
    if (quote != QuoteStyle::Bare) return Storage(text);
    // The usual numbers in one pass: [-] digits (a canonical integer of up to
    // 18 digits) or [-] digits . digits (the form plain_decimal reads, and to
    // the same value). Anything else takes the general rules below.
    if (!text.empty() && text.size() <= 18) {
        const char* p = text.data();
        const char* const end = p + text.size();
        const bool negative = *p == '-';
        if (negative) ++p;
        const char* const digits = p;
        std::uint64_t mantissa = 0;
        for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        const std::ptrdiff_t integer_digits = p - digits;
        if (p == end) {
            // No leading zero but in "0" itself; "-0" stays a text.
            if (integer_digits > 0 && (*digits != '0' || text.size() == 1)) {
                return Storage(negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa));
            }
        } else if (*p == '.') {
            const char* const fraction = ++p;
            for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            const std::ptrdiff_t fraction_digits = p - fraction;
            if (p == end && integer_digits + fraction_digits != 0 && integer_digits + fraction_digits <= 15) {
                const double value =
                    static_cast<double>(mantissa) / kPowersOfTen[static_cast<std::size_t>(fraction_digits)];
                return Storage(negative ? -value : value);
            }
        }
    }
    if (text.size() == 1) {
        if (text[0] == '?') return Storage(Unknown{});
        if (text[0] == '.') return Storage(Inapplicable{});
    }
    if (text.empty()) return Storage(text);
    const char first = text[0];
    // Every number starts with a sign, a digit or a point.
    if (!(is_digit(first) || first == '-' || first == '+' || first == '.')) return Storage(text);
    if (std::memchr(text.data(), '.', text.size()) != nullptr) {
        if (auto v = parse_cif_float(text)) return Storage(*v);
        return Storage(text);
    }
    if (auto v = parse_canonical_integer(text)) return Storage(*v);
    return Storage(text);
}

std::optional<std::string_view> CifValueRef::text() const noexcept {
    if (auto* t = std::get_if<std::string_view>(&v_)) return *t;
    return std::nullopt;
}

std::optional<std::int64_t> CifValueRef::integer() const noexcept {
    if (auto* v = std::get_if<std::int64_t>(&v_)) return *v;
    return std::nullopt;
}

std::optional<double> CifValueRef::floating() const noexcept {
    if (auto* v = std::get_if<double>(&v_)) return *v;
    return std::nullopt;
}

std::optional<std::int64_t> CifValueRef::text_as_integer() const noexcept {
    if (auto* t = std::get_if<std::string_view>(&v_)) return parse_signed_digits(*t);
    return std::nullopt;
}

std::optional<double> CifValueRef::text_as_float() const noexcept {
    if (auto* t = std::get_if<std::string_view>(&v_)) return parse_real_text(*t);
    return std::nullopt;
}

std::optional<std::string_view> CifValueRef::as_identifier(std::string& scratch) const {
    switch (kind()) {
        case ValueKind::Text: return std::get<std::string_view>(v_);
        case ValueKind::Integer: {
            std::array<char, 24> buf;
            auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::get<std::int64_t>(v_));
            scratch.assign(buf.data(), r.ptr);
            return std::string_view(scratch);
        }
        case ValueKind::Float:
            scratch.clear();
            core::append_float(scratch, std::get<double>(v_));
            return std::string_view(scratch);
        default: return std::nullopt;
    }
}

CifValue CifValue::text_value(std::string_view text) { return CifValue(std::in_place_type<SharedText>, text); }

CifValue CifValue::parse(std::string_view text, QuoteStyle quote) { return from_ref(CifValueRef::parse(text, quote)); }

CifValue CifValue::from_ref(const CifValueRef& ref) {
    switch (ref.kind()) {
        case ValueKind::Inapplicable: return inapplicable();
        case ValueKind::Unknown: return unknown();
        case ValueKind::Text: return text_value(*ref.text());
        case ValueKind::Integer: return integer_value(*ref.integer());
        case ValueKind::Float: return float_value(*ref.floating());
    }
    return inapplicable();
}

CifValueRef CifValue::as_ref() const noexcept {
    switch (kind()) {
        case ValueKind::Inapplicable: return CifValueRef::Storage(Inapplicable{});
        case ValueKind::Unknown: return CifValueRef::Storage(Unknown{});
        case ValueKind::Text: {
            return CifValueRef::Storage(std::get<SharedText>(v_).view());
        }
        case ValueKind::Integer: return CifValueRef::Storage(std::get<std::int64_t>(v_));
        case ValueKind::Float: return CifValueRef::Storage(std::get<double>(v_));
    }
    return CifValueRef{};
}

std::optional<std::string_view> CifValue::text() const noexcept { return as_ref().text(); }
std::optional<std::int64_t> CifValue::integer() const noexcept { return as_ref().integer(); }
std::optional<double> CifValue::floating() const noexcept { return as_ref().floating(); }

std::optional<std::string> CifValue::identifier() const {
    std::string scratch;
    auto view = as_identifier(scratch);
    if (!view) return std::nullopt;
    return std::string(*view);
}

}  // namespace korvalin::cif
