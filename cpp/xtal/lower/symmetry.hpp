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
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

// Lowers the first data block. The set holds the operations the file lists
// (space_group_symop, else symmetry_equiv; kept as read, no catalogue
// lookup), or those of the catalogue setting that the Hall symbol, else the
// Hermann-Mauguin symbol (the cell choosing rhombohedral axes), else the
// International Tables number designates. Names, number and crystal system
// come from the file; space_group wins over symmetry item by item.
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

// The International Tables number at row 0: nothing when absent, "?" or
// "."; E6015 ("value" = the item name) unless an integer in 1 to 230.
std::expected<std::optional<std::uint16_t>, core::Diagnostic> group_number(const cif::Category& category,
                                                                           std::string_view item);

}  // namespace korvalin::xtal
