#include "query/language/utf8.hpp"

namespace korvalin::query {

std::size_t utf8_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

CodePoint decode_utf8(std::string_view text, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(text[i]);
    const CodePoint invalid{0x110000u + lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    const std::size_t length = utf8_length(lead);
    if (length == 1 || i + length > text.size()) return invalid;
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return invalid;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length, true};
}

std::size_t previous_boundary(std::string_view text, std::size_t i) noexcept {
    // Step back over at most three continuation bytes to a lead byte whose
    // character ends exactly at i; otherwise the byte before i is a unit.
    for (std::size_t back = 2; back <= 4 && back <= i; ++back) {
        const std::size_t start = i - back;
        const auto b = static_cast<unsigned char>(text[start]);
        if ((b & 0xC0) == 0x80) continue;
        const CodePoint cp = decode_utf8(text, start);
        return (cp.valid && cp.length == back) ? start : i - 1;
    }
    return i - 1;
}

}  // namespace korvalin::query
