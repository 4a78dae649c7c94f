#include "core/column/validity.hpp"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::core {

bool push_presence(BitVec& present, BitVec& unknown, Presence state) {
    if (!present.push(state == Presence::Present)) return false;
    return unknown.push(state == Presence::Unknown);
}

std::optional<ValidityMask> ValidityMask::try_from_iter(std::span<const Presence> states) {
    std::optional<ValidityMask> mask;
    std::uint64_t row = 0;
    for (Presence state : states) {
        if (row >= BitVec::MAX_LEN) return std::nullopt;
        if (!mask) {
            if (state == Presence::Present) {
                ++row;
                continue;
            }
            const auto prefix = static_cast<std::uint32_t>(row);
            mask = ValidityMask(BitVec::repeat(true, prefix), BitVec::repeat(false, prefix));
        }
        if (!push_presence(mask->present_, mask->unknown_, state)) return std::nullopt;
        ++row;
    }
    if (mask) return mask;
    return ValidityMask(static_cast<std::uint32_t>(row));
}

namespace {

// Clear words for masks of up to this many words (1,024 rows).
constexpr std::size_t kSharedClearWords = 16;

// `count` clear words, one storage per count for the whole process: a write
// to a mask that holds them copies them first, as to any shared storage.
const SharedVec<std::uint64_t>& shared_clear_words(std::size_t count) {
    static const std::array<SharedVec<std::uint64_t>, kSharedClearWords + 1> clear = [] {
        std::array<SharedVec<std::uint64_t>, kSharedClearWords + 1> out;
        for (std::size_t k = 1; k <= kSharedClearWords; ++k) out[k] = SharedVec<std::uint64_t>(k, 0);
        return out;
    }();
    return clear[count];
}

}  // namespace

ValidityMask ValidityMask::from_presence_bytes(std::span<const std::uint8_t> states, std::uint32_t rows) {
    const std::size_t n = std::min<std::size_t>(states.size(), rows);
    // The common case of every row present needs no bits; an OR over the
    // bytes tells it without a branch per row.
    // A column with no row present or unknown (PQR files have no
    // occupancies, most files no charges) keeps its words clear.
    std::uint8_t any_other = 0;
    std::uint8_t lowest = 0xFF;
    for (std::size_t i = 0; i < n; ++i) {
        any_other |= states[i];
        lowest = std::min(lowest, states[i]);
    }
    if (n == rows && any_other == 0) return ValidityMask(rows);
    const std::size_t words = (std::size_t{rows} + 63) / 64;
    // A small column with no row present or unknown (the charges of most
    // files) shares clear words made once, rather than two blocks of its own.
    if (lowest > 1 && words <= kSharedClearWords) {
        const SharedVec<std::uint64_t>& clear = shared_clear_words(words);
        return ValidityMask(BitVec::from_words(clear, rows), BitVec::from_words(clear, rows));
    }
    std::vector<std::uint64_t> present(words, 0);
    std::vector<std::uint64_t> unknown(words, 0);
    // Whole words of 64 states, then the rest bit by bit.
    const std::size_t whole = lowest > 1 ? 0 : n / 64;
    for (std::size_t w = 0; w < whole; ++w) {
        const std::uint8_t* s = states.data() + w * 64;
        std::uint64_t p = 0;
        std::uint64_t u = 0;
#if defined(__SSE2__)
        // Sixteen states per compare, their bits gathered by movemask.
        const __m128i ones = _mm_set1_epi8(1);
        for (unsigned j = 0; j < 64; j += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
            p |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))))
                 << j;
            u |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)))) << j;
        }
#else
        for (unsigned j = 0; j < 64; ++j) {
            p |= std::uint64_t{s[j] == 0} << j;
            u |= std::uint64_t{s[j] == 1} << j;
        }
#endif
        present[w] = p;
        unknown[w] = u;
    }
    for (std::size_t i = lowest > 1 ? n : whole * 64; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (states[i] == 0) present[i >> 6] |= bit;
        else if (states[i] == 1) unknown[i >> 6] |= bit;
    }
    ValidityMask mask(BitVec::from_words(SharedVec<std::uint64_t>(std::move(present)), rows),
                      BitVec::from_words(SharedVec<std::uint64_t>(std::move(unknown)), rows));
    mask.compact();
    return mask;
}

void ValidityMask::compact() {
    if (!masked_) return;
    const std::uint32_t len = present_.size();
    const auto words = present_.words();
    const std::size_t full = len / 64;
    if (words.size() < full) return;
    for (std::size_t i = 0; i < full; ++i)
        if (words[i] != ~std::uint64_t{0}) return;
    if (len % 64 != 0) {
        if (words.size() <= full) return;
        if (words[full] != (std::uint64_t{1} << (len % 64)) - 1) return;
    }
    *this = ValidityMask(len);
}

}  // namespace korvalin::core
