#pragma once
// Columns 31-66 of a coordinate line (x, y, z, occupancy, B-factor) read at
// once when they are in the layout nearly every file writes: three fields
// of eight columns with three decimals and two of six columns with two,
// each right-aligned with leading blanks and an optional minus.

#include <array>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::pdb::fixed {

// The five values, each the decimal field rounded to the nearest 32-bit
// float exactly as the field-by-field rules give it; false (and `out`
// unspecified) when the line does not reach column 66, a byte there is not
// ASCII, or a field is not in that layout, so that the caller reads the
// fields one by one.
bool standard_coordinates(std::string_view line, std::array<float, 5>& out) noexcept;

#if defined(__SSE2__)

namespace coordinates_detail {

// Bit i of a mask stands for column 31 + i.
constexpr std::uint64_t kPoints = (1ull << 4) | (1ull << 12) | (1ull << 20) | (1ull << 27) | (1ull << 33);
constexpr std::uint64_t kFractions = (0x7ull << 5) | (0x7ull << 13) | (0x7ull << 21) | (0x3ull << 28) | (0x3ull << 34);
constexpr std::uint64_t kIntegers = (0xFull << 0) | (0xFull << 8) | (0xFull << 16) | (0x7ull << 24) | (0x7ull << 30);
constexpr std::uint64_t kStarts = (1ull << 0) | (1ull << 8) | (1ull << 16) | (1ull << 24) | (1ull << 30);

inline std::uint32_t bytes_equal(__m128i v, char c) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// One mask over columns 31-66 from the masks of the three loads (columns
// 31-46, 47-62 and 51-66).
inline std::uint64_t joined(std::uint32_t first, std::uint32_t second, std::uint32_t third) noexcept {
    return std::uint64_t{first} | (std::uint64_t{second} << 16) | (std::uint64_t{third >> 12} << 32);
}

}  // namespace coordinates_detail

// The same in the caller: the per-line decoder takes it without a call and
// without passing the values through memory.
[[gnu::always_inline]] inline bool standard_coordinates_inline(std::string_view line,
                                                               std::array<float, 5>& out) noexcept {
    using namespace coordinates_detail;
    if (line.size() < 66) return false;
    // A field that ends inside a multi-byte character is read as empty.
    if (line.size() > 66 && static_cast<unsigned char>(line[66]) >= 0x80) return false;
    const char* p = line.data() + 30;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 20));
    // Signed comparison: bytes of 0x80 and more (not ASCII) are no digits.
    const __m128i below = _mm_set1_epi8('0' - 1);
    const __m128i above = _mm_set1_epi8('9' + 1);
    const __m128i da = _mm_and_si128(_mm_cmpgt_epi8(a, below), _mm_cmplt_epi8(a, above));
    const __m128i db = _mm_and_si128(_mm_cmpgt_epi8(b, below), _mm_cmplt_epi8(b, above));
    const __m128i dc = _mm_and_si128(_mm_cmpgt_epi8(c, below), _mm_cmplt_epi8(c, above));
    const std::uint64_t blank = joined(bytes_equal(a, ' '), bytes_equal(b, ' '), bytes_equal(c, ' '));
    const std::uint64_t minus = joined(bytes_equal(a, '-'), bytes_equal(b, '-'), bytes_equal(c, '-'));
    const std::uint64_t point = joined(bytes_equal(a, '.'), bytes_equal(b, '.'), bytes_equal(c, '.'));
    const std::uint64_t digit =
        joined(static_cast<std::uint32_t>(_mm_movemask_epi8(da)), static_cast<std::uint32_t>(_mm_movemask_epi8(db)),
               static_cast<std::uint32_t>(_mm_movemask_epi8(dc)));
    // The layout: points and fraction digits in place; before each point
    // blanks, then at most one minus, then digits. The blanks and the minus
    // of a field are a run from its first column (adding the run's first bit
    // carries past it), and a minus is the top of its run.
    const std::uint64_t lead = (blank | minus) & kIntegers;
    const std::uint64_t run_tops = lead & ~(lead >> 1);
    if (point != kPoints || (digit & kFractions) != kFractions || ((lead | digit) & kIntegers) != kIntegers ||
        ((lead + kStarts) & lead) != 0 || (minus & kIntegers & ~run_tops) != 0) {
        return false;
    }
    // Digit values, every other byte 0 (the point too); the load of columns
    // 51-66 moved down so that the B-factor starts the register.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii_zero = _mm_set1_epi8('0');
    const __m128i va = _mm_and_si128(_mm_sub_epi8(a, ascii_zero), da);
    const __m128i vb = _mm_and_si128(_mm_sub_epi8(b, ascii_zero), db);
    const __m128i vc = _mm_srli_si128(_mm_and_si128(_mm_sub_epi8(c, ascii_zero), dc), 10);
    // Digits into pairs, pairs into the mantissas in three multiply-add steps:
    // eight columns d0..d7 (point d4) give (10 d0 + d1, 10 d2 + d3, d5,
    // 10 d6 + d7), then 100 p0 + p1 and 100 p2 + p3, then 1000 q0 + q1; six
    // columns d0..d5 (point d3) give (10 d0 + d1, d2, 10 d4 + d5), then
    // 10 p0 + p1 and p2, then 100 q0 + q1.
    const __m128i pairs8 = _mm_setr_epi16(10, 1, 10, 1, 0, 1, 10, 1);
    const __m128i pairs6 = _mm_setr_epi16(10, 1, 1, 0, 10, 1, 0, 0);
    const __m128i x1 = _mm_madd_epi16(_mm_unpacklo_epi8(va, zero), pairs8);
    const __m128i y1 = _mm_madd_epi16(_mm_unpackhi_epi8(va, zero), pairs8);
    const __m128i z1 = _mm_madd_epi16(_mm_unpacklo_epi8(vb, zero), pairs8);
    const __m128i o1 = _mm_madd_epi16(_mm_unpackhi_epi8(vb, zero), pairs6);
    const __m128i b1 = _mm_madd_epi16(_mm_unpacklo_epi8(vc, zero), pairs6);
    const __m128i xy2 = _mm_madd_epi16(_mm_packs_epi32(x1, y1), _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    const __m128i zo2 = _mm_madd_epi16(_mm_packs_epi32(z1, o1), _mm_setr_epi16(100, 1, 100, 1, 10, 1, 1, 0));
    const __m128i b2 = _mm_madd_epi16(_mm_packs_epi32(b1, zero), _mm_setr_epi16(10, 1, 1, 0, 0, 0, 0, 0));
    const __m128i xyzo = _mm_madd_epi16(_mm_packs_epi32(xy2, zo2), _mm_setr_epi16(1000, 1, 1000, 1, 1000, 1, 100, 1));
    const __m128i bf = _mm_madd_epi16(_mm_packs_epi32(b2, zero), _mm_setr_epi16(100, 1, 0, 0, 0, 0, 0, 0));
    // The mantissas (at most seven digits, below 2^24) and the powers of ten
    // are exact floats, so one float division gives the quotient rounded to
    // float, which is what the field-by-field rule's double division and
    // cast give (a double has more than twice a float's digits plus two); a
    // minus flips the sign (also of zero).
    // The sign of each field from its minus bytes (at most one, in the
    // integer part): the byte sums of the eight-byte halves of the first two
    // loads give x, y, z and the occupancy (its six columns only), the
    // shifted third load the B-factor; a sum that is not 0 sets the sign bit.
    const __m128i occupancy_columns = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0);
    const __m128i minus_a = _mm_sad_epu8(_mm_cmpeq_epi8(a, _mm_set1_epi8('-')), zero);
    const __m128i minus_b = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')), occupancy_columns), zero);
    const __m128i minus_c = _mm_sad_epu8(_mm_srli_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('-')), 10), zero);
    const __m128i sign_bit = _mm_set1_epi32(static_cast<int>(0x8000'0000u));
    const __m128i signs = _mm_and_si128(_mm_cmpgt_epi32(_mm_packs_epi32(minus_a, minus_b), zero), sign_bit);
    const __m128 xyzo_f = _mm_xor_ps(_mm_div_ps(_mm_cvtepi32_ps(xyzo), _mm_setr_ps(1000.0f, 1000.0f, 1000.0f, 100.0f)),
                                     _mm_castsi128_ps(signs));
    const __m128i b_sign = _mm_and_si128(_mm_cmpgt_epi32(minus_c, zero), sign_bit);
    const __m128 b_f = _mm_xor_ps(_mm_div_ss(_mm_cvtepi32_ps(bf), _mm_set_ss(100.0f)), _mm_castsi128_ps(b_sign));
    _mm_storeu_ps(out.data(), xyzo_f);
    out[4] = _mm_cvtss_f32(b_f);
    return true;
}

#else

inline bool standard_coordinates_inline(std::string_view, std::array<float, 5>&) noexcept { return false; }

#endif

// Columns 29-70 of an ANISOU line, six integer fields of seven columns, read
// at once when each is in the usual form (blanks, an optional minus, then
// digits to the field's end, all ASCII) and the line reaches column 70 with
// an ASCII byte or the line end after it: each value divided by 10000 and
// rounded to the nearest 32-bit float, as the fields read one by one give
// it. False (and `out` unspecified) otherwise.
bool standard_anisotropy(std::string_view line, std::array<float, 6>& out) noexcept;

#if defined(__SSE2__)

// The same in the caller, for the per-line reading of ANISOU records.
[[gnu::always_inline]] inline bool standard_anisotropy_inline(std::string_view line,
                                                              std::array<float, 6>& out) noexcept {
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

inline bool standard_anisotropy_inline(std::string_view, std::array<float, 6>&) noexcept { return false; }

#endif

}  // namespace korvalin::pdb::fixed
