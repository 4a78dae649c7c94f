#pragma once
// UTF-8 checks on source text.

#include <string_view>

namespace korvalin::core {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp) noexcept;

// The text without trailing characters of the Unicode White_Space property.
// Expects valid UTF-8.
std::string_view trim_end_unicode_whitespace(std::string_view text) noexcept;

// The text without leading and trailing characters of the Unicode White_Space
// property. Bytes that do not form a well-formed character are never space.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace korvalin::core
