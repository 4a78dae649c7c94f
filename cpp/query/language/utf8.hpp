#pragma once
// UTF-8 stepping for selection text. Text is expected to be UTF-8; a byte
// that does not start a well-formed character is taken as one unit of its
// own, so that nothing ever reads past the end of the text.

#include <cstddef>
#include <string_view>

namespace korvalin::query {

// The length a character starting with this byte claims (1 for a byte that
// cannot start one).
std::size_t utf8_length(unsigned char lead) noexcept;

// One unit of text: a code point and its length in bytes.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = true;
};

// Decodes the unit at byte i (i < text.size()). An ill-formed byte comes
// back with length 1, valid false and a value above U+10FFFF that no
// well-formed character has (0x110000 + the byte).
CodePoint decode_utf8(std::string_view text, std::size_t i) noexcept;

// The start of the unit that ends right before byte i (i > 0).
std::size_t previous_boundary(std::string_view text, std::size_t i) noexcept;

}  // namespace korvalin::query
