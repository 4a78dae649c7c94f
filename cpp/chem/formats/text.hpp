#pragma once
// The line and number syntax shared by the MOL/SDF and MOL2 readers: lines
// cut at "\n" (a "\r" before it belongs to the terminator), fields trimmed of
// ASCII white space, unsigned and signed integers of a fixed width, and
// 32- and 64-bit decimal floats that also take "inf", "infinity" and "nan".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvalin::chem::formats {

// A cursor over the lines of a text; each line borrows the text and has its
// terminator removed. A final piece without "\n" is a line when not empty.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) noexcept : text_(text) {}

    // The next line, or none at the end of the text.
    std::optional<std::string_view> next() noexcept;
    bool at_end() const noexcept { return at_ >= text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string_view trim(std::string_view text) noexcept;

// The 1-based line of `text` that `where` points into; none when it points
// outside `text` (or is null).
std::optional<std::size_t> line_of(const char* where, std::string_view text) noexcept;

// The whitespace-separated tokens of a line.
void split_tokens(std::string_view line, std::vector<std::string_view>& out);

// An optional "+" then ASCII digits whose value is at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view token, std::uint64_t max = UINT64_MAX) noexcept;
// An optional "+" or "-" then ASCII digits whose value lies in [min, max].
std::optional<std::int64_t> parse_signed(std::string_view token, std::int64_t min, std::int64_t max) noexcept;
// A decimal float with optional sign, fraction and exponent, or the words for
// infinity and not-a-number in any letter case; a value beyond the range
// becomes an infinity of its sign.
std::optional<float> parse_float(std::string_view token) noexcept;
std::optional<double> parse_double(std::string_view token) noexcept;

}  // namespace korvalin::chem::formats
