#include "pdb/fixed/element.hpp"

#include "core/topology/residue_names.hpp"
#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::fixed {

core::Element inferred_element(std::string_view line) noexcept {
    return inferred_element(raw_field(line, 13, 16), field(line, 18, 21));
}

core::Element inferred_element(std::string_view name_columns, std::string_view residue) noexcept {
    if (const auto standard = core::standard_residue_element(name_columns, residue)) return *standard;
    return core::Element::infer_from_pdb_atom_name(name_columns);
}

}  // namespace korvalin::pdb::fixed
