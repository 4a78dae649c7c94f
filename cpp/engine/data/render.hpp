#pragma once
// The stored form of a fetched reference table: a header naming the table and
// where its bytes came from, then one data row per line.
//
//   # SPDX-License-Identifier: {licence}
//   format: 1
//   name: {name}
//   version: {version}
//   source: {source, else the url}
//   licence: {licence}
//   # source-sha256: {sha256 in lower case}
//   # rows-sha256: {SHA-256 of the rows, chem::rows_digest}
//   (empty line)
//   {row}...
//
// The lines are those of every reference-table text (see
// chem/tables/table_text.hpp); the reference-table store reads the same
// headers back when it loads the file.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "engine/data/manifest.hpp"

namespace korvalin::engine::data {

// The label of read-back errors.
inline constexpr std::string_view kStoredTable = "stored table";

// What a stored table says of itself.
struct Stored {
    // Its "name", "version", "source" and "licence" headers.
    chem::TableIdentity identity;
    // The rest of the first line that begins with "# source-sha256: ", trimmed.
    std::optional<std::string> source_sha256;
    // Data rows (lines that are neither blank, comments nor headers).
    std::uint64_t rows = 0;
};

// The entry's sha256 in lower case, as the stored text records it.
std::string source_digest(const Entry& entry);

// The stored text of an entry's rows. Values are written as they are.
std::string table_text(const Entry& entry, std::span<const std::string> rows);

// Reads a stored text back: unknown header keys are ignored, rows are counted.
// Errors carry the label "stored table" and the line, or line 0 for a missing
// header ("name", "version", "source", "licence", checked in that order).
std::expected<Stored, chem::TableTextError> read_back(std::string_view text);

// The rows of an appended file: trimmed lines that are not blank, not
// comments and hold no colon (so a stored table text gives its data rows).
std::vector<std::string> bare_rows(std::string_view text);

}  // namespace korvalin::engine::data
