#pragma once
// Readers of one item of one row of a component category (chem_comp,
// chem_comp_atom, chem_comp_bond), and the three findings about such an item:
// absent, of the wrong type, or outside its vocabulary.
//
// Every finding carries the category's name and the context items "item" and
// "row" (0-based, decimal), in that order, and the code's registered title and
// default severity. An absent item, a row beyond its column, "?" and "." never
// fault: each maps to a value or to a finding.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem::lowering {

// E2002 "required item absent".
core::Diagnostic missing_item(std::string_view category, std::string_view item, std::size_t row);
// E2003 "value outside the declared enumeration".
core::Diagnostic invalid_value(std::string_view category, std::string_view item, std::size_t row);
// E2004 "value has the wrong type for its item".
core::Diagnostic wrong_type(std::string_view category, std::string_view item, std::size_t row);

// A defect of one item, noted without building its finding, so that a
// yes-or-no check costs no allocation. `code` is 2002, 2003 or 2004.
struct ItemFault {
    std::uint16_t code = 2002;
    std::string_view item;

    core::Diagnostic finding(std::string_view category, std::size_t row) const;
    friend bool operator==(const ItemFault&, const ItemFault&) = default;
};

// The value at `row` of a column; null when the column is absent or shorter.
inline const cif::CifValue* value_at(const cif::Column* column, std::size_t row) noexcept {
    return column != nullptr && row < column->size() ? &column->values[row] : nullptr;
}

// The value as a finite number: a float as it is, an integer converted, a text
// that reads whole as a decimal number (an optional sign, then a digit or ".",
// so "inf" and "nan" are refused). E2002 for no value, "?" or "."; E2004 for
// anything else, a non-finite result included.
std::expected<double, ItemFault> read_number(const cif::Column* column, std::string_view item,
                                             std::size_t row) noexcept;

// The identifier at (item, row) as owned text, or E2002.
std::expected<std::string, core::Diagnostic> required_identifier(const cif::Category& category, std::string_view item,
                                                                 std::size_t row);
// The number at (item, row) by the rules of `read_number`.
std::expected<double, core::Diagnostic> required_number(const cif::Category& category, std::string_view item,
                                                        std::size_t row);

}  // namespace korvalin::chem::lowering
