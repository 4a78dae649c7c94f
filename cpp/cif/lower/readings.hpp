#pragma once
// The readings every mmCIF lowering step applies to category values: a text
// (only a text value counts), an identifier (text as written, numbers
// formatted, nothing for "?" and "."), a number (a real, an integer, or a text
// that reads whole as a decimal number) and a 32-bit integer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cif/document/document.hpp"
#include "core/symbol/interner.hpp"

namespace korvalin::cif::lower {

// The value at (item, row), or null when the category, the item or the row is absent.
const CifValue* value_at(const Category* category, std::string_view item, std::size_t row) noexcept;

// Only a text value.
std::optional<std::string_view> text_at(const Category* category, std::string_view item, std::size_t row) noexcept;
// The identifier view; numbers are formatted into `scratch`.
std::optional<std::string_view> identifier_at(const Category* category, std::string_view item, std::size_t row,
                                              std::string& scratch);
// The number view as a 64-bit real.
std::optional<double> number_at(const Category* category, std::string_view item, std::size_t row) noexcept;
// The integer view.
std::optional<std::int64_t> integer_at(const Category* category, std::string_view item, std::size_t row) noexcept;
// The integer view when it fits a signed 32-bit number.
std::optional<std::int32_t> int32_at(const Category* category, std::string_view item, std::size_t row) noexcept;

// The same readings of row r of a column found once per category (null for
// an absent item): nothing where the column is absent or shorter.
inline const Column* column_of(const Category* category, std::string_view item) noexcept {
    return category ? category->column(item) : nullptr;
}
inline const CifValue* value_in(const Column* column, std::size_t row) noexcept {
    return column != nullptr && row < column->size() ? &column->values[row] : nullptr;
}
std::optional<std::string_view> text_in(const Column* column, std::size_t row) noexcept;
std::optional<std::string_view> identifier_in(const Column* column, std::size_t row, std::string& scratch);
std::optional<std::int64_t> integer_in(const Column* column, std::size_t row) noexcept;
std::optional<std::int32_t> int32_in(const Column* column, std::size_t row) noexcept;

// The row count of a category (its longest column); 0 for none.
inline std::size_t rows_of(const Category* category) noexcept { return category ? category->row_count() : 0; }

// ASCII case-insensitive equality.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;
// The text without surrounding ASCII white space.
std::string_view trim_blanks(std::string_view text) noexcept;

}  // namespace korvalin::cif::lower
