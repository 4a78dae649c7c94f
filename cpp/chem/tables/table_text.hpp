#pragma once
// The line format of hand-editable reference tables: "#" comments, `key: value`
// identity headers and data rows whose layout each table kind defines.
//
//   # SPDX-License-Identifier: MIT
//   format: 1
//   name: bondi
//   version: 1964
//   source: ...
//   licence: MIT
//
//   C 1.7
//
// Lines are split at line feeds (a carriage return before one is dropped with
// the trimming), numbered from 1 with blank and comment lines counted, and
// trimmed of Unicode white space. A trimmed line that is empty or starts with
// "#" is skipped; one holding ":" is a header, split at its first colon; any
// other line is a row for the kind. Keys are case-sensitive. Headers and rows
// may come in any order.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::chem {

// What a table kind's reader receives from `read_table`. The kind keeps what it
// reads in its own state; the line numbers count from 1.
class TableLines {
public:
    virtual ~TableLines() = default;
    // A header whose key is not an identity key: true when the kind takes the
    // key, false when it does not know it (an "unknown header" error).
    virtual std::expected<bool, TableTextError> header(std::uint64_t line, std::string_view key,
                                                       std::string_view value) = 0;
    // A row line, trimmed.
    virtual std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) = 0;
};

// The reader of a table that holds nothing but identity headers.
class IdentityOnly final : public TableLines {
public:
    std::expected<bool, TableTextError> header(std::uint64_t line, std::string_view key,
                                               std::string_view value) override;
    // Refuses every row: "only headers are allowed here", label "table header".
    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) override;
};

// The bytes as text when they are all valid UTF-8; otherwise an error at line 0
// ("invalid utf-8 sequence of {n} bytes from index {i}", or "incomplete utf-8
// byte sequence from index {i}" when the bytes end inside a character).
std::expected<std::string_view, TableTextError> text_of(std::string_view what, std::string_view bytes);

// The value when present; otherwise "missing `{key}` header" at line 0.
std::expected<std::string_view, TableTextError> need(std::string_view what, std::optional<std::string_view> value,
                                                     std::string_view key);

// Reads a whole table text with the kind's reader and returns the identity its
// headers give, or the first fault. The identity headers "format" (optional,
// once, the integer 1), "name", "version", "source" and "licence" (also spelt
// "license") are taken here; every other key goes to `lines`. No row is
// demanded.
std::expected<TableIdentity, TableTextError> read_table(std::string_view text, std::string_view what,
                                                        TableLines& lines);

// The comment line in which a stored table records the digest of its rows.
inline constexpr std::string_view kRowsDigestPrefix = "# rows-sha256: ";

// Calls `visit` with each line of `text` trimmed of white space, leaving out
// blank lines and comments (a line whose first character is '#').
template <class Visit>
void for_each_content_line(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view line = core::trim_unicode_whitespace(text.substr(start, stop - start));
        start = stop + 1;
        if (!line.empty() && line.front() != '#') visit(line);
    }
}

// The SHA-256 (64 lower-case hexadecimal digits) of a table text's data rows
// as read_table reads them: each trimmed row line (not blank, no comment, no
// colon) followed by a line feed, in order.
std::string rows_digest(std::string_view text);

// The rest of the first line of a text (carriage return dropped, not
// trimmed) that begins with `prefix`, trimmed; none without one.
std::optional<std::string> recorded_after(std::string_view text, std::string_view prefix);

// The rows digest a text records (recorded_after kRowsDigestPrefix).
std::optional<std::string> recorded_rows_digest(std::string_view text);

// Whether a text records a rows digest that its rows do not have (a table
// edited after it was stored).
bool rows_differ_from_record(std::string_view text);

// The parts written one after the other: how the messages of table texts are
// built.
std::string concat(std::initializer_list<std::string_view> parts);

// The fields of a row separated by Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

// One data row under reading: its table label and line number, which every
// error of its field readers carries.
struct Row {
    std::string_view what;
    std::uint64_t line = 0;

    TableTextError error(std::string message) const;

    // Stores `value` into an empty slot; a taken or missing (null) slot fails
    // with "`{key}` is listed twice".
    template <class T>
    std::expected<void, TableTextError> claim(std::optional<T>* slot, std::string_view key, T value) const {
        if (slot == nullptr || slot->has_value()) return std::unexpected(listed_twice(key));
        *slot = std::move(value);
        return {};
    }

    // A decimal 32-bit float (optional sign, digits with an optional fraction, an
    // optional exponent), finite; else "`{text}` is not a number".
    std::expected<float, TableTextError> finite(std::string_view text) const;

    // Like `finite`, then greater than 0 and at most `bound`; else "{field} must
    // be positive and at most {bound}".
    std::expected<float, TableTextError> bounded(std::string_view text, std::string_view field,
                                                 float bound = 20.0f) const;

private:
    TableTextError listed_twice(std::string_view key) const;
};

}  // namespace korvalin::chem
