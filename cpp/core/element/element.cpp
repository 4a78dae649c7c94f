#include "core/element/element.hpp"

#include "core/element/element_table.hpp"

namespace korvalin::core {

namespace {

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char to_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char to_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Length of the Unicode white-space character that starts at `p` (UTF-8), or
// 0 when none starts there.
std::size_t leading_space(std::string_view s) noexcept {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (s.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b1 == 0x85 || b1 == 0xA0) return 2;  // NEL, NO-BREAK SPACE
    }
    if (s.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // OGHAM SPACE MARK
        if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;  // U+2000-200A, LINE/PARAGRAPH SEPARATOR, NARROW NO-BREAK SPACE
        if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // MEDIUM MATHEMATICAL SPACE
        if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // IDEOGRAPHIC SPACE
    }
    return 0;
}

std::size_t trailing_space(std::string_view s) noexcept {
    for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (s.size() < len) break;
        if (leading_space(s.substr(s.size() - len)) == len) return len;
    }
    return 0;
}

std::string_view trim_unicode_space(std::string_view s) noexcept {
    while (std::size_t n = leading_space(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

std::optional<Element> Element::from_symbol(std::string_view text) noexcept {
    // Symbols are one or two ASCII letters: skip the trimming for the
    // common case of a bare symbol.
    if (text.size() > 2 || (!text.empty() && !is_ascii_letter(text.front())) ||
        (text.size() == 2 && !is_ascii_letter(text.back())))
        text = trim_unicode_space(text);
    std::uint8_t number = 0;
    if (text.size() == 1) {
        const char c = text[0];
        if (c == 'D' || c == 'd' || c == 'T' || c == 't') return Element(1);
        if (!is_ascii_letter(c)) return std::nullopt;
        number = symbol_grid_lookup(to_upper(c), 0);
    } else if (text.size() == 2) {
        if (!is_ascii_letter(text[0]) || !is_ascii_letter(text[1])) return std::nullopt;
        number = symbol_grid_lookup(to_upper(text[0]), to_lower(text[1]));
    }
    if (number == 0) return std::nullopt;
    return Element(number);
}

Element Element::infer_from_name(std::string_view name) noexcept {
    if (name.size() >= 2 && is_ascii_letter(name[0]) && is_ascii_letter(name[1])) {
        const std::uint8_t pair = symbol_grid_lookup(to_upper(name[0]), to_lower(name[1]));
        if (pair != 0) return Element(pair);
    }
    for (char c : name)
        if (is_ascii_letter(c)) return Element(symbol_grid_lookup(to_upper(c), 0));
    return Element{};
}

std::string_view Element::symbol() const noexcept {
    return is_known() ? ELEMENT_SYMBOLS[number_] : std::string_view{};
}

std::string Element::debug_string() const {
    std::string out = "Element(";
    out += is_known() ? symbol() : std::string_view("unknown");
    out += ')';
    return out;
}

}  // namespace korvalin::core
