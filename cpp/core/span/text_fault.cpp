/*
 * Scans text for bytes that disqualify it and builds the diagnostic for a NUL byte. The quick pass
 * in is_ascii_text settles plain input; for the rest, find_text_fault locates the first NUL with
 * memchr and checks UTF-8 only in front of it. Wording and placing are separate steps:
 * nul_byte_refusal picks the message and remedy, and nul_byte_finding attaches a one-byte span at
 * the position from find_nul_byte.
 */
#include "core/span/text_fault.hpp"

#include "core/span/utf8.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::core {

std::optional<Position> find_nul_byte(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul == nullptr) return std::nullopt;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (const char* at = text.data(); at < text.data() + offset;) {
        const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(text.data() + offset - at));
        if (feed == nullptr) break;
        ++line;
        at = static_cast<const char*>(feed) + 1;
        line_start = static_cast<std::size_t>(at - text.data());
    }
    return Position{offset, line, offset - line_start + 1};
}

Diagnostic nul_byte_refusal(std::string_view text) {
    Diagnostic refused = Diagnostic(Code::error(1201)).with_message("input holds a NUL byte, which no text does");
    // A tar archive under a text name (its header block holds the member's
    // name, NUL-padded, and "ustar" at byte 257) is named as such.
    if (text.size() >= 512 && text.substr(257, 5) == "ustar") {
        // A name that fills all 100 bytes has no NUL among them, so the length is capped there.
        const std::string_view member = text.substr(0, std::min<std::size_t>(text.find('\0'), 100));
        return std::move(refused).with_context("remedy", "the file is a tar archive, not text: extract its member \"" +
                                                             std::string(member) + "\" from it and read that");
    }
    return std::move(refused).with_context(
        "remedy", "the file is damaged or is not text: a NUL byte stands where a character should");
}

std::optional<Diagnostic> nul_byte_finding(std::string_view text) {
    const std::optional<Position> at = find_nul_byte(text);
    if (!at) return std::nullopt;
    return nul_byte_refusal(text).at(ByteSpan{*at, at->byte_offset + 1});
}

TextFault find_text_fault(std::string_view text) noexcept {
    if (text.empty()) return TextFault::None;  // memchr is not given an empty view's null pointer
    // Most texts are ASCII without NUL bytes: one pass tells.
    if (is_ascii_text(text)) return TextFault::None;
    const void* nul = std::memchr(text.data(), '\0', text.size());
    const std::size_t before =
        nul == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    // Bytes after the NUL are not judged: 'a', NUL, 0xFF gives Nul, while 0xFF, NUL gives
    // InvalidUtf8. A character cut short by the NUL also gives InvalidUtf8.
    if (!is_valid_utf8(text.substr(0, before))) return TextFault::InvalidUtf8;
    return nul == nullptr ? TextFault::None : TextFault::Nul;
}

bool is_ascii_text(std::string_view text) noexcept {
    // 64 bytes at a time, then bytes: a byte with its high bit set, or zero.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= text.size(); i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2),
                      d = _mm_loadu_si128(p + 3);
        const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        // Zero bytes must be looked for in each register by itself, because OR-ing the data first
        // would hide a zero behind a non-zero byte in the same lane. A match sets its lane to
        // 0xFF, so the high bit shows in the mask below.
        const __m128i nul = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                         _mm_or_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(d, zero)));
        if (_mm_movemask_epi8(_mm_or_si128(high, nul)) != 0) return false;
    }
#endif
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 || byte == 0) return false;
    }
    return true;
}

}  // namespace korvalin::core
