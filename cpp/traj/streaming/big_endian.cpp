/*
 * Decodes and scales the floats four at a time with SSE2; the scalar loop takes the remainder, or
 * the whole input where SSE2 is absent. Neither loop stops at an overflow: each gathers it in a
 * mask, so all n outputs are written whatever the result.
 */
#include "traj/streaming/big_endian.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::traj {

namespace {

// These bits are all set exactly in infinities and NaN.
constexpr std::uint32_t kExponent = 0x7f800000u;

}  // namespace

bool decode_be_floats(const std::uint8_t* in, float* out, std::size_t n, float scale) noexcept {
    std::size_t i = 0;
    std::uint32_t bad = 0;
#if defined(__SSE2__)
    const __m128 factor = _mm_set1_ps(scale);
    const __m128i exponent = _mm_set1_epi32(static_cast<int>(kExponent));
    __m128i overflow = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        // The load precedes the store to the same 16 bytes, which lets the input be the output's
        // own bytes.
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        // Bytes swapped within each 16-bit half, then the halves swapped.
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        // For 1.0 the file's bytes 3F 80 00 00 become 80 3F 00 00, then 00 00 80 3F.
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        const __m128 v = _mm_mul_ps(_mm_castsi128_ps(x), factor);
        _mm_storeu_ps(out + i, v);
        const __m128i was = _mm_cmpeq_epi32(_mm_and_si128(x, exponent), exponent);
        const __m128i is = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        // Marks lanes that are non-finite now but were finite before scaling.
        overflow = _mm_or_si128(overflow, _mm_andnot_si128(was, is));
    }
    bad = static_cast<std::uint32_t>(_mm_movemask_epi8(overflow));
#endif
    // For n = 10 this handles elements 8 and 9 after two SSE2 rounds.
    for (; i < n; ++i) {
        std::uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        const std::uint32_t bits = __builtin_bswap32(word);
        const float v = std::bit_cast<float>(bits) * scale;
        out[i] = v;
        bad |= static_cast<std::uint32_t>((bits & kExponent) != kExponent &&
                                          (std::bit_cast<std::uint32_t>(v) & kExponent) == kExponent);
    }
    return bad == 0;
}

}  // namespace korvalin::traj
