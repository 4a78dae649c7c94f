/*
 * Checks, decodes, escapes and trims UTF-8 held in string views. There are two validators:
 * is_valid_utf8 skips ASCII in wide blocks and gives a plain yes or no, while find_utf8_error also
 * tells where the first fault lies and how long it is. first_utf8_char and escape_invalid_utf8
 * build on the second, the latter calling it again after each fault. The trimming functions decode
 * characters themselves and share is_unicode_white_space as their only test of what to remove.
 */
#include "core/span/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::core {

std::string to_string(const Utf8Error& error) {
    // Length 0 marks a character cut off by the end of the text, not an empty fault, so it gets
    // its own wording.
    if (error.error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(error.error_len) + " bytes from index " +
           std::to_string(error.valid_up_to);
}

bool is_ascii(std::string_view text) noexcept {
    // 64 bytes at a time, then words, then bytes.
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= text.size(); i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0) return false;
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the word at any alignment. The mask tests the high bit of all eight bytes
        // at once, so byte order does not matter.
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        // Runs of ASCII, 128, 64 then eight bytes at a time.
#if defined(__SSE2__)
        while (i + 128 <= text.size()) {
            const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
            const __m128i low = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                             _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
            const __m128i high = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p + 4), _mm_loadu_si128(p + 5)),
                                              _mm_or_si128(_mm_loadu_si128(p + 6), _mm_loadu_si128(p + 7)));
            // The high bit may lie in either half, so the 64-byte loop below still gets a chance
            // to skip the first one.
            if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
            i += 128;
        }
        while (i + 64 <= text.size()) {
            const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                             _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#endif
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // The non-ASCII byte is somewhere in these eight. Any ASCII bytes before it are
            // stepped over singly further down, with the block loops tried again after each.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        // The last byte of the character, at i + extra, must lie inside the text; this also keeps
        // the reads below in bounds.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        // The decoded value exposes what the bit patterns let through: C0 80 decodes to 0, below
        // the two-byte minimum of 0x80, ED A0 80 to the surrogate 0xD800, and F5 80 80 80 to
        // 0x140000, above the last code point.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<Utf8Error> find_utf8_error(std::string_view text) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The accepted range of the second byte depends on the lead byte (no
        // overlong forms, surrogates or code points above U+10FFFF); every later
        // byte is a plain continuation byte.
        std::size_t width = 0;
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII; they fall
        // through to the one-byte error, as stray continuation bytes do.
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            // The narrowed bounds sit exactly at the edges: E0 A0 80 is U+0800, ED 9F BF is
            // U+D7FF, F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        for (std::size_t k = 1; k < width; ++k) {
            // Length 0 is reported only if the bytes present all fit: E2 82 at the end gives 0,
            // but E2 41 fails on its second byte and gives 1.
            if (i + k >= text.size()) return Utf8Error{i, 0};
            const unsigned char next = byte(i + k);
            const bool fits = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
            // The length covers the k bytes that fitted and leaves out the one that did not, since
            // that byte may start a character of its own. E2 82 41 gives 2, and 41 remains
            // readable as 'A'.
            if (!fits) return Utf8Error{i, static_cast<std::uint8_t>(k)};
        }
        i += width;
    }
    return std::nullopt;
}

std::optional<Utf8Char> first_utf8_char(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    // A stray continuation byte or an impossible lead also lands on 4; the validation below turns
    // it down. Only the first character is checked, so faults later in the text do not matter.
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    if (text.size() < length || find_utf8_error(text.substr(0, length))) return std::nullopt;
    // The shift yields the payload mask of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. E2 82 AC starts from 2, becomes 0x82 and ends as 0x20AC.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return Utf8Char{value, length};
}

// Valid stretches are copied unchanged, including any backslashes, and each faulty byte becomes \x
// with two hex digits: 'a', FF, 'b' comes out as a\xffb.
std::string escape_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto bad = find_utf8_error(text);
        const std::size_t good = bad ? bad->valid_up_to : text.size();
        out.append(text.substr(0, good));
        text.remove_prefix(good);
        // With no error found, the whole rest was good and the text is now empty, so leaving here
        // keeps bad from being dereferenced while it holds nothing. Otherwise n is at least 1 and
        // the loop advances.
        if (text.empty()) break;
        // An ill-formed sequence, or a character cut by the end of the text.
        const std::size_t n = bad->error_len == 0 ? text.size() : bad->error_len;
        for (std::size_t k = 0; k < n; ++k) {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(text[k]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        text.remove_prefix(n);
    }
    return out;
}

bool is_unicode_white_space(char32_t cp) noexcept {
    // The range ending at U+200A leaves out the zero-width space U+200B, and U+FEFF is not white
    // space here either.
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Expects well-formed UTF-8, as it decodes the last character without checking it. For 'a'
// followed by E3 80 80, start is 1 and the value 0x3000, so three bytes are removed and 'a' ends
// the loop.
std::string_view trim_end_unicode_whitespace(std::string_view text) noexcept {
    while (!text.empty()) {
        // Step back to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto lead = static_cast<unsigned char>(text[start]);
        std::uint32_t cp = lead < 0x80   ? lead
                           : lead < 0xE0 ? (lead & 0x1F)
                           : lead < 0xF0 ? (lead & 0x0F)
                                         : (lead & 0x07);
        for (std::size_t k = start + 1; k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
        if (!is_unicode_white_space(cp)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Returns the byte length of the white-space character the text starts with, or 0 if there is
// none, so callers can use the result both as a test and as the number of bytes to drop.
std::size_t leading_unicode_white_space(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return is_unicode_white_space(lead) ? 1 : 0;
    // Every white-space character past ASCII takes two or three bytes.
    const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    // Length 0 covers four-byte leads and stray continuation bytes, neither of which can begin a
    // white-space character.
    if (length == 0 || text.size() < length) return 0;
    std::uint32_t cp = lead & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    return is_unicode_white_space(cp) ? length : 0;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    while (const std::size_t n = leading_unicode_white_space(text)) text.remove_prefix(n);
    // From the end: a white-space character is one, two or three bytes long.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
            // The character must fill the suffix exactly. With C2 A0 at the end, n = 1 sees a lone
            // continuation byte and gets 0, then n = 2 matches. For " b", n = 2 gets 1 from the
            // space, which differs from 2, so the 'b' stays.
            if (leading_unicode_white_space(text.substr(text.size() - n)) == n) {
                text.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

}  // namespace korvalin::core
