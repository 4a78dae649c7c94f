#include "core/util/toml_text.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <optional>
#include <utility>

#include "core/span/utf8.hpp"

namespace korvalin::core {

namespace {

// "U+01CE": at least four upper-case hexadecimal digits.
std::string code_point_name(char32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(value));
    return buffer;
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
bool is_line_break(char c) noexcept { return c == '\n' || c == '\r'; }
bool is_ascii(char c) noexcept { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

// Walks the text as the TOML lexer does: strings (basic and literal, one-line
// and multi-line, with the closing runs of up to five quotes) and comments
// may hold any character; everything else must be ASCII.
class TomlScanner {
public:
    explicit TomlScanner(std::string_view text) : text_(text) { out_.original_ = text; }

    std::expected<TomlText, TomlTextFault> run() {
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // a byte order mark, which the parser skips uncounted
        while (!stopped_ && at_ < text_.size()) {
            const char c = text_[at_];
            if (bare_ && !ends_bare_value(c)) {
                // Inside a bare value: quotes, brackets and braces are its own
                // characters, as the lexer reads them.
                if (!is_ascii(c)) {
                    refuse("unexpected character ",
                           ": TOML allows characters beyond ASCII only in strings and comments");
                } else {
                    advance();
                }
            } else if (c == '#') {
                bare_ = false;
                while (at_ < text_.size() && text_[at_] != '\n') advance();
            } else if (c == '"' || c == '\'') {
                if (mode_ == Mode::LineStart) start_key(base_);
                const bool multi_line = text_.substr(at_, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
                advance(multi_line ? 3 : 1);
                if (c == '\'') {
                    literal(multi_line);
                } else if (multi_line) {
                    multi_line_basic();
                } else {
                    basic();
                }
            } else if (!is_ascii(c)) {
                refuse("unexpected character ", ": TOML allows characters beyond ASCII only in strings and comments");
            } else {
                follow_bare_value(c);
                structure(c);
                advance();
            }
            if (fault_) return std::unexpected(std::move(*fault_));
        }
        if (fault_) return std::unexpected(std::move(*fault_));
        if (out_.escaped_) out_.rewritten_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    // Where the structural walk stands: at the start of a line of the root
    // level, in a key (dotted parts), in a table header, in a value, or in
    // what follows a header or a closed value up to the line's end.
    enum class Mode : std::uint8_t { LineStart, Key, Header, Value, Trailing };

    // An open array or inline table and the depth of its own node.
    struct Container {
        bool table = false;
        std::uint32_t depth = 0;
    };

    // Follows keys, headers, arrays and inline tables far enough to know how
    // deep every node of the parsed tree will sit (the root table is depth 0,
    // each part of a dotted key or header one level, each array or inline
    // table one more), and refuses a node deeper than kTomlMaxDepth: readers
    // walk and free the tree recursively, and a dotted key of thousands of
    // parts would otherwise exhaust a worker's stack. Malformed text is left
    // for the parser to refuse; this walk only counts.
    void structure(char c) {
        switch (mode_) {
            case Mode::LineStart:
                if (is_blank(c) || is_line_break(c)) return;
                if (c == '[') {
                    mode_ = Mode::Header;
                    parts_ = 1;
                    array_header_ = text_.substr(at_, 2) == "[[";
                    if (array_header_) advance();
                    deeper(parts_);
                    return;
                }
                start_key(base_);
                return structure(c);
            case Mode::Key:
                if (c == '.') {
                    ++parts_;
                    deeper(key_base_ + parts_);
                } else if (c == '=') {
                    mode_ = Mode::Value;
                    value_depth_ = key_base_ + parts_;
                } else if (c == '}') {
                    close('}');  // an empty inline table, or one after a trailing comma
                } else if (c == '\n' && open_.empty()) {
                    mode_ = Mode::LineStart;
                }
                return;
            case Mode::Header:
                if (c == '.') {
                    ++parts_;
                    deeper(parts_);
                } else if (c == ']') {
                    base_ = parts_ + (array_header_ ? 1 : 0);  // an array of tables holds its tables one deeper
                    deeper(base_);
                    mode_ = Mode::Trailing;
                    if (array_header_ && text_.substr(at_, 2) == "]]") advance();
                } else if (c == '\n') {
                    mode_ = Mode::LineStart;
                }
                return;
            case Mode::Value:
                if (c == '[' || c == '{') {
                    deeper(value_depth_);
                    open_.push_back({c == '{', value_depth_});
                    if (c == '{') {
                        start_key(value_depth_);
                    } else {
                        ++value_depth_;
                    }
                } else if (c == ',' && !open_.empty()) {
                    if (open_.back().table) {
                        start_key(open_.back().depth);
                    } else {
                        value_depth_ = open_.back().depth + 1;
                    }
                } else if (c == ']' || c == '}') {
                    close(c);
                } else if (c == '\n' && open_.empty()) {
                    mode_ = Mode::LineStart;
                }
                return;
            case Mode::Trailing:
                if (c == '\n') mode_ = Mode::LineStart;
                return;
        }
    }

    // A value that starts with anything but a quote, bracket or brace (a
    // number, a date, a word) is bare up to a blank, line break, comma,
    // closing bracket or brace, or comment: the lexer reads it on to there,
    // quotes, brackets and braces included (`-"""`, `4""{`), testing every
    // character as it does outside strings. Valid TOML puts none of those
    // inside one.
    void follow_bare_value(char c) noexcept {
        bare_ = mode_ == Mode::Value && !ends_bare_value(c) && c != '[' && c != '{' && c != '=';
    }
    static bool ends_bare_value(char c) noexcept {
        return is_blank(c) || is_line_break(c) || c == ',' || c == ']' || c == '}' || c == '#';
    }

    // A key that starts under a node at `depth`: its first part sits one
    // level below it.
    void start_key(std::uint32_t depth) {
        mode_ = Mode::Key;
        key_base_ = depth;
        parts_ = 1;
        deeper(key_base_ + parts_);
    }

    // The end of the array (`]`) or inline table (`}`) open innermost.
    void close(char c) {
        if (open_.empty() || open_.back().table != (c == '}')) return;
        open_.pop_back();
        if (open_.empty()) {
            mode_ = Mode::Trailing;
            return;
        }
        mode_ = Mode::Value;
        if (!open_.back().table) value_depth_ = open_.back().depth + 1;
    }

    void deeper(std::uint64_t depth) {
        if (depth > kTomlMaxDepth && !fault_)
            fail("nesting is deeper than " + std::to_string(kTomlMaxDepth) + " levels");
    }

    // One byte on; a line feed starts a line, every byte that starts a
    // character takes a column.
    void advance(std::size_t bytes = 1) {
        for (const std::size_t end = std::min(text_.size(), at_ + bytes); at_ < end; ++at_) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '\n') {
                ++line_;
                column_ = 1;
            } else if ((byte & 0xC0) != 0x80) {
                ++column_;
            }
        }
    }

    void fail(std::string message) { fault_ = TomlTextFault{line_, column_, std::move(message)}; }

    // Refuses the character at the current byte: `before` and `after` around
    // its name, or the byte alone when it starts no well-formed character.
    void refuse(std::string_view before, std::string_view after = {}) {
        if (const std::optional<Utf8Char> c = first_utf8_char(text_.substr(at_))) {
            fail(std::string(before) + code_point_name(c->value) + std::string(after));
            return;
        }
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "invalid UTF-8 byte 0x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(text_[at_])));
        fail(buffer);
    }

    // The number of `quote` bytes from the current one on, counted to five
    // at most (all a closing run looks at), so that a long run of quotes is
    // not counted again at every string it opens and closes.
    std::size_t quote_run(char quote) const {
        std::size_t end = at_;
        while (end < text_.size() && end - at_ < 5 && text_[end] == quote) ++end;
        return end - at_;
    }

    // A closing run of a multi-line string: three quotes, and up to two more
    // that belong to the string. Shorter runs are content.
    bool closes_multi_line(char quote) {
        const std::size_t run = quote_run(quote);
        advance(run >= 3 ? std::min<std::size_t>(run, 5) : run);
        return run >= 3;
    }

    // A line break inside a one-line string is refused by the parser, which
    // then reads nothing further: the scan can stop there too.
    void literal(bool multi_line) {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\'') {
                if (!multi_line) return advance();
                if (closes_multi_line('\'')) return;
            } else if (!multi_line && is_line_break(c)) {
                stopped_ = true;
                return;
            } else {
                advance();
            }
        }
    }

    void basic() {
        while (at_ < text_.size() && !fault_) {
            const char c = text_[at_];
            if (c == '"') return advance();
            if (is_line_break(c)) {
                stopped_ = true;
                return;
            }
            if (c == '\\') {
                escape();
            } else {
                advance();
            }
        }
    }

    // A backslash and the character it escapes; no escape starts with a
    // character beyond ASCII.
    void escape() {
        advance();
        if (at_ >= text_.size()) return;
        if (!is_ascii(text_[at_])) {
            refuse("invalid escape sequence: a backslash followed by ");
            return;
        }
        advance();
    }

    void multi_line_basic() {
        while (at_ < text_.size() && !fault_) {
            const char c = text_[at_];
            if (c == '"') {
                if (closes_multi_line('"')) return;
            } else if (c == '\\' && at_ + 1 < text_.size() &&
                       (is_blank(text_[at_ + 1]) || is_line_break(text_[at_ + 1]))) {
                line_ending_backslash();
            } else if (c == '\\') {
                escape();
            } else {
                advance();
            }
        }
    }

    // A backslash that ends its line: blanks may follow it before the line
    // break, and the blanks and line breaks after that are left out of the
    // string. The parser tests the first character after them for white space,
    // so one beyond ASCII goes to it as an escape.
    void line_ending_backslash() {
        advance();
        while (at_ < text_.size() && is_blank(text_[at_])) advance();
        if (at_ < text_.size() && !is_ascii(text_[at_])) {
            refuse("only spaces and tabs may follow a line-ending backslash, not ");
            return;
        }
        if (at_ >= text_.size() || !is_line_break(text_[at_])) return;  // the parser refuses what follows
        while (at_ < text_.size() && (is_blank(text_[at_]) || is_line_break(text_[at_]))) advance();
        if (at_ >= text_.size() || is_ascii(text_[at_])) return;
        const std::optional<Utf8Char> c = first_utf8_char(text_.substr(at_));
        if (!c) return refuse("");
        char escape[16];
        const int written = c->value <= 0xFFFF
                                ? std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c->value))
                                : std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(c->value));
        const auto extra = static_cast<std::uint64_t>(written) - 1;
        std::uint64_t shift = 0;
        for (const TomlText::Escape& e : out_.escapes_) shift += e.line == line_ ? e.extra : 0;
        out_.escapes_.push_back({line_, column_ + shift, extra});
        out_.rewritten_.append(text_.substr(copied_, at_ - copied_));
        out_.rewritten_.append(escape, static_cast<std::size_t>(written));
        out_.escaped_ = true;
        advance(c->length);
        copied_ = at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t copied_ = 0;  // bytes of the text already in the rewritten text
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    bool stopped_ = false;
    bool bare_ = false;  // inside a bare value (see follow_bare_value)
    Mode mode_ = Mode::LineStart;
    std::uint32_t base_ = 0;         // depth of the table the last header opened
    std::uint32_t key_base_ = 0;     // depth of the node the current key belongs to
    std::uint32_t parts_ = 0;        // parts of the current key or header so far
    std::uint32_t value_depth_ = 0;  // depth of the next value
    bool array_header_ = false;
    std::vector<Container> open_;
    std::optional<TomlTextFault> fault_;
    TomlText out_;
};

std::expected<TomlText, TomlTextFault> TomlText::prepare(std::string_view text) { return TomlScanner(text).run(); }

std::uint64_t TomlText::column(std::uint64_t line, std::uint64_t column) const noexcept {
    std::uint64_t original = column;
    for (const Escape& e : escapes_) {
        if (e.line == line && column > e.column) original -= std::min(e.extra, column - e.column);
    }
    return original;
}

}  // namespace korvalin::core
