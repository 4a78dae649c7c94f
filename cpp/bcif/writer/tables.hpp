#pragma once
// Extra categories a caller adds to a BinaryCIF file (the ModelCIF tables of
// a predicted model, say), read through `ColumnTable` and stored per column
// as integers, floats or texts by the kinds of the present cells: any text
// makes a text column, else any float a float column, else integers; a
// column without present cells is text. "." and "?" cells are masked 1, 2.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bcif/container/document.hpp"
#include "cif/write/options.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::bcif::writer::tables {

struct Inapplicable {};
struct Unknown {};
// One cell; a text borrows from its table.
using TableValue = std::variant<Inapplicable, Unknown, std::string_view, std::int64_t, double>;

class ColumnTable {
public:
    virtual ~ColumnTable() = default;
    // The category name without its leading underscore.
    virtual std::string_view name() const = 0;
    virtual std::uint64_t row_count() const = 0;
    virtual std::uint64_t column_count() const = 0;
    virtual std::string_view item(std::uint64_t column) const = 0;
    virtual TableValue cell(std::uint64_t column, std::uint64_t row) const = 0;
};

// The shortest decimal text that reads back to the same double, never in
// exponent form; "NaN", "inf" and "-inf" for the special values.
std::string shortest_decimal(double value);

// One column of cells, typed as above.
std::expected<container::EncodedColumn, core::Diagnostic> encode_column(std::string_view name,
                                                                        std::span<const TableValue> cells);

// Every table as one category "_" + name, in table order.
std::expected<std::vector<container::EncodedCategory>, core::Diagnostic> encode_tables(
    std::span<const ColumnTable* const> tables);

// The structure as BinaryCIF bytes with the tables' categories last (the
// workspace limit is 100,000,000 bytes); the options must be completed.
std::expected<std::vector<std::uint8_t>, core::Diagnostic> write_structure_with_tables(
    const core::Structure& structure, const cif::write::CifWriteOptions& options,
    std::span<const ColumnTable* const> tables);

}  // namespace korvalin::bcif::writer::tables
