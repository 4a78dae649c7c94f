#pragma once
// Reading MOL (V2000 and V3000) and SDF text into MolRecord values. Pure
// functions over borrowed text; every count and index is bounded by the text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "chem/formats/mol_model.hpp"
#include "chem/formats/text.hpp"

namespace korvalin::chem::formats {

// One record: header, connection table, properties and every data item after
// "M  END" up to the end of the text (a "$$$$" line itself is ignored).
std::expected<MolRecord, MolError> parse_mol_record(std::string_view text);

// The records of an SDF text, cut at every "$$$$"; the first failing record
// fails the call, its error naming the record (`MolError::record`).
std::expected<std::vector<MolRecord>, MolError> parse_sdf_records(std::string_view text);

// The first record of an SDF text (none when it holds no record), the
// others counted by their separators, not read: `records` receives the
// number of records (pieces that are not blank).
std::expected<std::optional<MolRecord>, MolError> parse_first_sdf_record(std::string_view text, std::size_t& records);

// The data-item name of a header line: the text between its first "<" and
// the first ">" after it.
std::optional<std::string_view> property_header(std::string_view line) noexcept;

// The value lines after a header, up to and including the first empty line.
SdfProperty parse_property(std::string_view name, LineCursor& lines);

// A signed 32-bit integer token.
std::expected<std::int32_t, MolError> number(std::string_view token) noexcept;

}  // namespace korvalin::chem::formats
