#pragma once
// Field-value rules of the BinaryCIF records: which MessagePack values each
// field kind accepts and the message that refuses the others. Every reader
// takes the value's header, already read, and reads the rest of the value.
//
// Expected texts: "a string", "usize", "u32", "u8", "i64", "f64",
// "a boolean", "byte array", "field identifier".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bcif/messagepack/reader.hpp"

namespace korvalin::bcif::messagepack {

// Reservations made from a declared count stop at about this many bytes;
// longer inputs grow as they are read.
inline constexpr std::size_t kReserveCapBytes = 1 << 20;

template <typename T>
std::size_t capped_reserve(std::uint64_t declared) noexcept {
    const std::uint64_t cap = kReserveCapBytes / sizeof(T);
    return static_cast<std::size_t>(declared < cap ? declared : cap);
}

// The refusal of a value of the wrong kind. A str payload is read to tell a
// text from a byte array; a payload cut short gives the reader's own text.
std::string wrong_kind(Reader& reader, const Header& header, std::string_view expected);

// Text: a str or bin of valid UTF-8. An invalid str gives "string found to
// be invalid utf8: " and the place of the fault; an invalid bin
// "invalid value: byte array, expected a string".
Result<std::string> read_text(Reader& reader, const Header& header);
// Any integer from 0 to 2^64 - 1 ("usize").
Result<std::uint64_t> read_count(Reader& reader, const Header& header);
Result<std::uint32_t> read_u32(Reader& reader, const Header& header);
Result<std::uint8_t> read_u8(Reader& reader, const Header& header);
Result<std::int64_t> read_i64(Reader& reader, const Header& header);
// Any integer or float, as a double.
Result<double> read_f64(Reader& reader, const Header& header);
Result<bool> read_bool(Reader& reader, const Header& header);
// A bin, a str (its bytes as stored) or an array of integers 0 to 255.
Result<std::vector<std::uint8_t>> read_owned_bytes(Reader& reader, const Header& header);

// What a map key selects: a field position, or nothing (a key the record
// does not name, skipped with its value).
inline constexpr int kUnnamedKey = -1;
// Keys: a str or bin equal to one of `names`, or an unsigned integer giving a
// field position; a position past the last field names nothing. With
// `narrow_integers` only positive fixint, uint 8 and uint 64 count as
// positions and uint 16 and 32 are refused. Any other key is refused with
// "field identifier".
Result<int> read_key(Reader& reader, const Header& header, std::span<const std::string_view> names,
                     bool narrow_integers);

// "missing field `key`", "duplicate field `key`".
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace korvalin::bcif::messagepack
