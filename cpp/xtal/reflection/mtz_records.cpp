/*
 * Splits text into words at Unicode white space, and decodes and encodes single UTF-8 characters
 * for fixed-size records. One scan, word_length, decides where a word ends for split_record,
 * tokens and has_white_space, so the three agree on what separates words. The pieces handed back
 * are views into the caller's text and hold only while that text lives. The append functions add
 * to the end of the caller's string and keep what it already holds.
 */
#include "xtal/reflection/mtz_records.hpp"

#include "core/span/utf8.hpp"

namespace korvalin::xtal::mtz_records {

namespace {

// The byte length of the UTF-8 character a lead byte starts (1 for a byte
// that starts none, so that scanning always advances).
std::size_t char_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The length of the run of characters before the first white space.
std::size_t word_length(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && core::leading_unicode_white_space(text.substr(i)) == 0) {
        i += char_length(static_cast<unsigned char>(text[i]));
    }
    // A last character cut short can carry i past the end: for the bytes 61 E2, i goes 1, then 4,
    // with size 2. The clamp keeps the later substr and remove_prefix calls in range.
    return std::min(i, text.size());
}

}  // namespace

Record split_record(std::string_view trimmed) noexcept {
    const std::size_t length = word_length(trimmed);
    std::string_view rest = trimmed.substr(length);
    while (!rest.empty()) {
        std::size_t space = core::leading_unicode_white_space(rest);
        if (space == 0) break;
        rest.remove_prefix(space);
    }
    return Record{trimmed.substr(0, length), rest};
}

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        if (std::size_t space = core::leading_unicode_white_space(text)) {
            text.remove_prefix(space);
            continue;
        }
        // The text starts with no white space here, so the length is at least 1 and the loop
        // always advances.
        const std::size_t length = word_length(text);
        out.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

bool has_white_space(std::string_view text) noexcept { return word_length(text) != text.size(); }

CodePoint first_code_point(std::string_view text) noexcept {
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = std::min(char_length(lead), text.size());
    // The mask keeps the lead byte's payload bits, 0x1F for two bytes: C3 85 gives 3, then 3 << 6
    // | 5 = 0xC5.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return CodePoint{value, length};
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_record(std::string& out, std::string_view text) {
    if (text.size() > kRecordBytes) {
        // Index 80 exists because the text is longer than 80 bytes. With a three-byte character at
        // 79 to 81, cut drops to 79 and one blank is added.
        std::size_t cut = kRecordBytes;
        // Back off to the start of the character that the cut would split.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    out.append(text);
    out.append(kRecordBytes - text.size(), ' ');
}

}  // namespace korvalin::xtal::mtz_records
