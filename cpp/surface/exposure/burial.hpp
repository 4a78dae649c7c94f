#pragma once
// Buried surface between two groups of atoms: each group's area alone, the
// area of both together, and the area the contact removes from the solvent
// (both sides counted). By sphere sampling with one flag per atom, or on the
// solvent-excluded grid surface with one role per atom.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface/shape/flood.hpp"

namespace korvalin::surface {

struct BuriedSurface {
    double first_alone = 0.0;
    double second_alone = 0.0;
    double together = 0.0;
    double buried = 0.0;  // (first_alone + second_alone) - together

    friend bool operator==(const BuriedSurface&, const BuriedSurface&) = default;
};

enum class MoleculeRole : std::uint8_t { First = 0, Second = 1, Excluded = 2 };

// A word that is not a role.
struct MoleculeRoleError {
    std::string word;
    // The word quoted and escaped, then " is not a molecule role; the roles
    // are first, second and excluded".
    std::string message() const;
    core::Diagnostic to_diagnostic() const;  // E5101
};

// "first", "second" or "excluded", exactly.
std::expected<MoleculeRole, MoleculeRoleError> molecule_role_from_str(std::string_view word);

struct BuriedSurfaceError {
    enum class Kind : std::uint8_t { CountMismatch, Surface };
    Kind kind = Kind::CountMismatch;
    std::uint64_t positions = 0, radii = 0, roles = 0;  // CountMismatch
    SasaError surface{};                                // Surface

    std::string message() const;
    // E5102 for a count mismatch, the surface error's own otherwise.
    core::Diagnostic to_diagnostic() const;
};

// Three Shrake-Rupley runs: the flagged atoms, the others, all of them.
SasaResult<BuriedSurface> buried_surface(spatial::Positions positions, std::span<const float> radii,
                                         std::uint16_t points, float probe, std::span<const std::uint8_t> in_first,
                                         const core::ExecutionContext& context);

// Three grid solvent-excluded surfaces: role First, role Second, and every
// atom not Excluded.
std::expected<BuriedSurface, BuriedSurfaceError> buried_solvent_excluded_surface_with_options(
    spatial::Positions positions, std::span<const float> radii, std::span<const MoleculeRole> roles, float probe,
    const SurfaceGridOptions& options);

}  // namespace korvalin::surface
