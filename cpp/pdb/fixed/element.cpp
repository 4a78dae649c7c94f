#include "pdb/fixed/element.hpp"

#include "core/topology/residue_names.hpp"
#include "pdb/fixed/fields.hpp"

namespace korvalin::pdb::fixed {

core::Element inferred_element(std::string_view line) noexcept {
    const std::string_view name = raw_field(line, 13, 16);
    if (const auto standard = core::standard_residue_element(name, field(line, 18, 21))) return *standard;
    return core::Element::infer_from_pdb_atom_name(name);
}

}  // namespace korvalin::pdb::fixed
