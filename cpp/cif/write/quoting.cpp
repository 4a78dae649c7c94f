/*
 * Chooses the written form of a CIF text value: bare, quoted or as a text field. quoted_form makes
 * the choice and returns the opening, value and closing as separate views, which the string and
 * stream functions then put out in that order. needs_quoting only decides whether a value may
 * stand bare, and has_faithful_form tells beforehand whether the chosen form reads back unchanged.
 */
#include "cif/write/quoting.hpp"

#include <cstring>

#include "core/io/text_output.hpp"

namespace korvalin::cif::write {
namespace {

inline bool contains(std::string_view s, char c) noexcept {
    return !s.empty() && std::memchr(s.data(), c, s.size()) != nullptr;
}

inline unsigned char fold(char c) noexcept {
    auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

// Only value is folded, so lower must already be in lower case.
bool equals_folded(std::string_view value, std::string_view lower) noexcept {
    if (value.size() != lower.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (fold(value[i]) != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
}

bool starts_folded(std::string_view value, std::string_view lower) noexcept {
    return value.size() >= lower.size() && equals_folded(value.substr(0, lower.size()), lower);
}

// Any character with the Unicode White_Space property, in UTF-8.
bool has_unicode_whitespace(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return true;
        if (b < 0xC2) continue;
        // Bytes past the end read as 0, which fits none of the sequences below, so a value cut off
        // inside a character is neither overrun nor taken as white space.
        unsigned char b1 = i + 1 < n ? p[i + 1] : 0;
        unsigned char b2 = i + 2 < n ? p[i + 2] : 0;
        switch (b) {
            case 0xC2:  // U+0085, U+00A0
                if (b1 == 0x85 || b1 == 0xA0) return true;
                break;
            case 0xE1:  // U+1680
                if (b1 == 0x9A && b2 == 0x80) return true;
                break;
            case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
                if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
                    return true;
                }
                if (b1 == 0x81 && b2 == 0x9F) return true;
                break;
            case 0xE3:  // U+3000
                if (b1 == 0x80 && b2 == 0x80) return true;
                break;
            default: break;
        }
    }
    return false;
}

constexpr std::string_view kTextFieldDelimiter = "\n;";

}  // namespace

bool needs_quoting(std::string_view value) noexcept {
    if (value.empty()) return true;
    if (has_unicode_whitespace(value)) return true;
    if (value == "." || value == "?") return true;
    switch (value[0]) {
        case '#':
        case '\'':
        case '"':
        case '$':
        case ';':
        case '[':
        case ']':
        case '_': return true;
        default: break;
    }
    // "loop_", "stop_" and "global_" count only as whole values, "data_" and "save_" also as
    // prefixes: "loop_1" stays bare, "DATA_x" gets quotes.
    return equals_folded(value, "loop_") || equals_folded(value, "stop_") || equals_folded(value, "global_") ||
           starts_folded(value, "data_") || starts_folded(value, "save_");
}

QuotedForm quoted_form(std::string_view value) noexcept {
    if (value.empty()) return {"''", {}, {}};
    const bool single = contains(value, '\'');
    // Tested before the bare form, since a line end or both quote characters lead to a text field
    // whatever else the value holds: a'b"c becomes one although it has no white space.
    if (contains(value, '\n') || (single && contains(value, '"'))) {
        return {kTextFieldDelimiter, value, kTextFieldDelimiter};
    }
    if (!needs_quoting(value)) return {{}, value, {}};
    // A value with a single quote that gets this far has no double quote, so "it's so" can go
    // between double quotes. O5' does not get here, as it may stand bare.
    if (single) return {"\"", value, "\""};
    return {"'", value, "'"};
}

std::string quote_text(std::string_view value) {
    std::string out;
    const QuotedForm form = quoted_form(value);
    out.reserve(form.size());
    out.append(form.open).append(form.value).append(form.close);
    return out;
}

void append_quoted(std::string& out, std::string_view value) {
    const QuotedForm form = quoted_form(value);
    out.append(form.open).append(form.value).append(form.close);
}

void write_quoted_to(core::TextOutput& out, std::string_view value) {
    // Nothing is written after an earlier error, and the first failed piece ends the value. No
    // result is returned, so callers must ask out.
    if (out.error()) return;
    const QuotedForm form = quoted_form(value);
    for (std::string_view piece : {form.open, form.value, form.close}) {
        if (!piece.empty() && !out.write_str(piece)) return;
    }
}

bool has_faithful_form(std::string_view value) noexcept {
    // Only values that need a text field can fail: "a\n;b" holds the closing delimiter and is
    // refused, while "a\nb;" passes.
    if (quoted_form(value).open != kTextFieldDelimiter) return true;
    if (value.front() == '\n' || value.front() == '\r') return false;
    return value.find(kTextFieldDelimiter) == std::string_view::npos;
}

}  // namespace korvalin::cif::write
