#pragma once
// Half-sphere exposure: for every residue with an alpha and a beta carbon
// (by their "polymer_atom_role" annotations), the alpha carbons of the other
// such residues within a radius, split by the side of the plane through its
// alpha carbon perpendicular to the alpha-to-beta direction: `upper` towards
// the side chain, `lower` away from it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "chem/roles/polymer_atom_role.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

inline constexpr std::int64_t kProteinAlphaCarbonRole = chem::role::kProteinAlphaCarbon;
inline constexpr std::int64_t kProteinBetaCarbonRole = chem::role::kProteinBetaCarbon;
// Nitrogen, alpha carbon, carbonyl carbon and oxygen, side chain, beta carbon.
inline constexpr std::int64_t kProteinRoleMask =
    chem::role::kProteinBackbone | chem::role::kProteinSidechain | chem::role::kProteinBetaCarbon;

struct HalfSphereExposure {
    std::uint32_t residue = 0;
    std::uint32_t upper = 0;
    std::uint32_t lower = 0;
    friend bool operator==(const HalfSphereExposure&, const HalfSphereExposure&) = default;
};

struct HseError {
    enum class Kind : std::uint8_t { Spatial, MissingRoles, MultipleRoleAtoms };
    Kind kind = Kind::Spatial;
    spatial::SpatialError spatial;  // Spatial
    std::uint32_t residue = 0;      // MultipleRoleAtoms
    std::int64_t role = 0;          // MultipleRoleAtoms

    std::string message() const;
    // E6103, E5105, or the spatial error's own code; the registry severity,
    // the message, no context items.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const HseError&, const HseError&) = default;
};

template <class T>
using HseResult = std::expected<T, HseError>;

// The residue's one atom whose role value (present, below 2^18) shares a bit
// with `role`; none when no atom does, MultipleRoleAtoms when two do.
HseResult<std::optional<std::uint32_t>> role_atom(const core::Structure& structure, std::uint32_t residue,
                                                  std::int64_t role);

// The residues holding an atom with a protein role; 0 without a usable role
// column. Saturates at 2^32 - 1.
std::uint32_t protein_domain(const core::Structure& structure);

// One record per residue with both carbons and their positions, ascending by
// residue. In order: the role column (MissingRoles), the role lookups
// residue by residue, the radius (finite, not negative), then the search.
HseResult<std::vector<HalfSphereExposure>> half_sphere_exposure(const core::Structure& structure,
                                                                spatial::SpatialBackend backend,
                                                                const core::ExecutionContext& context, float radius);

}  // namespace korvalin::analysis
