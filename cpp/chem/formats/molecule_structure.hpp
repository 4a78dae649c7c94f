#pragma once
// Conversion between the small-molecule inputs (MOL/SDF records, MOL2
// records, lowered small-molecule CIF blocks) and structures. Every input is
// reduced to a name, sites and bonds and assembled by `build` into one model,
// entity, chain and residue with the "mdl_implicit_hydrogens", "formalcharge"
// and "aromatic" atom annotations. Every failure is a 3001 diagnostic. A site
// with a coordinate that is not finite gets no position.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chem/formats/mol2.hpp"
#include "chem/formats/mol_model.hpp"
#include "chem/provider/component_provider.hpp"
#include "cif/small/small_cif.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/element/element.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem::formats {

// One atom of the neutral form.
struct Site {
    std::string name;
    std::array<float, 3> position{};
    std::optional<core::Element> element;
    std::optional<std::int8_t> formal_charge;
    std::optional<float> occupancy{};
    std::optional<float> b_factor{};
    // A stated total valence (the MDL valence field), 0 for none: it gives
    // the implicit hydrogens in place of the valence model.
    std::optional<std::uint8_t> valence{};
    // Unpaired electrons (1 for a doublet radical, 2 for a singlet or
    // triplet one): each takes the place of an implicit hydrogen.
    std::uint8_t radical_electrons = 0;
};

struct SiteBond {
    std::size_t first = 0;
    std::size_t second = 0;
    core::BondOrder order = core::BondOrder::Unknown;
};

// The structure's order of a MOL bond type: 1 to 4 single, double, triple,
// aromatic; 0 and the query types from 5 up unknown.
core::BondOrder mol_bond_order(std::uint8_t type) noexcept;

// E3001 with `message`.
core::Diagnostic consistency(std::string_view message);

// The residue name of a molecule name: its first three ASCII letters or
// digits, upper-cased, or "UNL" when it has none.
std::string residue_name_of(std::string_view molecule_name);

std::expected<core::Structure, core::Diagnostic> build(std::string_view name, std::span<const Site> sites,
                                                       std::span<const SiteBond> bonds);

std::expected<core::Structure, core::Diagnostic> mol_record_to_structure(const MolRecord& record);
// A carbon whose two bonds to O.co2 oxygens are both written double (a
// carbon of valence 5) keeps the first double and the second single, as a
// carboxylate is drawn; `findings`, when given, receives one W3204 counting
// such carbons.
std::expected<core::Structure, core::Diagnostic> mol2_record_to_structure(
    const Mol2Record& record, std::vector<core::Diagnostic>* findings = nullptr);
std::expected<core::Structure, core::Diagnostic> small_cif_to_structure(const cif::small_cif::SmallCifStructure& block);

// Every atom row (position and element) and the structure's bonds as MOL
// bonds (type 1 to 4, smaller atom first), in bond-table order:
// - a bond to an atom outside the structure (a link to a part of the entry
//   the structure was cut from) is not the molecule's and is left out;
// - a link between consecutive polymer residues is single;
// - a bond of unknown order takes the order the atoms' component definition
//   gives it (both atoms of one residue, looked up in `components` by the
//   component identifier), else single; `warnings`, when given, receives one
//   W4101 counting the bonds written single that way;
// - a bond inferred from distances takes the definition's order too, when
//   the definition has the bond, else the order perception gave it.
// A quadruple bond has no MOL type and refuses the conversion.
std::expected<Molecule, core::Diagnostic> structure_to_molecule(const core::Structure& structure,
                                                                const ComponentProvider* components = nullptr,
                                                                std::vector<core::Diagnostic>* warnings = nullptr);

}  // namespace korvalin::chem::formats
