/*
 * Splits CIF text into tags, values and keywords as views into the text, keeping track of the line
 * and column as it goes. next_token handles every kind of token, while next_bare_value is a
 * shorter path for plain words that declines anything else and leaves the position at its first
 * character, so that next_token can read it. The position, the line number and the offset of the
 * line's start form one shared state: code that moves past a line feed must update all three,
 * because columns and the detection of text fields are computed from the line start.
 */
#include "cif/syntax/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cif/syntax/value_scanner.hpp"

namespace korvalin::cif {
namespace {

// Vertical tab and the other control bytes are left out on purpose, so they count as word
// characters; word_end relies on every entry being below 0x21.
constexpr std::array<bool, 256> make_whitespace_table() {
    std::array<bool, 256> table{};
    table[' '] = true;
    table['\t'] = true;
    table['\n'] = true;
    table['\f'] = true;
    table['\r'] = true;
    return table;
}

constexpr std::array<bool, 256> kWhitespace = make_whitespace_table();

inline bool white(char c) noexcept { return kWhitespace[static_cast<unsigned char>(c)]; }

// Folds ASCII letters only, independent of the locale; other bytes pass unchanged.
inline unsigned char fold(char c) noexcept {
    auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

// Offset of the first whitespace byte at or after `from`, or text.size().
// Eight bytes at a time: a word without any byte below 0x21 holds no
// whitespace; a word with one is resolved byte by byte from that byte on.
inline std::size_t word_end(std::string_view text, std::size_t from) noexcept {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = from;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        // High bit set in every byte lane whose value is below 0x21 (the lowest
        // flagged lane is exact; higher lanes are rechecked byte by byte).
        std::uint64_t low = (word - kOnes * 0x21) & ~word & kHigh;
        if (low == 0) {
            i += 8;
            continue;
        }
        // Taking the lowest set bit as the first byte relies on little-endian loading. Only that
        // lane can be believed: in a space followed by "!", the borrow from the space flags the
        // "!" as well. For "ab cdefg" the lane is 2 and the scan moves to the space.
        std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(low)) / 8;
        i += lane;
        if (white(data[i])) return i;
        ++i;  // a control byte or vertical tab: a word character
    }
    while (i < size && !white(data[i])) ++i;
    return i;
}

}  // namespace

bool is_cif_whitespace(unsigned char byte) noexcept { return kWhitespace[byte]; }

// The vector part takes whole 16-byte blocks and the plain loop at the end takes the rest, or
// everything where SSE2 is not available.
std::uint64_t count_line_feeds(const char* data, std::size_t size) noexcept {
    std::uint64_t feeds = 0;
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= size) {
        // Up to 255 rounds of 16 bytes count into byte lanes, then are summed.
        __m128i lanes = zero;
        // A byte lane holds at most 255, so a 256th round could wrap it to zero. For 5000 bytes
        // this gives rounds of 255 and then 57, leaving 8 bytes for the plain loop.
        const std::size_t rounds = std::min<std::size_t>((size - i) / 16, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            // A match compares to 0xFF, which is -1, so subtracting it adds one to the lane.
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, feed));
        }
        // Adds the eight lanes of each half into a 64-bit sum; the two halves are then added to
        // the total.
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        feeds += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < size; ++i) feeds += data[i] == '\n' ? 1 : 0;
    return feeds;
}

// Works for prefixes of exactly five characters and refuses others. The rest keeps its own case
// and may be empty: "DATA_1abc" gives "1abc", "data_" gives "".
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view word, std::string_view prefix) noexcept {
    if (word.size() < 5 || prefix.size() != 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) {
        if (fold(word[i]) != fold(prefix[i])) return std::nullopt;
    }
    return word.substr(5);
}

// Moves forward only, and the target must not lie past the end of the text. The line start changes
// only if the span holds a line feed: from position 10 over "ab\ncd" to 15, it becomes 13.
void Lexer::advance_to(std::uint64_t target) noexcept {
    if (target <= pos_) return;
    const char* begin = text_.data() + pos_;
    const std::size_t length = static_cast<std::size_t>(target - pos_);
    // Longer spans use the block count plus one backward search for the last feed; short ones are
    // cheaper to walk byte by byte.
    if (length >= 32) {
        const std::uint64_t feeds = count_line_feeds(begin, length);
        if (feeds != 0) {
            const void* last = memrchr(begin, '\n', length);
            line_ += feeds;
            line_start_ = static_cast<std::uint64_t>(static_cast<const char*>(last) - text_.data()) + 1;
        }
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            if (begin[i] == '\n') {
                ++line_;
                line_start_ = pos_ + i + 1;
            }
        }
    }
    pos_ = target;
}

// Clamps the count to the text that is left, so an oversized count stops at the end.
void Lexer::skip(std::uint64_t count) noexcept {
    if (pos_ >= text_.size()) return;
    std::uint64_t room = text_.size() - pos_;
    advance_to(pos_ + std::min(count, room));
}

// Uses line feeds the caller has already counted instead of scanning again; past_last is the
// offset from the current position to just after the last one. From position 100, a count of 50
// with 2 feeds and past_last 30 gives position 150 and line start 130. Values that do not fit fall
// back to the scanning skip. The number of feeds is not compared with the text, so it must be
// exact.
void Lexer::skip(std::uint64_t count, LineFeeds feeds) noexcept {
    if (pos_ >= text_.size() || count > text_.size() - pos_ || feeds.past_last > count) {
        skip(count);
        return;
    }
    if (feeds.count != 0) {
        line_ += feeds.count;
        line_start_ = pos_ + feeds.past_last;
    }
    pos_ += count;
}

LexStep Lexer::fail(LexErrorKind kind, std::uint64_t start, std::uint64_t line, std::uint64_t column) noexcept {
    error_ = LexError{kind, start, line, column};
    // Leave the position just past the opening character.
    pos_ = start + 1;
    // Restores the line state from the token's own start: start 40 in column 5 gives line start
    // 36. Since the position is one past the opening character, a caller that goes on after the
    // error makes progress.
    line_ = line;
    line_start_ = start + 1 - column;
    return LexStep::Error;
}

// On false, value is untouched and the whitespace before the token is already consumed and
// counted.
bool Lexer::next_bare_value(std::string_view& value) noexcept {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t i = static_cast<std::size_t>(pos_);
    for (; i < size && white(data[i]); ++i) {
        if (data[i] == '\n') {
            ++line_;
            line_start_ = i + 1;
        }
    }
    pos_ = i;
    if (i >= size) return false;
    const char first = data[i];
    // A ";" is declined even in the middle of a line, where next_token would read it as a plain
    // word; telling the cases apart is left to it.
    if (first == '_' || first == '#' || first == '\'' || first == '"' || first == ';') return false;
    const std::size_t stop = word_end(text_, i + 1);
    const std::string_view word = text_.substr(i, stop - i);
    if (word.size() >= 5) {
        // The first letter is checked before the prefix to spare most words the comparison.
        // "loop_" must match whole, so "loop_x" is a value, while "data_x" and "save_x" are
        // keywords.
        const unsigned char f = fold(first);
        if ((f == 'd' && strip_prefix_ignore_case(word, "data_")) ||
            (f == 'l' && word.size() == 5 && strip_prefix_ignore_case(word, "loop_")) ||
            (f == 's' && strip_prefix_ignore_case(word, "save_"))) {
            return false;
        }
    }
    value = word;
    // A word holds no line feed, so the line state needs no update here.
    pos_ = stop;
    return true;
}

LexStep Lexer::next_token(Token& token) noexcept {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t i = static_cast<std::size_t>(pos_);
    for (;;) {
        // Whitespace, counting line feeds as we go.
        while (i < size && white(data[i])) {
            if (data[i] == '\n') {
                ++line_;
                line_start_ = i + 1;
            }
            ++i;
        }
        if (i >= size) {
            pos_ = size;
            return LexStep::End;
        }
        if (data[i] != '#') break;
        // A comment runs up to the next line feed, which the whitespace
        // step then counts.
        const void* lf = std::memchr(data + i, '\n', size - i);
        i = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    }
    pos_ = i;

    const std::uint64_t start = i;
    const std::uint64_t line = line_;
    // Columns are counted in bytes from 1.
    const std::uint64_t column = start + 1 - line_start_;
    token.start = start;
    token.line = line;
    token.column = column;
    token.quote = QuoteStyle::Bare;
    const char first = data[i];

    if (first == '\'' || first == '"') {
        std::size_t search = i + 1;
        for (;;) {
            const void* hit = search < size ? std::memchr(data + search, first, size - search) : nullptr;
            if (hit == nullptr) {
                return fail(LexErrorKind::UnterminatedQuote, start, line, column);
            }
            std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            // A quote closes only before whitespace or the end of the text, so the inner quote in
            // 'a dog's life' is content and the search goes on. Line feeds do not end the search;
            // advance_to counts those inside the value.
            if (q + 1 == size || white(data[q + 1])) {
                token.kind = TokenKind::Value;
                token.quote = first == '\'' ? QuoteStyle::Single : QuoteStyle::Double;
                token.text = text_.substr(i + 1, q - i - 1);
                advance_to(q + 1);
                token.end = pos_;
                return LexStep::Token;
            }
            search = q + 1;
        }
    }

    // A ";" elsewhere on the line falls through and starts a plain word.
    if (first == ';' && start == line_start_) {
        // A text field closes at the first line feed followed by ";".
        std::size_t search = i + 1;
        for (;;) {
            const void* hit = search < size ? std::memchr(data + search, '\n', size - search) : nullptr;
            if (hit == nullptr) {
                return fail(LexErrorKind::UnterminatedTextField, start, line, 1);
            }
            std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            if (lf + 1 < size && data[lf + 1] == ';') {
                // Drops the line breaks after the opening ";", including blank lines. For
                // ";\nabc\n;" the closing feed is at 5 and content moves from 1 to 2, giving
                // "abc". The bound lf keeps an empty field at length zero.
                std::size_t content = i + 1;
                while (content < lf && (data[content] == '\r' || data[content] == '\n')) ++content;
                token.kind = TokenKind::Value;
                token.quote = QuoteStyle::TextField;
                token.text = text_.substr(content, lf - content);
                token.column = 1;
                advance_to(lf + 2);
                token.end = pos_;
                return LexStep::Token;
            }
            search = lf + 1;
        }
    }

    // Starting one past the first character makes every token at least one byte long, so the lexer
    // cannot stall.
    const std::size_t stop = word_end(text_, i + 1);
    const std::string_view word = text_.substr(i, stop - i);
    pos_ = stop;
    token.end = stop;
    token.kind = TokenKind::Value;
    token.text = word;
    switch (first) {
        case '_': token.kind = TokenKind::Tag; break;
        case 'd':
        case 'D':
            if (auto rest = strip_prefix_ignore_case(word, "data_")) {
                token.kind = TokenKind::Data;
                token.text = *rest;
            }
            break;
        case 'l':
        case 'L':
            if (word.size() == 5 && strip_prefix_ignore_case(word, "loop_")) {
                token.kind = TokenKind::Loop;
            }
            break;
        case 's':
        case 'S':
            if (auto rest = strip_prefix_ignore_case(word, "save_")) {
                // A bare "save_" closes a frame and one with a name opens it; the token's text is
                // the name without the prefix.
                token.kind = rest->empty() ? TokenKind::SaveEnd : TokenKind::SaveBegin;
                token.text = *rest;
            }
            break;
        default: break;
    }
    return LexStep::Token;
}

}  // namespace korvalin::cif
