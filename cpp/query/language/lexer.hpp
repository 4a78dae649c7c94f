#pragma once
// Cuts selection text into tokens.
//
// Words are separated by tab, line feed, form feed, carriage return and space
// (a vertical tab is part of a word); "(" and ")" are tokens of their own;
// "!", "<", "=" and ">" form an operator, together with an "=" right after
// them. A double or single quote opens a quoted value that runs to the next
// unescaped quote of the same kind: the quotes are dropped and a backslash
// takes the next character literally. A quoted value becomes a Word exactly
// like a bare word, so quoting never turns a keyword into a value.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/span/location.hpp"

namespace korvalin::query {

enum class TokenKind : std::uint8_t { Word, Operator, Open, Close };

// One token: its kind, its text (words and operators only) and where it lies.
// Lines are counted at line feeds only, columns in bytes, both from 1.
struct Token {
    TokenKind kind = TokenKind::Word;
    std::string text;
    core::ByteSpan span;
};

// The tokens of a selection text in order, or the first lexing error
// ("quoted selection value is not closed", from the opening quote to the end
// of the text).
std::expected<std::vector<Token>, core::Diagnostic> lex(std::string_view text);

// The syntax error of the selection language: code 4001 of error kind, the
// message, no context, the span.
core::Diagnostic syntax(const core::ByteSpan& where, std::string_view message);

// The zero-width span at the end of a text: its line is one more than the
// number of line feeds, its column one more than the bytes after the last one.
core::ByteSpan end_position(std::string_view text) noexcept;

}  // namespace korvalin::query
