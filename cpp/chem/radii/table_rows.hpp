#pragma once
// What the element-keyed tables of this folder share when they read their
// rows: a reader that takes no header of its own, the whole-text read, and
// the element, charge and spin fields.
//
//   charge  optional "+" or "-", then decimal digits, within -128 to 127
//   spin    "-" (none), "HS" (high spin) or "LS" (low spin), case-sensitive

#include <cstdint>
#include <expected>
#include <string_view>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_text.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem {

// A row reader whose kind has no header beyond the identity headers: every
// other key is an unknown header.
class RowLines : public TableLines {
public:
    std::expected<bool, TableTextError> header(std::uint64_t, std::string_view, std::string_view) final {
        return false;
    }
};

// The bytes checked as UTF-8 and read line by line with `rows`; the identity
// of the headers, or the first fault.
std::expected<TableIdentity, TableTextError> read_rows(std::string_view label, std::string_view bytes,
                                                       TableLines& rows);

// An element symbol as the structure model reads it (any letter case; D and T
// are hydrogen); else "`{text}` is not an element symbol".
std::expected<core::Element, TableTextError> read_element(const Row& row, std::string_view text);

enum class Spin : std::uint8_t { None = 0, High = 1, Low = 2 };

// "-", "HS", "LS".
std::string_view spin_word(Spin spin) noexcept;

// A charge field; else "`{text}` is not a charge".
std::expected<std::int8_t, TableTextError> read_charge(const Row& row, std::string_view text);

// A spin field; else "spin `{text}` must be `-`, `HS` or `LS`".
std::expected<Spin, TableTextError> read_spin(const Row& row, std::string_view text);

}  // namespace korvalin::chem
