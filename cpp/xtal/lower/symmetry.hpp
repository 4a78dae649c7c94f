#pragma once
// The crystallographic metadata of an mmCIF document (symmetry, space_group,
// space_group_symop or symmetry_equiv, cell) lowered into one SymmetrySet.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/unit_cell.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

// Lowers the first data block. The set holds the operations the file lists
// (space_group_symop, else symmetry_equiv; in file order, with their ids,
// named by `identify_listed`), or those of the catalogue setting that the
// Hall symbol, else the Hermann-Mauguin symbol (the cell choosing
// rhombohedral axes), else the International Tables number designates.
// Names, number and crystal system come from the file; space_group wins over
// symmetry item by item.
//
// Every operation row is examined and all bad rows are reported together in
// row order (E6015 with "value", "category", "row", or the triplet parser's
// finding followed by "category" and "row"). Any other failure is the one
// finding: a number that is not an integer in 1 to 230 (E6015, "value" = the
// item name), an unresolvable Hall symbol or a number that disagrees with
// the symbol (E6018), a catalogue failure.
std::expected<SymmetrySet, core::Findings> lower_symmetry(const cif::Document& document);

// The same, keeping in `notes` what did not fail the lowering: a
// Hermann-Mauguin symbol that names no setting of the catalogue (E6018 with
// "value" = the symbol, "category", "item"), at severity Loose when the
// International Tables number still gave the set its operations and Strict
// when the set is left without operations.
std::expected<SymmetrySet, core::Findings> lower_symmetry(const cif::Document& document,
                                                          std::vector<core::Diagnostic>& notes);

// Listed operations taken as the set they are, then named after their group.
// An operation equal to an earlier one (translations modulo 1) is dropped,
// with one W6005 in `notes` that counts them. When the distinct operations
// are those of a catalogue setting, the set takes its Hall number and choice,
// and its number, Hall symbol and Hermann-Mauguin symbol where the file gives
// none; a declared number of another group is E6018 ("declared_number",
// "symbol_number") and gives way to the setting's; a Hall or Hermann-Mauguin
// symbol that names another group (the cell choosing rhombohedral axes) is
// W6006 ("value" = the symbol, "symbol_number" = its group, "operations" =
// the setting's symbol and number) and gives way to the setting's symbol. A
// symbol that names no setting is kept as written.
void identify_listed(SymmetrySet& set, const std::optional<core::UnitCell>& cell, std::vector<core::Diagnostic>& notes);

// The International Tables number at row 0: nothing when absent, "?" or
// "."; E6015 ("value" = the item name) unless an integer in 1 to 230.
std::expected<std::optional<std::uint16_t>, core::Diagnostic> group_number(const cif::Category& category,
                                                                           std::string_view item);

}  // namespace korvalin::xtal
