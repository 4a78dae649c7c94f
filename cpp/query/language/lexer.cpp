/*
 * Turns selection text into tokens in one forward pass, and builds the syntax error and the
 * end-of-text span. lex looks at the byte under a Cursor and takes the operator, parenthesis,
 * quoted value or bare word branch, after skipping whitespace. The Cursor moves offset and line
 * together, so a token's start is taken before its bytes are consumed and its end afterwards. An
 * unclosed quote ends the pass, and the tokens gathered so far are dropped.
 */
#include "query/language/lexer.hpp"

#include <algorithm>

#include "query/language/utf8.hpp"

namespace korvalin::query {
namespace {

constexpr bool is_space(unsigned char b) noexcept {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

constexpr bool is_operator_char(unsigned char b) noexcept { return b == '!' || b == '<' || b == '=' || b == '>'; }

constexpr bool ends_bare_word(unsigned char b) noexcept {
    return is_space(b) || is_operator_char(b) || b == '(' || b == ')';
}

// Walks the text byte by byte, keeping the line and the start of the line.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    std::size_t offset() const noexcept { return offset_; }
    bool done() const noexcept { return offset_ >= text_.size(); }
    // Does no bounds check: call it only after done() is false or has(ahead) is true.
    unsigned char peek(std::size_t ahead = 0) const noexcept {
        return static_cast<unsigned char>(text_[offset_ + ahead]);
    }
    bool has(std::size_t ahead) const noexcept { return offset_ + ahead < text_.size(); }

    core::Position position() const noexcept { return core::Position{offset_, line_, offset_ - line_start_ + 1}; }

    // Stops at the end of the text even when n reaches past it. It steps over each byte so that
    // line feeds inside quoted values still move the line count.
    void advance(std::size_t n = 1) noexcept {
        const std::size_t end = std::min(text_.size(), offset_ + n);
        for (; offset_ < end; ++offset_) {
            if (text_[offset_] == '\n') {
                if (line_ != UINT64_MAX) ++line_;
                line_start_ = offset_ + 1;
            }
        }
    }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    std::uint64_t line_ = 1;
    std::size_t line_start_ = 0;
};

}  // namespace

core::Diagnostic syntax(const core::ByteSpan& where, std::string_view message) {
    return core::Diagnostic(core::Code::error(4001)).with_message(message).at(where);
}

core::ByteSpan end_position(std::string_view text) noexcept {
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (line != UINT64_MAX) ++line;
            line_start = i + 1;
        }
    }
    return core::ByteSpan{core::Position{text.size(), line, text.size() - line_start + 1}, text.size()};
}

std::expected<std::vector<Token>, core::Diagnostic> lex(std::string_view text) {
    std::vector<Token> tokens;
    Cursor cur(text);
    while (!cur.done()) {
        const unsigned char b = cur.peek();
        if (is_space(b)) {
            cur.advance();
            continue;
        }
        Token token;
        token.span.start = cur.position();
        if (is_operator_char(b)) {
            token.kind = TokenKind::Operator;
            // Only a following "=" joins, so ">=" is one token while "=>" gives "=" and then ">".
            const std::size_t n = (cur.has(1) && cur.peek(1) == '=') ? 2 : 1;
            token.text = std::string(text.substr(cur.offset(), n));
            cur.advance(n);
        } else if (b == '(' || b == ')') {
            token.kind = b == '(' ? TokenKind::Open : TokenKind::Close;
            cur.advance();
        } else if (b == '"' || b == '\'') {
            token.kind = TokenKind::Word;
            cur.advance();
            bool closed = false;
            while (!cur.done()) {
                const unsigned char c = cur.peek();
                if (c == b) {
                    cur.advance();
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    cur.advance();
                    if (cur.done()) break;
                    // Takes the whole escaped character, not just its first byte; the min keeps a
                    // sequence cut off by the end of the text within bounds. An escaped quote is
                    // copied here and so never reaches the closing test.
                    const std::size_t n = std::min(utf8_length(cur.peek()), text.size() - cur.offset());
                    token.text.append(text.substr(cur.offset(), n));
                    cur.advance(n);
                    continue;
                }
                token.text.push_back(static_cast<char>(c));
                cur.advance();
            }
            if (!closed) {
                return std::unexpected(
                    syntax(core::ByteSpan{token.span.start, text.size()}, "quoted selection value is not closed"));
            }
        } else {
            token.kind = TokenKind::Word;
            // The first byte has already failed the tests for space, operator and parenthesis, so
            // n ends at 1 or more and the outer loop moves on. Quotes do not end a bare word: ab"c
            // is one token.
            const std::size_t start = cur.offset();
            std::size_t n = 0;
            while (cur.has(n) && !ends_bare_word(cur.peek(n))) ++n;
            token.text.assign(text.substr(start, n));
            cur.advance(n);
        }
        token.span.end = cur.offset();
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace korvalin::query
