#pragma once
// The findings of crystallographic symmetry: malformed symbols, operations
// and rows (E6015) and overflow of exact arithmetic (E1901). They carry no
// explicit message, so the registered title is shown.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::xtal {

// E6015 with the context item ("value", value).
core::Diagnostic symmetry_error(std::string_view value);

// E1901 with ("limit", "symmetry expression arithmetic").
core::Diagnostic symmetry_capacity();

// E6015 with ("value", item), ("category", category), ("row", row).
core::Diagnostic symmetry_row_error(std::string_view category, std::string_view item, std::size_t row);

// E6018, the space-group finding, without context.
core::Diagnostic space_group_error();

// E6018 for a Hermann-Mauguin name, a Hall symbol or a number that
// designates no setting korvalin knows, saying which ("value" = the name or
// number as given).
core::Diagnostic unknown_space_group_name(std::string_view symbol);
core::Diagnostic unknown_hall_symbol(std::string_view symbol);
core::Diagnostic unknown_space_group_number(std::int64_t number);

// E6018 for a space-group catalogue that does not decode.
core::Diagnostic invalid_catalogue();

// W6005: of `listed` operations, `repeated` repeated an earlier one and were
// counted once (context "listed", "repeated", "distinct").
core::Diagnostic repeated_operations(std::size_t listed, std::size_t repeated);

}  // namespace korvalin::xtal
