#include "cif/syntax/parser.hpp"

#include <cstring>

namespace korvalin::cif {

std::pair<std::string_view, std::string_view> split_tag(std::string_view tag) noexcept {
    if (!tag.empty() && tag.front() == '_') tag.remove_prefix(1);
    const std::size_t dot = tag.find('.');
    if (dot == std::string_view::npos) return {tag, tag};
    return {tag.substr(0, dot), tag.substr(dot + 1)};
}

core::Diagnostic lex_finding(const LexError& error) {
    const core::ByteSpan span{core::Position{error.start, error.line, error.column}, error.start};
    switch (error.kind) {
        case LexErrorKind::UnterminatedQuote:
            return core::Diagnostic(core::Code::error(1101)).at(span);
        case LexErrorKind::UnterminatedTextField:
            return core::Diagnostic(core::Code::error(1102)).at(span);
        case LexErrorKind::InvalidText:
            break;
    }
    return core::Diagnostic(core::Code::error(1201))
        .with_message("input is not valid text")
        .at(core::ByteSpan{core::Position{0, 1, 1}, 0});
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) low = 0xA0;   // no overlong forms
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i <= extra) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace korvalin::cif
