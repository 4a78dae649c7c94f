#pragma once
// Lines of PDB-family text with their source positions.

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/diagnostic/diagnostic.hpp"
#include "core/span/location.hpp"

namespace korvalin::pdb::reader {

struct AtomNumbers;

// One input line: its bytes without the line feed and without trailing
// carriage returns, and where it starts.
struct SourceLine {
    std::string_view text;
    std::uint64_t offset = 0;
    std::uint64_t line_number = 0;
    std::uint64_t column = 1;
    const AtomNumbers* numbers = nullptr;  // pre-decoded columns, when present

    // The position every finding about the line carries: start and end at
    // the line's start.
    core::ByteSpan span() const noexcept { return core::ByteSpan{core::Position{offset, line_number, column}, offset}; }
};

// Splits text at line feeds. The piece after the last line feed is a line only
// when it is not empty; every carriage return at the end of a line is removed.
class Lines {
public:
    explicit Lines(std::string_view text) noexcept : text_(text) {}

    // The next line, none at the end of the input, or the position-overflow
    // finding (after which the iterator ends).
    std::variant<std::monostate, SourceLine, core::Diagnostic> next();
    // The next line into `out`, without the variant: false at the end of the
    // input and when the position-overflow finding is due, which `next` then
    // gives.
    bool next_line(SourceLine& out) noexcept {
        if (done_ || offset_ >= text_.size() || line_number_ == std::numeric_limits<std::uint64_t>::max()) {
            return false;
        }
        const char* start = text_.data() + offset_;
        const std::size_t rest = text_.size() - offset_;
        // A line feed where the last line's was, with none before it, ends
        // the line without a search.
        std::size_t length;
        bool feed;
        if (guess_ >= 16 && guess_ < rest && start[guess_] == '\n' && !has_feed(start, guess_)) {
            length = guess_;
            feed = true;
        } else {
            const void* found = std::memchr(start, '\n', rest);
            feed = found != nullptr;
            length = feed ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : rest;
            guess_ = length;
        }
        std::string_view text(start, length);
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        out.text = text;
        out.offset = offset_;
        out.line_number = ++line_number_;
        out.column = 1;
        out.numbers = nullptr;
        offset_ += length + (feed ? 1 : 0);
        return true;
    }

private:
    // Whether the n bytes at p (n >= 16) hold a line feed: 16 bytes a step,
    // the last step ending at the last byte.
    static bool has_feed(const char* p, std::size_t n) noexcept {
#if defined(__SSE2__)
        const __m128i feed = _mm_set1_epi8('\n');
        auto feeds_at = [&](std::size_t i) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), feed);
        };
        __m128i any = feeds_at(n - 16);
        // The usual line of 80 columns (and up to 96 bytes): the first 80
        // bytes in five steps without a loop, the last step ending at the
        // last byte covering the rest.
        if (n >= 80 && n <= 96) {
            any = _mm_or_si128(_mm_or_si128(any, _mm_or_si128(feeds_at(0), feeds_at(16))),
                               _mm_or_si128(_mm_or_si128(feeds_at(32), feeds_at(48)), feeds_at(64)));
            return _mm_movemask_epi8(any) != 0;
        }
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), feed));
        }
        return _mm_movemask_epi8(any) != 0;
#else
        return std::memchr(p, '\n', n) != nullptr;
#endif
    }

    std::string_view text_;
    std::uint64_t offset_ = 0;
    std::uint64_t line_number_ = 0;
    // The length of the last line with its carriage returns: the lines of a
    // file are mostly of one length, so the next line feed is looked for
    // there first.
    std::size_t guess_ = 0;
    bool done_ = false;
};

}  // namespace korvalin::pdb::reader
