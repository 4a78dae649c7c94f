#pragma once
// The atom_site columns of a BinaryCIF file. Every column walks all rows of
// the canonical walk itself (models, then chains, residues and atoms in table
// order), turns each row into one cell and is finished by its column builder,
// so a column leaves its operation already encoded and only one column's
// values exist at a time.

#include <cstdint>
#include <expected>
#include <functional>

#include "bcif/container/document.hpp"
#include "bcif/writer/column.hpp"
#include "cif/write/projection.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::writer::atoms {

using ColumnResult = std::expected<container::EncodedColumn, core::Diagnostic>;
using Row = cif::write::CanonicalAtomRow;

// Value rules of the masked text columns.
ColumnCell<std::string_view> alt_id(const Row& row) noexcept;          // "." without a label
ColumnCell<std::string_view> entity_id(const Row& row) noexcept;       // "." without an entity id
ColumnCell<std::string_view> insertion_code(const Row& row) noexcept;  // "?"
// The author items take the label form where the structure has no author one.
ColumnCell<std::string_view> auth_comp_id(const Row& row) noexcept;
ColumnCell<std::string_view> auth_asym_id(const Row& row) noexcept;
ColumnCell<std::string_view> auth_atom_id(const Row& row) noexcept;
ColumnCell<std::int64_t> auth_seq_id(const Row& row) noexcept;  // "." when neither number exists
// The upper-case element symbol; the unknown element is a present "", an
// atom without element value "?".
ColumnCell<std::string_view> element_symbol(const Row& row, char (&buffer)[2]) noexcept;

// Columns of the category: 21 with formal charges, 20 without.
std::uint32_t column_count(bool carries_formal_charge) noexcept;

// Builds the columns in atom_site order and hands each to `emit` before the
// next one is built. Stops at the first failure: a walk failure is the
// projection diagnostic, a builder's or emit's failure is returned as is.
using Emit = std::function<std::expected<void, core::Diagnostic>(container::EncodedColumn)>;
std::expected<void, core::Diagnostic> visit_columns(const cif::write::CanonicalProjection& projection,
                                                    std::uint64_t row_count, const Emit& emit);

}  // namespace korvalin::bcif::writer::atoms
