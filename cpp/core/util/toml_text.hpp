#pragma once
// TOML text checked before a TOML parser sees it. toml++ 3.3 sends some
// characters beyond ASCII into an unreachable branch of its white-space test
// (undefined behaviour) when it meets them outside a string, and in a
// multi-line basic string right after a backslash (or after the backslash and
// blanks) or as the first character after a line-ending backslash and the
// white space it removes. TOML allows characters beyond ASCII only inside
// strings and comments, and no escape starts with one, so every other one is
// refused here with its position, as the parser reports malformed TOML; the
// one case that is valid TOML (a character after a line-ending backslash) is
// handed to the parser as its \u or \U escape, which reads as the same string.
// Nesting deeper than kTomlMaxDepth is refused too, at the part or bracket
// that goes past it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::core {

// The deepest node a checked TOML text may hold: the root table is depth 0,
// every part of a dotted key or table header and every array or inline table
// one level more.
inline constexpr std::uint32_t kTomlMaxDepth = 256;

// Why and where a TOML text was refused. Positions count as toml++ counts
// them: lines from 1, one per line feed; columns from 1, in code points.
struct TomlTextFault {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string message;
};

class TomlText {
public:
    // Checks `text`, which must outlive the result.
    static std::expected<TomlText, TomlTextFault> prepare(std::string_view text);

    // The text to hand to the parser.
    std::string_view text() const noexcept { return escaped_ ? std::string_view(rewritten_) : original_; }

    // A column the parser reports on `line`, as a column of the original text.
    std::uint64_t column(std::uint64_t line, std::uint64_t column) const noexcept;

private:
    // A character given to the parser as an escape: its line, its column in
    // the parser's text and the columns the escape adds.
    struct Escape {
        std::uint64_t line = 0;
        std::uint64_t column = 0;
        std::uint64_t extra = 0;
    };

    friend class TomlScanner;

    std::string_view original_;
    bool escaped_ = false;
    std::string rewritten_;
    std::vector<Escape> escapes_;
};

}  // namespace korvalin::core
