#pragma once
// The element of an atom line that has no element column.

#include <string_view>

#include "core/element/element.hpp"

namespace korvalin::pdb::fixed {

// Judged from the atom name of columns 13-16 with the residue name of columns
// 18-21 (core::element_from_name): inside a standard residue or water by the
// name's first letter, since those residues hold no two-letter element but
// selenium; an ion residue's atom is that ion; elsewhere by the fixed-column
// name rule, where a name that starts in column 13 with a letter pair such as
// "FE" or "ZN" names a two-letter element. Unknown for a virtual site.
core::Element inferred_element(std::string_view line) noexcept;
// The same from the raw bytes of columns 13-16 and the trimmed residue name
// of columns 18-21.
core::Element inferred_element(std::string_view name_columns, std::string_view residue) noexcept;

}  // namespace korvalin::pdb::fixed
