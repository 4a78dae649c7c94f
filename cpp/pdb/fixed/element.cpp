/*
 * Cuts a line's atom and residue names and asks core::element_from_name for the element, leaving
 * the atom name untrimmed because its starting column counts.
 */
#include "pdb/fixed/element.hpp"

#include "core/topology/residue_names.hpp"
#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::fixed {

core::Element inferred_element(std::string_view line) noexcept {
    return inferred_element(raw_field(line, 13, 16), field(line, 18, 21));
}

core::Element inferred_element(std::string_view name_columns, std::string_view residue) noexcept {
    return core::element_from_name(name_columns, residue, true).element;
}

}  // namespace korvalin::pdb::fixed
