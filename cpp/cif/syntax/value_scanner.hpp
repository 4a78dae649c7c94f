#pragma once
// The values of loop rows, read in bulk.
//
// A loop's rows are nearly all bare words between runs of spaces. The
// scanner finds word boundaries 64 bytes at a time from a whitespace mask
// (SSE2 where the target has it), so a value costs a few instructions and no
// per-byte branch. It reads values exactly as `Lexer::next_token` reads them
// (the same whitespace, comments, quoted values and text fields), but keeps
// no line count: it serves the readers that take whole rows past the parser,
// which then moves its own lexer over the bytes taken (`Lexer::skip`).
//
// Include it only where loop rows are read in bulk: it is meant to be inlined.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "cif/syntax/lexer.hpp"

namespace korvalin::cif {

// The number of line feeds among the `size` bytes at `data`.
std::uint64_t count_line_feeds(const char* data, std::size_t size) noexcept;

class ValueScanner {
public:
    enum class Step : std::uint8_t {
        Value,  // a value (bare, quoted or a text field): text and quote are set
        Other,  // a tag, data_, loop_, save_ or save_<name> begins at start()
        End,    // nothing but whitespace and comments is left
        Error,  // the quoted value or text field at start() is not closed
    };

    explicit ValueScanner(std::string_view text) noexcept : data_(text.data()), size_(text.size()) { load(0); }
    ValueScanner(const ValueScanner&) = delete;
    ValueScanner& operator=(const ValueScanner&) = delete;

    // Skips whitespace and comments and reads the next token.
    [[gnu::always_inline]] Step next(std::string_view& text, QuoteStyle& quote) noexcept {
        std::size_t pos = pos_;
        std::size_t base = base_;
        std::uint64_t ws = ws_;
        std::size_t p = 0;
        const bool bare = next_bare(pos, base, ws, p, text);
        base_ = base;
        ws_ = ws;
        if (bare) [[likely]] {
            quote = QuoteStyle::Bare;
            start_ = p;
            pos_ = pos;
            return Step::Value;
        }
        return next_rare(p, text, quote);
    }

    // Reads values and hands each to `take(text, quote, end)`, with `end` the
    // offset just past the value, until it returns false (then Value:
    // position() is past that value) or a token that is not a value ends the
    // run (the step `next` would give there).
    //
    // Words are found from the bits of a block's whitespace mask: a word
    // starts at a non-blank byte after a blank one and ends at the next blank
    // byte, so a row of bare values costs two bit scans a value. Anything
    // else at a word's start (a comment, quote, text field or tag) is read
    // by the token rules, and the block is taken up again after it.
    template <class Take>
    [[gnu::always_inline]] Step run(Take&& take) noexcept {
        // The block at `base`: its blanks, and the starts and ends of words
        // not yet taken (an end is the blank byte just past a word).
        std::size_t base = 0;
        std::uint64_t ws = 0, starts = 0, ends = 0;
        // Loads the block at `at`; `carry` says whether the byte before it
        // is blank (a word may start at its first byte).
        const auto load = [&](std::size_t at, std::uint64_t carry) {
            base = at;
            ws = mask_at(at);
            starts = ~ws & ((ws << 1) | carry);
            ends = ws & ~((ws << 1) | carry);
        };
        load(pos_, 1);
        for (;;) {
            while (starts == 0) {
                if (base + kBlock >= size_) {
                    start_ = size_;
                    pos_ = size_;
                    return Step::End;
                }
                load(base + kBlock, ws >> 63);
            }
            const std::size_t s = base + static_cast<std::size_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            const std::uint8_t kind = kFirstByte[static_cast<unsigned char>(data_[s])];
            if (kind & kSpecial) [[unlikely]] {
                // Read by the token rules from `s`, then the block again after it.
                base_ = s;
                ws_ = mask_at(s);
                pos_ = s;
                std::string_view text;
                QuoteStyle quote = QuoteStyle::Bare;
                const Step step = next_rare(s, text, quote);
                if (step != Step::Value) return step;
                if (!take(text, quote, pos_)) return Step::Value;
                load(pos_, 1);
                continue;
            }
            while (ends == 0) {
                // The word goes on into the next block.
                load(base + kBlock, ws >> 63);
            }
            const std::size_t e = base + static_cast<std::size_t>(__builtin_ctzll(ends));
            ends &= ends - 1;
            const std::size_t length = e - s;
            if ((kind & kKeywordStart) != 0 && length >= 5 && is_keyword(s, length)) [[unlikely]] {
                start_ = s;
                base_ = base;
                ws_ = ws;
                pos_ = s;
                return Step::Other;
            }
            if (!take(std::string_view(data_ + s, length), QuoteStyle::Bare, e)) [[unlikely]] {
                start_ = s;
                base_ = base;
                ws_ = ws;
                pos_ = e;
                return Step::Value;
            }
        }
    }

    // The offset just past the last value read (0 before the first).
    std::size_t position() const noexcept { return pos_; }
    // The offset of the token of the last step (the text's length at the end).
    std::size_t start() const noexcept { return start_; }

private:
    static constexpr std::size_t kBlock = 64;

    // The common token, a bare value, read with the scan state in registers:
    // true with its text and `pos` past it; false with `p` at the token (or
    // at the end) for `next_rare`.
    [[gnu::always_inline]] bool next_bare(std::size_t& pos, std::size_t& base, std::uint64_t& ws, std::size_t& p,
                                          std::string_view& text) const noexcept {
        p = pos;
        for (;;) {
            std::size_t offset = p - base;
            if (offset >= kBlock) [[unlikely]] {
                if (p >= size_) {
                    p = size_;
                    return false;
                }
                base = p;
                ws = mask_at(p);
                offset = 0;
            }
            const std::uint64_t words = ~ws >> offset;
            if (words != 0) {
                p += static_cast<std::size_t>(__builtin_ctzll(words));
                break;
            }
            p = base + kBlock;
        }
        if (starts_special(static_cast<unsigned char>(data_[p]))) [[unlikely]]
            return false;
        std::size_t e = p + 1;
        for (;;) {
            std::size_t offset = e - base;
            if (offset >= kBlock) [[unlikely]] {
                if (e >= size_) {
                    e = size_;
                    break;
                }
                base = e;
                ws = mask_at(e);
                offset = 0;
            }
            const std::uint64_t blanks = ws >> offset;
            if (blanks != 0) {
                e += static_cast<std::size_t>(__builtin_ctzll(blanks));
                break;
            }
            e = base + kBlock;
        }
        const std::size_t length = e - p;
        if (length >= 5 && is_keyword(p, length)) [[unlikely]]
            return false;
        text = std::string_view(data_ + p, length);
        pos = e;
        return true;
    }

    // Comments, quotes, text fields, tags and keywords, and the end.
    [[gnu::noinline]] Step next_rare(std::size_t p, std::string_view& text, QuoteStyle& quote) noexcept {
        for (;;) {
            start_ = p;
            if (p >= size_) {
                pos_ = size_;
                return Step::End;
            }
            const char first = data_[p];
            if (first == '#') {
                // A comment runs up to the next line feed.
                const void* lf = std::memchr(data_ + p, '\n', size_ - p);
                pos_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data_) : size_;
                p = skip_blanks(pos_);
                continue;
            }
            if (first == '\'' || first == '"') return quoted(p, first, text, quote);
            if (first == ';' && (p == 0 || data_[p - 1] == '\n')) return text_field(p, text, quote);
            if (first == '_') return Step::Other;
            const std::size_t e = word_end(p + 1);
            const std::size_t length = e - p;
            if (length >= 5 && is_keyword(p, length)) return Step::Other;
            text = std::string_view(data_ + p, length);
            quote = QuoteStyle::Bare;
            pos_ = e;
            return Step::Value;
        }
    }

    // "#", quotes, ";" and "_" may start something other than a bare value;
    // "d", "l" and "s" in either case may start a keyword.
    static constexpr std::uint8_t kSpecial = 1;
    static constexpr std::uint8_t kKeywordStart = 2;
    static constexpr std::array<std::uint8_t, 256> kFirstByte = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned char c : {'#', '\'', '"', ';', '_'}) table[c] = kSpecial;
        for (unsigned char c : {'d', 'D', 'l', 'L', 's', 'S'}) table[c] = kKeywordStart;
        return table;
    }();
    static bool starts_special(unsigned char c) noexcept { return (kFirstByte[c] & kSpecial) != 0; }

    // The whitespace bytes among the 64 bytes at `p`, one bit each; bytes
    // past the end of the text count as whitespace.
    void load(std::size_t p) noexcept {
        base_ = p;
        ws_ = mask_at(p);
    }

    std::uint64_t mask_at(std::size_t p) const noexcept {
        if (p + kBlock <= size_) [[likely]]
            return whitespace_mask(data_ + p);
        return tail_mask(p);
    }

    [[gnu::noinline]] std::uint64_t tail_mask(std::size_t p) const noexcept {
        char padded[kBlock];
        std::memset(padded, ' ', kBlock);
        if (p < size_) std::memcpy(padded, data_ + p, size_ - p);
        return whitespace_mask(padded);
    }

    static std::uint64_t whitespace_mask(const char* p) noexcept {
#if defined(__SSE2__) && defined(__x86_64__)
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i four = _mm_set1_epi8(4);
        const __m128i vertical_tab = _mm_set1_epi8('\v');
        std::uint64_t mask = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            // Tab, line feed, vertical tab, form feed and carriage return are
            // 9 to 13; vertical tab is a word character.
            const __m128i from_tab = _mm_sub_epi8(x, tab);
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, four), from_tab);
            const __m128i blank =
                _mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_andnot_si128(_mm_cmpeq_epi8(x, vertical_tab), control));
            mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(blank))} << (16 * k);
        }
        return mask;
#else
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            if (is_cif_whitespace(static_cast<unsigned char>(p[i]))) mask |= std::uint64_t{1} << i;
        }
        return mask;
#endif
    }

    // The first byte at or after `p` that is not whitespace, or the length.
    std::size_t skip_blanks(std::size_t p) noexcept { return first_of<false>(p); }

    // The first whitespace byte at or after `p`, or the length.
    std::size_t word_end(std::size_t p) noexcept { return first_of<true>(p); }

    // The first byte at or after `p` that is whitespace (Blank) or not, or
    // the length.
    template <bool Blank>
    std::size_t first_of(std::size_t p) noexcept {
        for (;;) {
            std::size_t offset = p - base_;
            if (offset >= kBlock) {
                if (p >= size_) return size_;
                load(p);
                offset = 0;
            }
            const std::uint64_t found = (Blank ? ws_ : ~ws_) >> offset;
            if (found != 0) return p + static_cast<std::size_t>(__builtin_ctzll(found));
            p = base_ + kBlock;
        }
    }

    // data_, loop_ (alone) and save_ in any letter case: not values.
    bool is_keyword(std::size_t p, std::size_t length) const noexcept {
        const auto folded = static_cast<unsigned char>(data_[p] | 0x20);
        if (folded != 'd' && folded != 'l' && folded != 's') return false;
        const std::string_view word(data_ + p, length);
        switch (data_[p]) {
            case 'd':
            case 'D': return strip_prefix_ignore_case(word, "data_").has_value();
            case 'l':
            case 'L': return length == 5 && strip_prefix_ignore_case(word, "loop_").has_value();
            case 's':
            case 'S': return strip_prefix_ignore_case(word, "save_").has_value();
            default: return false;
        }
    }

    // A quote closes the value when whitespace or the end of the text follows it.
    Step quoted(std::size_t p, char q, std::string_view& text, QuoteStyle& quote) noexcept {
        std::size_t search = p + 1;
        for (;;) {
            const void* hit = search < size_ ? std::memchr(data_ + search, q, size_ - search) : nullptr;
            if (hit == nullptr) return Step::Error;
            const auto close = static_cast<std::size_t>(static_cast<const char*>(hit) - data_);
            if (close + 1 == size_ || is_cif_whitespace(static_cast<unsigned char>(data_[close + 1]))) {
                text = std::string_view(data_ + p + 1, close - p - 1);
                quote = q == '\'' ? QuoteStyle::Single : QuoteStyle::Double;
                pos_ = close + 1;
                return Step::Value;
            }
            search = close + 1;
        }
    }

    // A text field closes at the first line feed followed by ";"; the line
    // breaks at its top are dropped.
    Step text_field(std::size_t p, std::string_view& text, QuoteStyle& quote) noexcept {
        std::size_t search = p + 1;
        for (;;) {
            const void* hit = search < size_ ? std::memchr(data_ + search, '\n', size_ - search) : nullptr;
            if (hit == nullptr) return Step::Error;
            const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data_);
            if (lf + 1 < size_ && data_[lf + 1] == ';') {
                std::size_t content = p + 1;
                while (content < lf && (data_[content] == '\r' || data_[content] == '\n')) ++content;
                text = std::string_view(data_ + content, lf - content);
                quote = QuoteStyle::TextField;
                pos_ = lf + 2;
                return Step::Value;
            }
            search = lf + 1;
        }
    }

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;
    std::size_t base_ = 0;
    std::uint64_t ws_ = 0;
};

}  // namespace korvalin::cif
