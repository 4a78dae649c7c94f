#pragma once
// CIF 1.1 tokenizer.
//
// The lexer cuts already-validated UTF-8 text into data block headers, save
// frame markers, the loop_ keyword, tags and values. It never copies: every
// token text is a view into the input, which must outlive the tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::cif {

enum class TokenKind : std::uint8_t {
    Data = 0,       // data_<name>; text = the name (may be empty)
    SaveBegin = 1,  // save_<name>; text = the name
    SaveEnd = 2,    // save_ alone; text empty
    Loop = 3,       // loop_ in any letter case; text = the word
    Tag = 4,        // _category.item; text = the whole word with its "_"
    Value = 5,      // anything else; text = the content without delimiters
};

// How a value was written. Any style other than Bare makes the value a text.
enum class QuoteStyle : std::uint8_t {
    Bare = 0,
    Single = 1,
    Double = 2,
    TextField = 3,
};

struct Token {
    TokenKind kind = TokenKind::Value;
    QuoteStyle quote = QuoteStyle::Bare;  // meaningful for Value tokens only
    std::string_view text;
    std::uint64_t start = 0;   // byte offset of the first byte (quote or ";" included)
    std::uint64_t line = 0;    // 1-based line of the first byte
    std::uint64_t column = 0;  // 1-based byte column of the first byte
    std::uint64_t end = 0;     // byte offset just past the token
};

enum class LexErrorKind : std::uint8_t {
    UnterminatedQuote = 0,
    UnterminatedTextField = 1,
    InvalidText = 2,  // made by callers that check the input encoding
};

struct LexError {
    LexErrorKind kind = LexErrorKind::UnterminatedQuote;
    std::uint64_t start = 0;
    std::uint64_t line = 1;
    std::uint64_t column = 1;

    // The invalid-text error, at the very start of the input.
    static LexError invalid_text() noexcept { return LexError{LexErrorKind::InvalidText, 0, 1, 1}; }
    friend bool operator==(const LexError&, const LexError&) = default;
};

// The outcome of one `Lexer::next_token` call.
enum class LexStep : std::uint8_t { Token, End, Error };

// The line feeds among some bytes of the text: how many, and the offset
// just past the last of them (within those bytes; 0 when there is none).
struct LineFeeds {
    std::uint64_t count = 0;
    std::uint64_t past_last = 0;
};

class Lexer {
public:
    explicit Lexer(std::string_view text) noexcept : text_(text) {}
    // The lexer borrows its text: a temporary string would dangle.
    explicit Lexer(std::string&&) = delete;

    // Skips whitespace and comments and reads one token into `token`. At the
    // end of the text returns End (again on every later call). On an
    // unterminated quote or text field returns Error; the error is then
    // available from error() and the lexer should be abandoned.
    LexStep next_token(Token& token) noexcept;

    // The common case of next_token, for readers of loop values: skips
    // whitespace (not comments) and, when the next token is a bare value
    // that no keyword, tag, comment, quote or text field could start, reads
    // it into `value` and returns true. Otherwise returns false with the
    // lexer at that token (or the end), for next_token to read.
    bool next_bare_value(std::string_view& value) noexcept;

    // Advances by `count` bytes (clamped to the end of the text), counting the
    // line feeds passed over. Used after a consumer took raw text in bulk.
    void skip(std::uint64_t count) noexcept;
    // The same for `count` bytes whose line feeds the consumer counted.
    void skip(std::uint64_t count, LineFeeds feeds) noexcept;

    const LexError& error() const noexcept { return error_; }
    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t line() const noexcept { return line_; }
    std::uint64_t line_start() const noexcept { return line_start_; }
    std::string_view text() const noexcept { return text_; }
    // The text from the current position to the end.
    std::string_view rest() const noexcept { return pos_ < text_.size() ? text_.substr(pos_) : std::string_view{}; }

private:
    void advance_to(std::uint64_t target) noexcept;
    LexStep fail(LexErrorKind kind, std::uint64_t start, std::uint64_t line, std::uint64_t column) noexcept;

    std::string_view text_;
    std::uint64_t pos_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;
    LexError error_{};
};

// The CIF whitespace bytes: space, tab, line feed, form feed, carriage return.
bool is_cif_whitespace(unsigned char byte) noexcept;

// For a five-byte ASCII prefix such as "data_": the rest of `word` when its
// first five bytes equal `prefix` under ASCII case folding, else nothing.
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view word, std::string_view prefix) noexcept;

}  // namespace korvalin::cif
