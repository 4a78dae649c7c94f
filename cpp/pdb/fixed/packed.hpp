#pragma once
// Integer fields of up to eight columns read as one 64-bit word: the eight
// bytes that end at the field's last column are loaded at once (first byte
// lowest), the byte classes of the whole field are found together and the
// digits combined without a loop. Only the usual form is read this way:
// blanks, an optional minus, then digits up to the field's end, all ASCII.
// Anything else is left to the general rules, which read that form to the
// same value.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvalin::pdb::fixed::packed {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The high bit of every byte of `word` that is 0.
constexpr std::uint64_t zero_bytes(std::uint64_t word) noexcept {
    return ~(((word & ~kHighs) + ~kHighs) | word) & kHighs;
}

// The value of eight decimal digits, one per byte (0 to 9, the first byte
// the most significant).
constexpr std::uint32_t eight_digits(std::uint64_t digits) noexcept {
    // Neighbouring digits into pairs (even bytes), then pairs into the value.
    digits = digits * 10 + (digits >> 8);
    const std::uint64_t pairs02 = digits & 0x000000FF000000FFull;
    const std::uint64_t pairs13 = (digits >> 16) & 0x000000FF000000FFull;
    return static_cast<std::uint32_t>((pairs02 * (100 + (1000000ull << 32)) + pairs13 * (1 + (10000ull << 32))) >> 32);
}

// An integer field read in the usual form.
struct Integer {
    std::uint32_t magnitude = 0;
    bool negative = false;  // a minus was written (also before 0)

    std::int64_t value() const noexcept {
        return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    }
};

// The integer field of columns first..last (1-based, inclusive) in the
// usual form; false when it is not in that form or not where a word can be
// loaded (it must end inside the line at column 8 or later, span at most
// eight columns, and be followed by an ASCII byte or the line end).
// Always inlined: its callers name constant columns, which fold the bounds
// and the field mask.
[[gnu::always_inline]] inline bool read_integer(std::string_view line, std::uint32_t first, std::uint32_t last,
                                                Integer& out) noexcept {
    if (first == 0 || last < first || last > line.size() || last < 8 || last - first >= 8) return false;
    if (last < line.size() && static_cast<unsigned char>(line[last]) >= 0x80) return false;
    std::uint64_t word;
    std::memcpy(&word, line.data() + last - 8, 8);
    // The field is the top `width` bytes of the word.
    const std::uint64_t field = ~std::uint64_t{0} << (8 * (8 - (last - first + 1)));
    if ((word & field & kHighs) != 0) return false;
    // Digits become 0 to 9, a blank 0x10, a minus 0x1D; anything else is
    // 0x0A or more too.
    const std::uint64_t x = word ^ (kOnes * '0');
    const std::uint64_t other = ((x + kOnes * 0x76) | x) & field & kHighs;
    // The bytes that are no digits (and those below the field) must be a
    // run from the bottom, short of the whole word.
    const std::uint64_t lead = ((other >> 7) * 0xFF) | ~field;
    if (lead == ~std::uint64_t{0} || (lead & (lead + 1)) != 0) return false;
    // Blanks there, and at most a minus as its top byte.
    const std::uint64_t unblank = other & ~zero_bytes(x ^ (kOnes * 0x10));
    // The high bit of the run's top byte.
    const std::uint64_t top = (lead + 1) >> 1;
    if (unblank != 0 && (unblank != top || (zero_bytes(x ^ (kOnes * 0x1D)) & top) == 0)) return false;
    out.magnitude = eight_digits(x & ~lead);
    out.negative = unblank != 0;
    return true;
}

}  // namespace korvalin::pdb::fixed::packed
