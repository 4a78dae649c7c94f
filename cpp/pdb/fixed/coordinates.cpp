#include "pdb/fixed/coordinates.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::pdb::fixed {

#if defined(__SSE2__)

bool standard_coordinates(std::string_view line, std::array<float, 5>& out) noexcept {
    return standard_coordinates_inline(line, out);
}

bool standard_anisotropy(std::string_view line, std::array<float, 6>& out) noexcept {
    if (line.size() < 70) return false;
    if (line.size() > 70 && static_cast<unsigned char>(line[70]) >= 0x80) return false;
    // Each field's seven columns with the byte before them as the lowest of
    // an eight-byte lane, two fields a register; the last load ends at
    // column 70.
    const char* p = line.data() + 27;
    auto lanes = [p](int f) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 7 * f));
        return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(p + 7 * f + 7)));
    };
    const __m128i bytes[3] = {lanes(0), lanes(2), lanes(4)};
    // Digit values (0 for any other byte) and the masks of digits, of blanks
    // or minus signs, and of minus signs; bit 8f + i of a mask stands for
    // byte i of field f's lane.
    const __m128i zero = _mm_setzero_si128();
    __m128i values[3];
    __m128i minus[3];
    std::uint64_t digit = 0;
    std::uint64_t lead = 0;
    std::uint64_t minus_bits = 0;
    for (int r = 0; r < 3; ++r) {
        const __m128i x = bytes[r];
        // Bytes from 0x80 on are no digits either: they lie 0x50 or more above '0'.
        const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8('0'));
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_subs_epu8(offset, _mm_set1_epi8(9)), zero);
        minus[r] = _mm_cmpeq_epi8(x, _mm_set1_epi8('-'));
        const __m128i is_lead = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), minus[r]);
        values[r] = _mm_and_si128(offset, is_digit);
        digit |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(is_digit))} << (16 * r);
        lead |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(is_lead))} << (16 * r);
        minus_bits |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(minus[r]))} << (16 * r);
    }
    // Every field ends with a digit; before its digits, a run of blanks from
    // its first column whose top may be a minus (adding the run's first bit
    // carries past the run, and stops at the field's final digit).
    constexpr std::uint64_t kColumns = 0xFEFE'FEFE'FEFEull;
    constexpr std::uint64_t kFirsts = 0x0202'0202'0202ull;
    constexpr std::uint64_t kLasts = 0x8080'8080'8080ull;
    const std::uint64_t other = kColumns & ~digit;
    const std::uint64_t run_tops = other & ~(other >> 1);
    if ((digit & kLasts) != kLasts || (other & ~lead) != 0 || ((other + kFirsts) & other) != 0 ||
        (minus_bits & kColumns & ~run_tops) != 0) {
        return false;
    }
    // The digits of a lane (the byte before the field weighted 0) into
    // (d0, 10 d1 + d2, 10 d3 + d4, 10 d5 + d6), then 100 p0 + p1 and
    // 100 p2 + p3, then 10000 q0 + q1.
    const __m128i pairs = _mm_setr_epi16(0, 1, 10, 1, 10, 1, 10, 1);
    const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
    const __m128i ten_thousands = _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1);
    __m128i quads[3];
    for (int r = 0; r < 3; ++r) {
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(values[r], zero), pairs);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(values[r], zero), pairs);
        quads[r] = _mm_madd_epi16(_mm_packs_epi32(low, high), hundreds);
    }
    __m128i first = _mm_madd_epi16(_mm_packs_epi32(quads[0], quads[1]), ten_thousands);  // fields 0-3
    __m128i last = _mm_madd_epi16(_mm_packs_epi32(quads[2], zero), ten_thousands);       // fields 4-5
    // A field's minus (at most one) sums its lane to 255, in the 32-bit lane
    // of its value after packing; the integer is negated, so that "-0" reads
    // as 0 as it does field by field.
    const __m128i field_bytes = _mm_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
    auto sums = [&](__m128i minus_bytes) { return _mm_sad_epu8(_mm_and_si128(minus_bytes, field_bytes), zero); };
    const __m128i first_negative = _mm_cmpgt_epi32(_mm_packs_epi32(sums(minus[0]), sums(minus[1])), zero);
    const __m128i last_negative = _mm_cmpgt_epi32(_mm_packs_epi32(sums(minus[2]), zero), zero);
    first = _mm_sub_epi32(_mm_xor_si128(first, first_negative), first_negative);
    last = _mm_sub_epi32(_mm_xor_si128(last, last_negative), last_negative);
    // Below 2^24 the integer and 10000 are exact floats, and a quotient of
    // two floats rounded to double and then to float is the quotient
    // rounded to float (a double has more than twice a float's digits plus
    // two): one float division gives what the field-by-field rule does.
    const __m128 scale = _mm_set1_ps(10000.0f);
    _mm_storeu_ps(out.data(), _mm_div_ps(_mm_cvtepi32_ps(first), scale));
    _mm_storel_pi(reinterpret_cast<__m64*>(out.data() + 4), _mm_div_ps(_mm_cvtepi32_ps(last), scale));
    return true;
}

#else

bool standard_coordinates(std::string_view, std::array<float, 5>&) noexcept { return false; }
bool standard_anisotropy(std::string_view, std::array<float, 6>&) noexcept { return false; }

#endif

}  // namespace korvalin::pdb::fixed
