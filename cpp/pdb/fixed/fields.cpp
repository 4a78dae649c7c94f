/*
 * Turns byte columns of a text line into trimmed text, record keys, serials, integers, decimals
 * and charges. integer() and decimal() first try a quick reading of the usual layout and hand
 * whatever does not match to field() and a strict whole-text parser, so both routes must agree on
 * every form the quick one accepts. record_key() works the same way, with record_name() as its
 * last resort. A number that cannot be read comes back as an empty optional. No state is kept
 * between calls, so their order is free.
 */
#include "pdb/fixed/fields.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace korvalin::pdb::fixed {
namespace {

// Length of a multi-byte Unicode white-space character that starts at `p`
// (n bytes available), 0 when there is none.
std::size_t unicode_space_at(const unsigned char* p, std::size_t n) noexcept {
    // U+0085 and U+00A0. The length test comes first here and below, so no byte past the n
    // available is read.
    if (n >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    if (n >= 3) {
        if (p[0] == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;  // U+1680
        // U+2000 to U+200A, U+2028, U+2029 and U+202F share the lead bytes E2 80.
        if (p[0] == 0xE2 && p[1] == 0x80 &&
            ((p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF)) {
            return 3;
        }
        if (p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;  // U+205F
        if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Length of a Unicode white-space character that ends just before `end`.
std::size_t unicode_space_before(const unsigned char* begin, const unsigned char* end) noexcept {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    // The length returned must equal the distance to `end`: in C2 A0 41 the lookup three bytes
    // back finds a space of length 2, which does not reach the end and must not be cut.
    if (n >= 2 && unicode_space_at(end - 2, 2) == 2) return 2;
    if (n >= 3 && unicode_space_at(end - 3, 3) == 3) return 3;
    return 0;
}

// Only `a` is folded, so `lower_b` must already be lower case.
bool iequals_ascii(std::string_view a, std::string_view lower_b) noexcept {
    if (a.size() != lower_b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_b[i]) return false;
    }
    return true;
}

}  // namespace

// The result is a view into the caller's bytes and lives no longer than they do. Text that is
// white space throughout gives an empty view, since the first loop then moves `begin` up to `end`.
std::string_view trim_any(std::string_view text) noexcept {
    auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = begin + text.size();
    while (begin < end) {
        if (is_ascii_space(*begin)) {
            ++begin;
        } else if (*begin >= 0xC2) {
            // C2 is the lowest lead byte unicode_space_at knows, so smaller non-ASCII bytes end
            // the trim without a lookup.
            const std::size_t n = unicode_space_at(begin, static_cast<std::size_t>(end - begin));
            if (n == 0) break;
            begin += n;
        } else {
            break;
        }
    }
    while (end > begin) {
        if (is_ascii_space(end[-1])) {
            --end;
        } else if (end[-1] >= 0x80) {
            // Seen from the back, a multi-byte space shows its continuation byte first, hence the
            // lower bound of 0x80 here against 0xC2 at the front.
            const std::size_t n = unicode_space_before(begin, end);
            if (n == 0) break;
            end -= n;
        } else {
            break;
        }
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Columns 7-11 are digits.
bool digits_to_column_11(std::string_view line) noexcept {
    if (line.size() < 11) return false;
    for (std::size_t i = 6; i < 11; ++i) {
        if (!is_digit(line[i])) return false;
    }
    return true;
}

}  // namespace

bool serial_in_record_name(std::string_view line) noexcept {
    // digits_to_column_11 also proves that the line has 11 bytes, so it must run before columns 5
    // and 6 are indexed.
    return line.starts_with("ATOM") && digits_to_column_11(line) && is_digit(line[5]) &&
           (line[4] == ' ' || is_digit(line[4]));
}

std::optional<std::uint32_t> wide_serial(std::string_view line) noexcept {
    if (!digits_to_column_11(line)) return std::nullopt;
    std::size_t first = 6;
    // `first` and `end` are 0-based, `end` exclusive. "ATOM 111757" gives first 5 and end 11,
    // "HETATM111757" gives 6 and 12; 6 and 11 together mean an ordinary serial, left to the
    // caller.
    if (serial_in_record_name(line)) first = is_digit(line[4]) ? 4 : 5;
    const std::size_t end = line.size() > 11 && is_digit(line[11]) ? 12 : 11;
    if (first == 6 && end == 11) return std::nullopt;
    std::uint64_t value = 0;
    // The run spans at most indices 4 to 11, eight digits, so the 64-bit sum cannot wrap.
    for (std::size_t i = first; i < end; ++i) value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    if (value > 0xFFFF'FFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::uint64_t record_key(std::string_view line) noexcept {
    // Most lines of a file are atoms.
    if (line.size() >= 6) {
        std::uint64_t head = record_head(line);
        // record_head gives 0 for lines of six or seven bytes, so the name is copied over the low
        // bytes of that zero and the top two bytes stay clear.
        if (line.size() < 8) std::memcpy(&head, line.data(), 6);
        if (head == pack("ATOM  ")) return pack("ATOM");
        if (head == pack("HETATM")) return pack("HETATM");
        // Any other name of six ASCII bytes from 0x20 on, a non-blank first
        // and only blanks after the name, found for all six bytes at once.
        constexpr std::uint64_t kLanes = 0x0000'8080'8080'8080ull;
        constexpr std::uint64_t kOnes = 0x0000'0101'0101'0101ull;
        // Subtracting 0x20 from every byte sets the high bit of those below it. A borrow can
        // disturb a neighbouring byte, but only when some byte really is below 0x20, so the test
        // against zero stays exact.
        const std::uint64_t below = (head - kOnes * 0x20) & ~head & kLanes;
        if ((head & kLanes) == 0 && below == 0) {
            // The two unused top bytes are zero on both sides and would count as blanks without
            // the mask.
            const std::uint64_t blanks = packed::zero_bytes(head ^ (kOnes * 0x20)) & kLanes;
            const unsigned end = blanks == 0 ? 6u : static_cast<unsigned>(std::countr_zero(blanks)) / 8u;
            // The blanks must fill every byte from the first one on. "TER   " has them in bytes 3
            // to 5, so end is 3 and the low three bytes remain, equal to pack("TER"). "A B   " has
            // a gap at byte 2 and goes on to the loop below.
            if (end != 0 && blanks == (kLanes & (~std::uint64_t{0} << (8 * end)))) {
                return head & (~std::uint64_t{0} >> (64 - 8 * end));
            }
        }
    }
    const std::size_t n = std::min<std::size_t>(line.size(), 6);
    std::uint64_t key = 0;
    std::size_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // A leading blank, a control byte such as a tab, or a non-ASCII byte may need real
        // trimming, so record_name decides: " TER" still gives pack("TER").
        if (c >= 0x80 || c < 0x20 || (c == 0x20 && i == 0)) return pack(record_name(line));
        if (c != 0x20) end = i + 1;
        key |= static_cast<std::uint64_t>(c) << (8 * i);
    }
    // Only a run of blanks may follow the name.
    for (std::size_t i = end; i < n; ++i) {
        if (line[i] != ' ') return pack(record_name(line));
    }
    // An empty line leaves end at 0, which would make the shift 64 bits wide and undefined; its
    // key is 0, as pack gives for an empty name.
    return end == 0 ? 0 : key & (~std::uint64_t{0} >> (64 - 8 * end));
}

std::optional<std::int64_t> parse_integer(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const std::int64_t d = c - '0';
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value)) return std::nullopt;
        // Accumulate negatively for the minimum value.
        if (negative ? __builtin_sub_overflow(value, d, &value) : __builtin_add_overflow(value, d, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<double> parse_decimal(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    const std::string_view body = text.substr(i);
    if (body.empty()) return std::nullopt;
    const char c0 = body[0];
    // A second sign, as in "+-5", also lands here and is refused, because it matches none of the
    // special words.
    if ((c0 < '0' || c0 > '9') && c0 != '.') {
        double special = 0.0;
        if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
            special = std::numeric_limits<double>::infinity();
        } else if (iequals_ascii(body, "nan")) {
            special = std::numeric_limits<double>::quiet_NaN();
        } else {
            return std::nullopt;
        }
        return negative ? -special : special;
    }
    // digits [. digits] [e [sign] digits], at least one mantissa digit; the
    // value of up to 19 digits is gathered on the way.
    const char* p = body.data();
    const char* const stop = p + body.size();
    std::uint64_t mantissa = 0;
    // `mantissa` wraps on very long input, which does no harm: it is used only when the digit
    // count, leading zeros included, is at most 15.
    p = gather_digits(p, stop, mantissa);
    std::size_t digits = static_cast<std::size_t>(p - body.data());
    std::size_t fraction = 0;
    if (p < stop && *p == '.') {
        const char* const point = ++p;
        p = gather_digits(p, stop, mantissa);
        fraction = static_cast<std::size_t>(p - point);
        digits += fraction;
    }
    // Refuses a lone "." while "5." and ".5" pass.
    if (digits == 0) return std::nullopt;
    bool exponent = false;
    if (p < stop && (*p == 'e' || *p == 'E')) {
        exponent = true;
        ++p;
        if (p < stop && (*p == '+' || *p == '-')) ++p;
        std::size_t exponent_digits = 0;
        while (p < stop && static_cast<unsigned char>(*p - '0') < 10) ++p, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (p != stop) return std::nullopt;
    // Fast path: at most 15 digits and no exponent.
    if (digits <= 15 && !exponent) return short_decimal(mantissa, fraction, negative);
    double value = 0.0;
    // from_chars takes no leading plus, so it gets the text after the sign and the sign is applied
    // at the end.
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow (a negative exponent) as zero.
        const auto e = body.find_first_of("eE");
        // The scan above demanded a digit after the exponent letter, so body[e + 1] exists.
        // "1e-400" becomes 0 and "1e400" infinity.
        const bool tiny = e != std::string_view::npos && body[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> integer(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept {
    // Fields that end before column 8, carry a plus or have trailing blanks are not read as a word
    // and take the second route, where a blank field gives none.
    if (packed::Integer read; packed::read_integer(line, first, last, read)) return read.value();
    return parse_integer(field(line, first, last));
}

std::optional<double> decimal(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept {
    // Fast path for the usual form: blanks, an optional minus, digits, a point
    // and digits, blanks, all inside the line. Anything else takes the general
    // route, which gives the same value for this form.
    if (first != 0 && last >= first && last <= line.size() && last - first < 16) {
        const char* p = line.data() + (first - 1);
        const char* const stop = line.data() + last;
        while (p < stop && *p == ' ') ++p;
        const char* const start = p;
        const bool negative = p < stop && *p == '-';
        if (negative) ++p;
        std::uint64_t mantissa = 0;
        std::size_t digits = 0;
        std::size_t fraction = 0;
        bool point = false;
        for (; p < stop; ++p) {
            const char c = *p;
            if (c >= '0' && c <= '9') {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
                ++digits;
                fraction += point ? 1 : 0;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        const char* const end = p;
        while (p < stop && *p == ' ') ++p;
        // A non-ASCII byte just after the field may mean that the range splits a character.
        // raw_field settles that, so such a line takes the general route.
        const bool boundary_ok = last == line.size() || static_cast<unsigned char>(line[last]) < 0x80;
        // p reaches stop only if nothing but blanks follows the number. "  -12.345" gives mantissa
        // 12345, fraction 3 and -12.345; "1 2" stops at the 2, and parse_decimal then refuses it.
        if (p == stop && end > start && digits > 0 && digits <= 15 && boundary_ok) {
            return short_decimal(mantissa, fraction, negative);
        }
    }
    return parse_decimal(field(line, first, last));
}

std::optional<std::int8_t> charge_in(std::string_view line) noexcept {
    const std::string_view text = field(line, 79, 80);
    if (text.empty()) return std::nullopt;
    int sign = 1;
    bool sign_seen = false;
    bool last_is_digit = false;
    int digit = 0;
    for (char c : text) {
        if (c == '+') {
            sign = 1;
            sign_seen = true;
        } else if (c == '-') {
            sign = -1;
            sign_seen = true;
        } else {
            // Signs leave this flag alone, so "2+" and "+2" both end with a digit seen, while "+A"
            // clears it and yields none.
            last_is_digit = c >= '0' && c <= '9';
            if (last_is_digit) digit = c - '0';
        }
    }
    if (!sign_seen || !last_is_digit) return std::nullopt;
    // Two columns holding a sign leave room for one digit, so the result lies between -9 and 9.
    return static_cast<std::int8_t>(sign * digit);
}

}  // namespace korvalin::pdb::fixed
