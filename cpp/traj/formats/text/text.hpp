#pragma once
// The shared text grammar of the whole-file text trajectory formats: lines
// split at line feeds (a trailing line feed starts no further line, one
// carriage return before a line feed goes with it), Unicode white space,
// tokens as runs of non-white-space characters, and unsigned and signed
// decimal integers.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/span/utf8.hpp"

namespace korvalin::traj::text {

// The byte length of the white-space character at the start of `s` (0 when
// none): ASCII answered inline, anything else by the Unicode table.
inline std::size_t space_at(std::string_view s) noexcept {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
    return core::leading_unicode_white_space(s);
}

// The text without leading and trailing white space.
std::string_view trim(std::string_view s) noexcept;

// Whether the text holds nothing but white space.
inline bool is_blank(std::string_view s) noexcept { return trim(s).empty(); }

// Walks the lines of a text.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) noexcept : rest_(text) {}
    // The next line, without its terminator; false when the text is used up.
    bool next(std::string_view& line) noexcept {
        if (rest_.empty()) return false;
        const std::size_t feed = rest_.find('\n');
        if (feed == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            ++line_;
            return true;
        }
        std::size_t end = feed;
        if (end > 0 && rest_[end - 1] == '\r') --end;
        line = rest_.substr(0, end);
        rest_.remove_prefix(feed + 1);
        ++line_;
        return true;
    }
    bool done() const noexcept { return rest_.empty(); }
    // The bytes not yet walked.
    std::string_view rest() const noexcept { return rest_; }
    // How many lines were walked: the 1-based number of the last one.
    std::uint64_t line() const noexcept { return line_; }

private:
    std::string_view rest_;
    std::uint64_t line_ = 0;
};

// The next line that is not blank; false when none is left.
inline bool next_nonblank(LineCursor& lines, std::string_view& line) noexcept {
    while (lines.next(line)) {
        if (!is_blank(line)) return true;
    }
    return false;
}

// Every line of a text.
std::vector<std::string_view> split_lines(std::string_view text);

// How many lines a text holds (a trailing line feed starts none).
std::uint64_t line_count(std::string_view text) noexcept;

// A frame of a text trajectory, counted from 0, and a 1-based line in it.
struct FrameLine {
    std::uint64_t frame = 0;
    std::uint64_t line = 0;
    friend bool operator==(const FrameLine&, const FrameLine&) = default;
};

// What a text trajectory parser tells besides its frames or its error:
// where a file that ends inside a frame ends (the frame, the file's last
// line; the complete frames before it are the result), or where a failure
// lies.
struct TextStop {
    std::optional<FrameLine> ended;
    std::optional<FrameLine> failed;
};

// Settles a frame that failed at `at` (its frame and the line read last),
// `rest` the text after that line: when the line is the last that is not
// blank, `at_end` holds (the failure is the file's end, not damage a line
// shows) and frames before it are complete, the file ended early: true,
// `stop->ended` set. Otherwise `stop->failed` is set and the failure
// stands: false. Without `stop`, always false.
bool ended_early(TextStop* stop, FrameLine at, std::string_view rest, bool at_end = true) noexcept;

// Walks the tokens of a line.
class TokenCursor {
public:
    explicit TokenCursor(std::string_view line) noexcept : rest_(line) {}
    bool next(std::string_view& token) noexcept {
        skip_space();
        if (rest_.empty()) return false;
        std::size_t i = 0;
        while (i < rest_.size() && space_at(rest_.substr(i)) == 0) ++i;
        token = rest_.substr(0, i);
        rest_.remove_prefix(i);
        return true;
    }
    std::optional<std::string_view> next() noexcept {
        std::string_view token;
        if (!next(token)) return std::nullopt;
        return token;
    }
    // What follows the tokens taken so far (leading white space kept).
    std::string_view rest() const noexcept { return rest_; }

private:
    void skip_space() noexcept {
        while (!rest_.empty()) {
            const std::size_t n = space_at(rest_);
            if (n == 0) return;
            rest_.remove_prefix(n);
        }
    }
    std::string_view rest_;
};

// The tokens of a line into `out` (cleared first).
void tokens(std::string_view line, std::vector<std::string_view>& out);
inline std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    tokens(line, out);
    return out;
}

// An unsigned decimal: an optional "+", then digits only, within T's range.
template <class T>
    requires std::is_unsigned_v<T>
std::optional<T> parse_unsigned(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, T(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// A signed decimal: an optional "+" or "-", then digits only, within T's range.
template <class T>
    requires std::is_signed_v<T>
std::optional<T> parse_signed(std::string_view s) noexcept {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated as a negative number, so that the smallest value fits.
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_sub_overflow(value, T(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    if (!negative) {
        if (value == std::numeric_limits<T>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

// A decimal floating-point number (optional sign, digits with an optional
// fraction, optional exponent, or inf, infinity and nan in any letter case).
std::optional<double> parse_f64(std::string_view s) noexcept;
// The same grammar rounded straight to a 32-bit float; none for a finite
// number beyond the 32-bit range (NaN and the infinities a text writes are
// returned as they are).
std::optional<float> parse_f32(std::string_view s) noexcept;

// Whether a byte offset of the text falls inside a multi-byte character
// (the byte there continues a character).
inline bool splits_character(std::string_view s, std::size_t offset) noexcept {
    return offset < s.size() && (static_cast<unsigned char>(s[offset]) & 0xC0) == 0x80;
}

// How many records of at least `min_bytes` bytes each fit into `bytes`:
// bounds a reservation taken from a declared count.
inline std::size_t reservable(std::uint64_t declared, std::size_t bytes, std::size_t min_bytes = 1) noexcept {
    const std::uint64_t fit = bytes / (min_bytes == 0 ? 1 : min_bytes) + 1;
    return static_cast<std::size_t>(declared < fit ? declared : fit);
}

}  // namespace korvalin::traj::text
