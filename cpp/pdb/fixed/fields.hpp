#pragma once
// Fixed-column fields of PDB-family text. Columns are 1-based, inclusive and
// counted in bytes; a field is cut at the end of the line, empty when a range
// end falls inside a multi-byte character, and trimmed of white space. A blank
// field is absent, never zero.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "pdb/fixed/packed.hpp"

namespace korvalin::pdb::fixed {

// ASCII white space: the space and tab to carriage return.
inline bool is_ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The text without Unicode white space at either end, by the general rule.
std::string_view trim_any(std::string_view text) noexcept;

// The same, with the common case in place: blanks at the ends and a
// printable ASCII byte inside them, where the general rule stops too.
[[gnu::always_inline]] inline std::string_view trim(std::string_view text) noexcept {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
    auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F; };
    if (begin == end || (plain(*begin) && plain(end[-1]))) return {begin, static_cast<std::size_t>(end - begin)};
    return trim_any({begin, static_cast<std::size_t>(end - begin)});
}

// The raw bytes of columns first..last (not trimmed); empty when the line ends
// before `first`, for first 0, or when a range end splits a UTF-8 character.
[[gnu::always_inline]] inline std::string_view raw_field(std::string_view line, std::uint32_t first,
                                                         std::uint32_t last) noexcept {
    if (first == 0 || last < first || first > line.size()) return {};
    const std::size_t start = first - 1;
    const std::size_t stop = last < line.size() ? last : line.size();
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (continuation(line[start])) return {};
    if (stop < line.size() && continuation(line[stop])) return {};
    // In bounds by the tests above: no checked substr, whose throwing path
    // keeps this out of line.
    return {line.data() + start, stop - start};
}

// The trimmed text of columns first..last.
[[gnu::always_inline]] inline std::string_view field(std::string_view line, std::uint32_t first,
                                                     std::uint32_t last) noexcept {
    return trim(raw_field(line, first, last));
}

// The record name: columns 1-6, trimmed.
inline std::string_view record_name(std::string_view line) noexcept { return field(line, 1, 6); }

// A record name of up to eight bytes packed into an integer (first byte
// lowest), for cheap comparisons; 0 for longer names.
constexpr std::uint64_t pack(std::string_view name) noexcept {
    if (name.size() > 8) return 0;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    }
    return key;
}

// Columns 1-6 of a line of at least eight bytes as one integer (as pack
// packs them, blanks kept), read as one word and cut to six bytes (a
// narrower copy read back as a word stalls); 0 for a shorter line. Equal to
// pack("ATOM  "), pack("HETATM") or pack("ANISOU") exactly when the line
// starts with that name.
inline std::uint64_t record_head(std::string_view line) noexcept {
    if (line.size() < 8) return 0;
    std::uint64_t head;
    std::memcpy(&head, line.data(), 8);
    return head & 0xFFFF'FFFF'FFFFull;
}

// pack(record_name(line)), with a fast path for plain ASCII record names.
std::uint64_t record_key(std::string_view line) noexcept;

// An atom serial that runs out of columns 7-11, as writers of files of
// 100,000 atoms or more put it: into the record name's columns 5-6 of an
// ATOM record ("ATOM 111757  CG3") or into column 12 ("HETATM111757 CG3").
// Columns 7-11 hold digits throughout and the serial is the run of digits
// through them; none when the serial keeps to columns 7-11, or when the run
// does not fit 32 bits.
std::optional<std::uint32_t> wide_serial(std::string_view line) noexcept;

// Whether a line is an ATOM record whose serial ran into its record name:
// "ATOM", then digits (after an optional blank in column 5) through column 11.
bool serial_in_record_name(std::string_view line) noexcept;

// The trimmed one-column field at `column`.
inline std::string_view column(std::string_view line, std::uint32_t at) noexcept {
    if (at == 0 || at > line.size()) return {};
    const unsigned char c = static_cast<unsigned char>(line[at - 1]);
    if (c > 0x20 && c < 0x80) return {line.data() + at - 1, 1};
    if (c == 0x20) return {};
    return field(line, at, at);
}

// Fast path for unsigned decimal fields: blanks then at most nine digits, all
// inside the line and followed by an ASCII byte or the line end; none for any
// other form (the caller then reads the field the general way).
inline std::optional<std::uint32_t> plain_number(std::string_view line, std::uint32_t first,
                                                 std::uint32_t last) noexcept {
    if (packed::Integer read; packed::read_integer(line, first, last, read)) {
        if (read.negative) return std::nullopt;
        return read.magnitude;
    }
    if (first == 0 || last < first || last > line.size() || last - first >= 9) return std::nullopt;
    if (last < line.size() && static_cast<unsigned char>(line[last]) >= 0x80) return std::nullopt;
    std::size_t i = first - 1;
    while (i < last && line[i] == ' ') ++i;
    if (i == last) return std::nullopt;
    std::uint32_t value = 0;
    for (; i < last; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// plain_number at columns known when compiling: the word read folds to a
// few operations where the caller is inlined.
template <std::uint32_t First, std::uint32_t Last>
[[gnu::always_inline]] inline std::optional<std::uint32_t> plain_number_at(std::string_view line) noexcept {
    if (packed::Integer read; packed::read_integer(line, First, Last, read)) {
        if (read.negative) return std::nullopt;
        return read.magnitude;
    }
    return plain_number(line, First, Last);
}

// The run of decimal digits from p (not past stop) added to `mantissa`;
// where the run ends.
[[gnu::always_inline]] inline const char* gather_digits(const char* p, const char* stop,
                                                        std::uint64_t& mantissa) noexcept {
    while (p < stop && static_cast<unsigned char>(*p - '0') < 10)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
    return p;
}

// The value of a decimal of at most 15 digits, `fraction` of them after the
// point: the digits and the power of ten are exact doubles, so one division
// rounds correctly. A minus flips the sign bit (also of zero) rather than
// taking a branch, which signs that change from word to word would
// mispredict.
[[gnu::always_inline]] inline double short_decimal(std::uint64_t mantissa, std::size_t fraction,
                                                   bool negative) noexcept {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = static_cast<double>(mantissa) / kPowers[fraction];
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ (std::uint64_t{negative} << 63));
}

// An optional sign and one or more decimal digits, as a whole, within the
// signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text) noexcept;
// An optional sign, then digits with an optional point (at least one digit)
// and an optional exponent, or inf / infinity / nan in any letter case.
std::optional<double> parse_decimal(std::string_view text) noexcept;

// The integer field of columns first..last.
std::optional<std::int64_t> integer(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept;
// The decimal field of columns first..last.
std::optional<double> decimal(std::string_view line, std::uint32_t first, std::uint32_t last) noexcept;

// The formal charge of columns 79-80 ("2+", "+2", "1-"); none when the field
// is blank or lacks a sign or a final digit.
std::optional<std::int8_t> charge_in(std::string_view line) noexcept;

}  // namespace korvalin::pdb::fixed
