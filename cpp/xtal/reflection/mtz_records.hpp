#pragma once
// The 80-byte text records of MTZ headers: keyword and tokens split at
// Unicode white space, UTF-8 code points of column-type letters, and
// records cut to 80 bytes at a character boundary.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::xtal::mtz_records {

inline constexpr std::size_t kRecordBytes = 80;

// A record trimmed of trailing white space: the keyword (the characters
// before the first white-space character, empty when the record starts with
// one) and the rest after it without leading white space.
struct Record {
    std::string_view keyword;
    std::string_view rest;
};
Record split_record(std::string_view trimmed) noexcept;

// The white-space-separated pieces of a text (valid UTF-8).
std::vector<std::string_view> tokens(std::string_view text);

// Whether the text holds a Unicode white-space character.
bool has_white_space(std::string_view text) noexcept;

// The first code point of a valid UTF-8 text (0 for an empty one) and the
// number of its bytes.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};
CodePoint first_code_point(std::string_view text) noexcept;

// Appends the UTF-8 form of a code point (U+FFFD for a value that is none).
void append_code_point(std::string& out, char32_t value);

// Appends the text as one record: cut to at most 80 bytes without splitting
// a UTF-8 character, then padded with blanks to exactly 80.
void append_record(std::string& out, std::string_view text);

}  // namespace korvalin::xtal::mtz_records
