/*
 * Converts caller-supplied tables into encoded categories and hands them to the structure writer
 * as its extra ones. encode_tables gathers a table one column at a time, and encode_column scans
 * those cells to choose a single storage type before a second pass fills the matching builder.
 * Tables are read only through the ColumnTable interface, and the first column that fails ends the
 * whole run.
 */
#include "bcif/writer/tables.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "bcif/writer/column.hpp"
#include "bcif/writer/structure.hpp"

namespace korvalin::bcif::writer::tables {
namespace {

enum class Storage : std::uint8_t { None, Integer, Float, Text };

// Meant for cells without a value: whatever is not Inapplicable counts as Unknown, even a number
// or a text.
CellState missing_state(const TableValue& v) {
    return std::holds_alternative<Inapplicable>(v) ? CellState::Inapplicable : CellState::Unknown;
}

}  // namespace

std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation of a double needs at most some 330 characters, reached by tiny values with
    // their long run of zeros, so the conversion fits and its error code is not consulted. 1e-7
    // becomes 0.0000001.
    char digits[400];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
    return std::string(digits, end);
}

std::expected<container::EncodedColumn, core::Diagnostic> encode_column(std::string_view name,
                                                                        std::span<const TableValue> cells) {
    // The type only ever widens, from integer to float to text, so cell order does not matter: 1,
    // a missing cell and 2.5 give a float column in which the 1 is stored as 1.0. Missing cells
    // leave the type alone.
    Storage storage = Storage::None;
    for (const TableValue& v : cells) {
        if (std::holds_alternative<std::string_view>(v)) storage = Storage::Text;
        else if (std::holds_alternative<double>(v) && storage != Storage::Text) storage = Storage::Float;
        else if (std::holds_alternative<std::int64_t>(v) && storage == Storage::None) storage = Storage::Integer;
    }
    const std::size_t n = cells.size();
    if (storage == Storage::Integer) {
        IntegerColumnBuilder b(name, n);
        for (const TableValue& v : cells) {
            if (const auto* i = std::get_if<std::int64_t>(&v)) b.push(ColumnCell<std::int64_t>::present(*i));
            else b.push({missing_state(v), 0});
        }
        return std::move(b).finish();
    }
    if (storage == Storage::Float) {
        FloatColumnBuilder b(name, n);
        for (const TableValue& v : cells) {
            if (const auto* d = std::get_if<double>(&v)) b.push(ColumnCell<double>::present(*d));
            else if (const auto* i = std::get_if<std::int64_t>(&v))
                b.push(ColumnCell<double>::present(static_cast<double>(*i)));
            else b.push({missing_state(v), 0.0});
        }
        return std::move(b).finish();
    }
    // Reached for text columns and for columns with no present cell, where each push below is a
    // masked one.
    TextColumnBuilder b(name, n);
    // Reused for each converted number, so a view of it holds only until the next conversion
    // overwrites it.
    std::string scratch;
    for (const TableValue& v : cells) {
        if (const auto* t = std::get_if<std::string_view>(&v)) {
            b.push(ColumnCell<std::string_view>::present(*t));
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            scratch = std::to_string(*i);
            b.push(ColumnCell<std::string_view>::present(scratch));
        } else if (const auto* d = std::get_if<double>(&v)) {
            scratch = shortest_decimal(*d);
            b.push(ColumnCell<std::string_view>::present(scratch));
        } else {
            b.push({missing_state(v), {}});
        }
    }
    return std::move(b).finish();
}

std::expected<std::vector<container::EncodedCategory>, core::Diagnostic> encode_tables(
    std::span<const ColumnTable* const> tables) {
    std::vector<container::EncodedCategory> out;
    out.reserve(tables.size());
    // Shared by all columns to reuse its capacity. Its text cells borrow from the table, which
    // must keep them valid until encode_column returns.
    std::vector<TableValue> cells;
    for (const ColumnTable* table : tables) {
        const std::uint64_t rows = table->row_count();
        const std::uint64_t columns = table->column_count();
        std::string name(1, '_');
        name += table->name();
        // The row count is stored even when the table has no columns, and such a table still
        // yields a category.
        container::EncodedCategory category{std::move(name), rows, {}};
        for (std::uint64_t c = 0; c < columns; ++c) {
            cells.clear();
            cells.reserve(static_cast<std::size_t>(rows));
            for (std::uint64_t r = 0; r < rows; ++r) cells.push_back(table->cell(c, r));
            auto column = encode_column(table->item(c), cells);
            if (!column) return std::unexpected(std::move(column).error());
            category.columns.push_back(std::move(*column));
        }
        out.push_back(std::move(category));
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, core::Diagnostic> write_structure_with_tables(
    const core::Structure& structure, const cif::write::CifWriteOptions& options,
    std::span<const ColumnTable* const> tables) {
    // Tables are encoded first, so a bad table is reported before the structure is processed.
    auto extra = encode_tables(tables);
    if (!extra) return std::unexpected(std::move(extra).error());
    std::vector<std::uint8_t> bytes;
    if (auto written = structure::write_with_extra(structure, options, std::move(*extra),
                                                   structure::kDefaultWorkspaceLimit, bytes);
        !written) {
        return std::unexpected(std::move(written).error());
    }
    return bytes;
}

}  // namespace korvalin::bcif::writer::tables
