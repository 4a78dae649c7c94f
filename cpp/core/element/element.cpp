/*
 * Maps text to elements through the symbol grid, where 0 means that the letters form no symbol.
 * from_symbol must match the whole trimmed text or gives nothing, while infer_from_name looks at
 * leading letters and falls back to the unknown element. Both fold case first, because the grid
 * lookup takes only an upper-case first and a lower-case second letter.
 */
#include "core/element/element.hpp"

#include "core/element/element_table.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::core {

namespace {

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char to_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char to_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::optional<Element> Element::from_symbol(std::string_view text) noexcept {
    // Symbols are one or two ASCII letters: skip the trimming for the
    // common case of a bare symbol.
    if (text.size() > 2 || (!text.empty() && !is_ascii_letter(text.front())) ||
        (text.size() == 2 && !is_ascii_letter(text.back())))
        text = trim_unicode_whitespace(text);
    // Stays 0 for trimmed text that is empty or longer than two bytes, which is then refused
    // below.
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
    // The first letter found decides, even if it forms no symbol; later letters are not tried.
    // "1HB" skips the digit and gives hydrogen.
    for (char c : name)
        if (is_ascii_letter(c)) return Element(symbol_grid_lookup(to_upper(c), 0));
    return Element{};
}

// The check also guards the index, since numbers above 118 can be stored but have no table entry.
std::string_view Element::symbol() const noexcept { return is_known() ? ELEMENT_SYMBOLS[number_] : std::string_view{}; }

std::string Element::debug_string() const {
    std::string out = "Element(";
    out += is_known() ? symbol() : std::string_view("unknown");
    out += ')';
    return out;
}

}  // namespace korvalin::core
