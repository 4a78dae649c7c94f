/*
 * Turns component kinds into fixed names and supplies the empty arrays that default-built
 * components start with, so their atom and bond handles can be dereferenced without a null check.
 */
#include "chem/model/component.hpp"

namespace korvalin::chem {

std::string_view kind_name(ComponentKind kind) noexcept {
    switch (kind) {
        case ComponentKind::Peptide: return "Peptide";
        case ComponentKind::NucleicAcid: return "NucleicAcid";
        case ComponentKind::Saccharide: return "Saccharide";
        case ComponentKind::Lipid: return "Lipid";
        case ComponentKind::NonPolymer: return "NonPolymer";
        case ComponentKind::Water: return "Water";
        case ComponentKind::Ion: return "Ion";
        // Leaves the switch to share the final return with values outside the enumerators, such as
        // 9 cast from a stored code.
        case ComponentKind::Other: break;
    }
    return "Other";
}

const std::shared_ptr<const std::vector<ComponentAtom>>& Component::empty_atoms() {
    // Built on the first call, thread-safely, so it is ready even for a Component constructed
    // during static initialization.
    static const auto empty = std::make_shared<const std::vector<ComponentAtom>>();
    return empty;
}

const std::shared_ptr<const std::vector<ComponentBond>>& Component::empty_bonds() {
    static const auto empty = std::make_shared<const std::vector<ComponentBond>>();
    return empty;
}

}  // namespace korvalin::chem
