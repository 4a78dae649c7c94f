#pragma once
// The decoding of an ATOM or HETATM line's numeric columns, inline for the
// loop that splits and applies the lines of a read on one thread; elsewhere
// it is taken through decode_atom_line.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/element/element.hpp"
#include "pdb/fixed/coordinates.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/fixed/packed.hpp"
#include "pdb/reader/numbers.hpp"

namespace korvalin::pdb::reader::atom_line {

inline bool is_blank_or_letter(unsigned char c) noexcept {
    return c == ' ' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Columns 77-80 (element and charge) of a line that reaches column 77 with
// the usual bytes there: blanks or letters for the element, blanks, signs or
// digits for the charge, and an ASCII byte or the line end after them (a
// line that ends sooner reads as blanks to column 80). False for anything
// else, which the field-by-field rules then read.
inline bool element_and_charge(std::string_view line, std::optional<core::Element>& element,
                               std::optional<std::int8_t>& charge) noexcept {
    if (line.size() < 77 || (line.size() > 80 && static_cast<unsigned char>(line[80]) >= 0x80)) return false;
    auto at = [&](std::size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : ' '; };
    const unsigned char e0 = at(76);
    const unsigned char e1 = at(77);
    const unsigned char c0 = at(78);
    const unsigned char c1 = at(79);
    if (!is_blank_or_letter(e0) || !is_blank_or_letter(e1)) return false;
    auto charge_byte = [](unsigned char c) { return c == ' ' || c == '+' || c == '-' || (c >= '0' && c <= '9'); };
    if (!charge_byte(c0) || !charge_byte(c1)) return false;
    if (e0 == ' ' && e1 == ' ') {
        element.reset();
    } else {
        element = core::Element::from_symbol(line.substr(e0 == ' ' ? 77 : 76, (e0 == ' ' || e1 == ' ') ? 1 : 2));
    }
    // A charge needs both a sign and a final digit, so two bytes.
    charge.reset();
    if (c0 != ' ' && c1 != ' ') {
        const bool digit_last = c1 >= '0' && c1 <= '9';
        const bool sign_first = c0 == '+' || c0 == '-';
        if (digit_last && sign_first) {
            charge = static_cast<std::int8_t>(c0 == '-' ? -(c1 - '0') : c1 - '0');
        } else if (!digit_last && c0 >= '0' && c0 <= '9') {
            // A digit then a sign ("2+").
            charge = static_cast<std::int8_t>(c1 == '-' ? -(c0 - '0') : c0 - '0');
        }
    }
    return true;
}

// The atomic number of each capital letter as a symbol of its own, as
// Element::from_symbol reads it (0 for none; D and T are hydrogen).
inline constexpr std::array<std::uint8_t, 26> kOneLetterElements{
    0, 5, 6,  1, 0, 9,  0, 1,  53, 0,  19, 0,  0,  // A to M
    7, 8, 15, 0, 0, 16, 1, 92, 23, 74, 0,  39, 0   // N to Z
};

// Columns 77-80 as nearly every line writes them: a blank, a capital
// letter and two blanks (" C  "), or blanks only, the line ending in them
// (what it lacks of them read as blanks) or going on in ASCII. The letter's
// atomic number (0 for none or blanks) into `number`; false for any other
// columns, which element_and_charge reads (to the same values for these).
inline bool one_letter_element(std::string_view line, std::uint8_t& number) noexcept {
    if (line.size() < 78 || (line.size() > 80 && static_cast<unsigned char>(line[80]) >= 0x80)) return false;
    std::uint32_t columns;
    if (line.size() >= 80) {
        std::memcpy(&columns, line.data() + 76, 4);
    } else {
        auto at = [&](std::size_t i) -> std::uint32_t {
            return i < line.size() ? static_cast<unsigned char>(line[i]) : ' ';
        };
        columns = at(76) | at(77) << 8 | at(78) << 16 | at(79) << 24;
    }
    if ((columns & 0xFFFF'00FFu) != 0x2020'0020u) return false;
    // Blank columns (no element written) are read here too.
    const std::uint32_t letter = (columns >> 8) & 0xFFu;
    if (letter == ' ') {
        number = 0;
        return true;
    }
    if (letter - 'A' >= 26) return false;
    number = kOneLetterElements[letter - 'A'];
    return true;
}

// The serial (columns 7-11) and residue number (23-26) as nearly every line
// writes them: blanks, then digits to the field's last column, an ASCII byte
// after each field. Both fields are judged in one register; false for any
// other form, which packed::read_integer and the general rules read (to the
// same values for this one).
inline bool plain_serial_and_number(std::string_view line, std::uint32_t& serial, std::uint32_t& number) noexcept {
#if defined(__SSE2__)
    if (line.size() < 27 || (static_cast<unsigned char>(line[11]) | static_cast<unsigned char>(line[26])) >= 0x80) {
        return false;
    }
    // Columns 4-11 as the low eight bytes, 19-26 as the high eight: the
    // serial is bytes 3-7, the residue number bytes 12-15.
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line.data() + 3));
    const __m128i bytes =
        _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(line.data() + 18)));
    constexpr unsigned kFields = 0xF8u | 0xF000u;
    constexpr unsigned kStarts = 0x08u | 0x1000u;
    constexpr unsigned kEnds = 0x80u | 0x8000u;
    const __m128i zero = _mm_setzero_si128();
    // Bytes from 0x80 on are no digits either: they lie 0x50 or more above '0'.
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_subs_epu8(offset, _mm_set1_epi8(9)), zero);
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
    const unsigned blanks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))) & kFields;
    // Each field: digits or blanks throughout, a digit last, and its blanks
    // a run from its first column (adding the run's first bit carries past
    // the run and stops at a digit).
    if (((digits | blanks) & kFields) != kFields || (digits & kEnds) != kEnds || ((blanks + kStarts) & blanks) != 0) {
        return false;
    }
    // Digit values in the fields, 0 elsewhere (leading zeros of each value).
    const __m128i field_bytes = _mm_setr_epi8(0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1);
    const __m128i values = _mm_and_si128(_mm_and_si128(offset, is_digit), field_bytes);
    serial = fixed::packed::eight_digits(static_cast<std::uint64_t>(_mm_cvtsi128_si64(values)));
    number =
        fixed::packed::eight_digits(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values))));
    return true;
#else
    (void)line;
    (void)serial;
    (void)number;
    return false;
#endif
}

[[gnu::always_inline]] inline bool decode(std::string_view line, AtomNumbers& out) noexcept {
    // The usual names first, as the first six bytes of one word.
    const std::uint64_t head = fixed::record_head(line);
    bool hetero = head == fixed::pack("HETATM");
    // An ATOM record whose serial ran into the record name ("ATOM 111757").
    bool wide_record = false;
    if (!hetero && head != fixed::pack("ATOM  ")) {
        const std::uint64_t key = fixed::record_key(line);
        hetero = key == fixed::pack("HETATM");
        if (!hetero && key != fixed::pack("ATOM")) {
            if (!fixed::serial_in_record_name(line)) [[likely]]
                return false;
            wide_record = true;
        }
    }
    std::uint16_t present = hetero ? AtomNumbers::kHetero : 0;
    auto decimal = [&](std::uint32_t first, std::uint32_t last, AtomNumbers::Present bit, float& value) {
        if (const auto read = fixed::decimal(line, first, last)) {
            value = static_cast<float>(*read);
            present |= bit;
        }
    };
    // Written in place: every field once cleared, then those the line gives.
    out = AtomNumbers{};
    AtomNumbers& numbers = out;
    if (std::array<float, 5> values; fixed::standard_coordinates_inline(line, values)) {
        numbers.x = values[0];
        numbers.y = values[1];
        numbers.z = values[2];
        numbers.occupancy = values[3];
        numbers.b_factor = values[4];
        present |=
            AtomNumbers::kX | AtomNumbers::kY | AtomNumbers::kZ | AtomNumbers::kOccupancy | AtomNumbers::kBFactor;
    } else {
        decimal(31, 38, AtomNumbers::kX, numbers.x);
        decimal(39, 46, AtomNumbers::kY, numbers.y);
        decimal(47, 54, AtomNumbers::kZ, numbers.z);
        decimal(55, 60, AtomNumbers::kOccupancy, numbers.occupancy);
        decimal(61, 66, AtomNumbers::kBFactor, numbers.b_factor);
    }
    if (std::uint8_t number; line.size() >= 78 && one_letter_element(line, number)) {
        // No charge: its columns are blank.
        if (number != 0) {
            numbers.element = number;
            present |= AtomNumbers::kElement;
        }
    } else if (line.size() >= 77) {
        std::optional<core::Element> element;
        std::optional<std::int8_t> charge;
        if (!element_and_charge(line, element, charge)) {
            element = core::Element::from_symbol(fixed::field(line, 77, 78));
            charge = fixed::charge_in(line);
        }
        if (element) {
            numbers.element = element->atomic_number();
            present |= AtomNumbers::kElement;
        }
        if (charge) {
            numbers.charge = *charge;
            present |= AtomNumbers::kCharge;
        }
    }
    // Serial and residue number in the usual form first (blanks, then digits).
    if (std::uint32_t number; plain_serial_and_number(line, numbers.serial, number)) {
        numbers.residue_number = number;
        present |= AtomNumbers::kResidueNumber;
    } else {
        if (fixed::packed::Integer read; fixed::packed::read_integer(line, 7, 11, read) && !read.negative) {
            numbers.serial = read.magnitude;
        } else {
            numbers.serial = serial_of(line);
        }
        if (fixed::packed::Integer read; fixed::packed::read_integer(line, 23, 26, read) && !read.negative) {
            numbers.residue_number = read.magnitude;
            present |= AtomNumbers::kResidueNumber;
        } else if (const auto residue = residue_number_of(line)) {
            numbers.residue_number = *residue;
            present |= AtomNumbers::kResidueNumber;
        }
    }
    // A serial of six digits or more runs out of columns 7-11.
    if (wide_record || (line.size() > 11 && line[11] >= '0' && line[11] <= '9')) [[unlikely]] {
        if (const auto serial = fixed::wide_serial(line)) numbers.serial = *serial;
    }
    numbers.present = present;
    return true;
}

// decode_line with the decoding inline.
[[gnu::always_inline]] inline bool decode_line(std::string_view line, AtomNumbers& out) noexcept {
    return may_be_atom_line(line) && decode(line, out);
}

}  // namespace korvalin::pdb::reader::atom_line
