#pragma once
// The chemical component model: the dictionary definition of one kind of
// residue or small molecule (its atoms, bonds, coordinates and kind), named by
// its component identifier. A component is built once and never changed;
// providers hand it out as a shared handle, and copies share its arrays.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/element/element.hpp"

namespace korvalin::chem {

// The classification of a component. The codes are stable: other parts of the
// system store them and name kinds by number.
enum class ComponentKind : std::uint8_t {
    Peptide = 0,
    NucleicAcid = 1,
    Saccharide = 2,
    Lipid = 3,
    NonPolymer = 4,
    Water = 5,
    Ion = 6,
    Other = 7,
};

// "Peptide", "NucleicAcid", ... as the kinds are named above.
std::string_view kind_name(ComponentKind kind) noexcept;

enum class AtomStereo : std::uint8_t { R = 0, S = 1, Mixed = 2, None = 255 };
enum class BondStereo : std::uint8_t { E = 0, Z = 1, None = 2 };
enum class BondOrder : std::uint8_t { Single = 0, Double = 1, Triple = 2, Quadruple = 3, Aromatic = 4 };

struct ComponentAtom {
    std::string atom_id;
    std::optional<std::string> alt_atom_id;
    core::Element element;  // unknown (0) for the placeholder symbol X
    std::int8_t formal_charge = 0;
    bool aromatic = false;
    bool leaving = false;
    AtomStereo stereo = AtomStereo::None;

    friend bool operator==(const ComponentAtom&, const ComponentAtom&) = default;
};

struct ComponentBond {
    std::string atom_id_1;  // as written in the row
    std::string atom_id_2;
    BondOrder order = BondOrder::Single;  // aromatic exactly when the row's aromatic flag is set
    BondStereo stereo = BondStereo::None;
    bool aromatic = false;

    friend bool operator==(const ComponentBond&, const ComponentBond&) = default;
};

// One (x, y, z) triple per atom, in atom order.
using ComponentCoordinates = std::vector<std::array<float, 3>>;

// One component definition. The atom, bond and coordinate arrays are shared
// and immutable: copying a component copies its texts and takes a reference on
// each array. `atoms` and `bonds` are never null; a coordinate array is null
// when the definition gives no complete set of those coordinates.
struct Component {
    std::string id;
    std::string name;
    ComponentKind kind = ComponentKind::Other;
    std::optional<std::string> parent;  // mon_nstd_parent_comp_id
    std::optional<char> one_letter_code;
    std::optional<std::string> formula;
    std::shared_ptr<const std::vector<ComponentAtom>> atoms = empty_atoms();
    std::shared_ptr<const std::vector<ComponentBond>> bonds = empty_bonds();
    std::shared_ptr<const ComponentCoordinates> ideal_coordinates;
    std::shared_ptr<const ComponentCoordinates> model_coordinates;

    std::span<const ComponentAtom> atom_list() const noexcept { return *atoms; }
    std::span<const ComponentBond> bond_list() const noexcept { return *bonds; }

    // The shared empty arrays of a component without atoms or bonds.
    static const std::shared_ptr<const std::vector<ComponentAtom>>& empty_atoms();
    static const std::shared_ptr<const std::vector<ComponentBond>>& empty_bonds();
};

// The shared handle under which providers hand components out.
using ComponentRef = std::shared_ptr<const Component>;

}  // namespace korvalin::chem
