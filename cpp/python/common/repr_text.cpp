/*
 * Builds the text pieces that the __repr__ methods join together. Numbers go through
 * std::to_chars, which ignores the locale, so the decimal point is a point everywhere. fixed falls
 * back on number when a value is not finite or does not fit, and both list forms share bracketed,
 * which differs between them only in how an item is shown.
 */
#include "python/common/repr_text.hpp"

#include <charconv>
#include <cmath>

#include "core/contract/policy_fields.hpp"

namespace korvalin::python::repr_text {

std::string quoted(std::string_view text) {
    std::string out;
    core::contract::append_debug_quoted(out, text);
    return out;
}

std::string quoted_or_none(const std::optional<std::string>& text) {
    return text ? quoted(std::string_view(*text)) : "None";
}

std::string quoted_or_none(const std::optional<std::string_view>& text) { return text ? quoted(*text) : "None"; }

std::string number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string number(float value) {
    // Infinities and NaN print the same at either width, so the double overload handles them;
    // finite values stay 32-bit to keep their shortest form.
    if (!std::isfinite(value)) return number(static_cast<double>(value));
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

std::string fixed(double value, int digits) {
    if (!std::isfinite(value)) return number(value);
    // The largest double has 309 digits before the point, so with a sign and the point 73 decimals
    // still fit; beyond that to_chars reports an error and number(value) is used.
    char buffer[384];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return ec == std::errc() ? std::string(buffer, end) : number(value);
}

std::string number_or_none(const std::optional<double>& value) { return value ? number(*value) : "None"; }

std::string integer_or_none(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "None";
}

namespace {

template <class T, class Show>
std::string bracketed(std::span<const T> values, std::size_t limit, Show show) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        // Tested after the separator is added: three values with limit 2 give "[1, 2, ...]", while
        // exactly two give "[1, 2]".
        if (i == limit) {
            out += "...";
            break;
        }
        out += show(values[i]);
    }
    return out + "]";
}

}  // namespace

std::string list(std::span<const std::uint64_t> values, std::size_t limit) {
    return bracketed(values, limit, [](std::uint64_t v) { return std::to_string(v); });
}

std::string quoted_list(std::span<const std::string> values, std::size_t limit) {
    return bracketed(values, limit, [](const std::string& v) { return quoted(std::string_view(v)); });
}

std::string shape(std::initializer_list<std::size_t> extents) {
    std::string out = "(";
    std::size_t i = 0;
    for (std::size_t e : extents) {
        if (i++ > 0) out += ", ";
        out += std::to_string(e);
    }
    // Python writes a one-element tuple with a trailing comma; no extents at all give "()".
    if (extents.size() == 1) out += ",";
    return out + ")";
}

}  // namespace korvalin::python::repr_text
