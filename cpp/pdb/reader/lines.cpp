#include "pdb/reader/lines.hpp"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::pdb::reader {
namespace {

// Whether the n bytes at p (n >= 16) hold a line feed: 16 bytes a step, the
// last step ending at the last byte.
bool has_feed(const char* p, std::size_t n) noexcept {
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    __m128i any = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), feed);
    for (std::size_t i = 0; i + 16 < n; i += 16) {
        any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), feed));
    }
    return _mm_movemask_epi8(any) != 0;
#else
    return std::memchr(p, '\n', n) != nullptr;
#endif
}

}  // namespace

bool Lines::next_line(SourceLine& out) noexcept {
    if (done_ || offset_ >= text_.size() || line_number_ == std::numeric_limits<std::uint64_t>::max()) return false;
    const char* start = text_.data() + offset_;
    const std::size_t rest = text_.size() - offset_;
    // A line feed where the last line's was, with none before it, ends the
    // line without a search.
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

std::variant<std::monostate, SourceLine, core::Diagnostic> Lines::next() {
    SourceLine line;
    if (next_line(line)) return line;
    if (done_ || offset_ >= text_.size()) return std::monostate{};
    done_ = true;
    return core::Diagnostic(core::Code::error(1202)).with_message("PDB source position exceeds the supported range");
}

}  // namespace korvalin::pdb::reader
