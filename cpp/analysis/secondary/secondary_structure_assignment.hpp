#pragma once
// Secondary structure of every residue, with each residue's backbone found
// through its polymer atom roles (N 1, CA 2, C 4, O 8 in the integer column
// "polymer_atom_role") rather than through atom names. A structure without a
// usable role column gets the standard protein roles written into a private
// copy first; the caller's structure is never changed. Runs on the calling
// thread; the DSSP engine underneath uses the shared pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "chem/roles/polymer_atom_role.hpp"
#include "chem/secondary/options.hpp"
#include "core/contract/policy.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/index/typed_index.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/secondary_structure.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::secondary {

struct SecondaryStructureError {
    enum class Kind : std::uint8_t {
        RoleAnnotation = 0,  // the standard protein roles could not be written
        InvalidOptions = 1,  // the DSSP settings are invalid or were refused
        AmbiguousRole = 2,   // two visible atoms of one residue carry one backbone role
    };
    Kind kind = Kind::InvalidOptions;
    core::ResidueIndex residue{0};  // AmbiguousRole only
    std::uint32_t role = 0;         // the role mask asked for; AmbiguousRole only

    // "standard protein atom roles could not be assigned", "secondary-structure
    // options are invalid", "residue residue(R) has multiple atoms for polymer role M".
    std::string message() const;
    // The message with the residue named as a user finds it: for AmbiguousRole
    // "residue A 12 SER has two atoms for backbone role CA (CA, CA) and no
    // alternate location they share"; the others as message().
    std::string message_for(const core::StructureData& data) const;

    friend bool operator==(const SecondaryStructureError&, const SecondaryStructureError&) = default;
};

// One code per residue row, with the residue rows 0, 1, 2, ... beside them.
struct SecondaryStructureAssignment {
    std::vector<core::ResidueIndex> residues;
    std::vector<core::SecondaryStructure> codes;
    // The residues with an N, CA, C or O whose position is absent or not
    // finite (their code is Unknown), ascending.
    std::vector<core::ResidueIndex> not_finite;
};

// Role values at or above this bound, and negative ones, count as no role.
inline constexpr std::int64_t kRoleValueBound = std::int64_t{chem::role::kAllRoles} + 1;

// The visible atom of `residue` whose valid role shares a bit with `mask`
// (none when no atom has the role, or the residue row is unknown);
// AmbiguousRole when a second visible atom of the residue has it. Without a
// selection every atom is visible.
std::expected<std::optional<core::AtomIndex>, SecondaryStructureError> role_atom(const core::StructureData& data,
                                                                                 core::ResidueIndex residue,
                                                                                 std::uint32_t mask,
                                                                                 const core::AtomSelection* visible);

// The position of the first visible atom of `residue` whose valid role shares
// a bit with `mask` (none when that atom has no position or no atom has the
// role); AmbiguousRole when a second visible atom of the residue has it.
// Without a selection every atom is visible.
std::expected<std::optional<core::Vec3f>, SecondaryStructureError> role_position(const core::StructureData& data,
                                                                                 core::ResidueIndex residue,
                                                                                 std::uint32_t mask,
                                                                                 const core::AtomSelection* visible);

// The atoms an analysis may look at under the policy's alternate-location
// rule: the retained atoms when the resolution is determinate, none (every
// atom visible) when it is indeterminate.
std::optional<core::AtomSelection> altloc_selection(const core::Structure& structure,
                                                    const core::AnalysisPolicy& policy);

// One backbone record per residue row of a structure that carries its roles:
// positions by role, model and chain rows, and the proline flag (the
// residue is named PRO, or its nitrogen has two or more heavy neighbours in
// its own residue, by the bond table when it lists any neighbour of the
// nitrogen, else by distance below 1.9 Å). Residues no model and chain reach
// keep an empty record.
std::expected<std::vector<chem::secondary::DsspBackbone>, SecondaryStructureError> role_backbones(
    const core::Structure& structure, const core::AtomSelection* visible);

// The assignment: settings checked first, roles written when missing, atoms
// chosen by the default policy's alternate-location rule, then the DSSP
// engine over every residue row.
std::expected<SecondaryStructureAssignment, SecondaryStructureError> secondary_structure(
    const core::Structure& structure, const chem::secondary::DsspOptions& options);

}  // namespace korvalin::analysis::secondary
