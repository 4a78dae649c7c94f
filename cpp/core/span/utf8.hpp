#pragma once
// UTF-8 checks on source text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::core {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// True when every byte is below 0x80 (plain ASCII, so valid UTF-8 too).
bool is_ascii(std::string_view text) noexcept;

// Where a text stops being UTF-8: the length of its valid prefix, and the
// length (1 to 3) of the ill-formed sequence that follows it, or 0 when the
// text ends inside a character that was well-formed so far.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::uint8_t error_len = 0;
};

// The first place where the bytes are not well-formed UTF-8, or none.
std::optional<Utf8Error> find_utf8_error(std::string_view text) noexcept;

// A well-formed character: its code point and its length in bytes.
struct Utf8Char {
    char32_t value = 0;
    std::size_t length = 0;
};

// The character the text starts with, or none when the text is empty or
// does not start with a well-formed character.
std::optional<Utf8Char> first_utf8_char(std::string_view text) noexcept;

// The error's text: "invalid utf-8 sequence of {n} bytes from index {i}", or
// "incomplete utf-8 byte sequence from index {i}" when the text ends inside a
// character.
std::string to_string(const Utf8Error& error);

// The text with every byte that is not part of a well-formed character
// written as a backslash, "x" and two lower-case hexadecimal digits ("\xff"),
// so that text taken from a damaged file can be shown in a message.
std::string escape_invalid_utf8(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp) noexcept;

// The text without trailing characters of the Unicode White_Space property.
// Expects valid UTF-8.
std::string_view trim_end_unicode_whitespace(std::string_view text) noexcept;

// The byte length of the white-space character that starts the text, 0 when
// none does (also when its bytes are not a well-formed character).
std::size_t leading_unicode_white_space(std::string_view text) noexcept;

// The text without leading and trailing characters of the Unicode White_Space
// property. Bytes that do not form a well-formed character are never space.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace korvalin::core
