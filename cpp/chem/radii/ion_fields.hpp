#pragma once
// Fields that the metal-site and ionic radius tables share: an ion's charge
// and its spin state.
//
//   charge  optional "+" or "-", then decimal digits, within -128 to 127
//   spin    "-" (none), "HS" (high spin) or "LS" (low spin), case-sensitive

#include <cstdint>
#include <expected>
#include <string_view>

#include "chem/tables/table_text.hpp"

namespace korvalin::chem {

enum class Spin : std::uint8_t { None = 0, High = 1, Low = 2 };

// "-", "HS", "LS".
std::string_view spin_word(Spin spin) noexcept;

// A charge field; else "`{text}` is not a charge".
std::expected<std::int8_t, TableTextError> read_charge(const Row& row, std::string_view text);

// A spin field; else "spin `{text}` must be `-`, `HS` or `LS`".
std::expected<Spin, TableTextError> read_spin(const Row& row, std::string_view text);

}  // namespace korvalin::chem
