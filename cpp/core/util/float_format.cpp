/*
 * Formats floats from the shortest scientific digits of std::to_chars, which are then rearranged
 * as text, so no further rounding occurs. append_plain() moves the decimal point and fills in
 * zeros; debug_text() chooses between it and append_exponent() by magnitude. Templates keep float
 * and double apart, because the shortest digits depend on the type.
 */
#include "core/util/float_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace korvalin::core {
namespace {

// Returns true when it wrote the value. It must run before the digit code, which relies on finding
// an 'e' in the text.
template <typename F>
bool append_special(std::string& out, F value) {
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// The shortest round-trip digits, written out in plain decimal notation:
// 1e20f is "100000000000000000000", not the 21 exact digits of the float.
template <typename F>
void append_plain(std::string& out, F value) {
    if (append_special(out, value)) return;
    std::array<char, 64> buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a "+" is stepped over and a "-" is left in.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // 1.5e-05 has digits "15" and exponent -5: "0." then four zeros then "15" gives 0.000015.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // The count of digits before the point. 1.5e+16 needs 17, so "15" gets 15 zeros; 1.2345e+02
    // needs 3, so "12345" splits into 123.45.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
    } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
    }
}

// Shortest round-trip digits in scientific form, rewritten without the "+" and
// leading zeros of the exponent: "1.5e+16" -> "1.5e16", "1e-05" -> "1e-5".
template <typename F>
void append_exponent(std::string& out, F value) {
    std::array<char, 64> buf;
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    auto e = text.find('e');
    out.append(text.substr(0, e));
    out += 'e';
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp.front() == '-') {
        out += '-';
        exp.remove_prefix(1);
    } else if (!exp.empty() && exp.front() == '+') {
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out.append(exp);
}

template <typename F>
std::string debug_text(F value) {
    std::string out;
    if (append_special(out, value)) return out;
    F magnitude = std::fabs(value);
    // Zero is excluded because it lies below the lower bound and would otherwise come out as
    // "0e0". The bounds are converted to F, so the float nearest 1e-4 still prints plainly.
    if (magnitude != 0 && (magnitude < F(1e-4) || magnitude >= F(1e16))) {
        append_exponent(out, value);
        return out;
    }
    append_plain(out, value);
    // `out` started empty, so a point found here belongs to this value. NaN and the infinities
    // have returned already and get no ".0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

void append_float(std::string& out, double value) { append_plain(out, value); }
// Not widened to double: 0.1f would then print as 0.10000000149011612.
void append_float(std::string& out, float value) { append_plain(out, value); }

std::string format_float(double value) {
    std::string out;
    append_plain(out, value);
    return out;
}

std::string format_float(float value) {
    std::string out;
    append_plain(out, value);
    return out;
}

std::string format_float_debug(double value) { return debug_text(value); }
std::string format_float_debug(float value) { return debug_text(value); }

}  // namespace korvalin::core
