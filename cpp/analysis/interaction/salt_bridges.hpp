#pragma once
// Salt bridges: anion-cation atom pairs within a distance. Charged atoms
// come from the "formalcharge" annotation and from a fixed rule for the
// titratable groups of the twenty standard amino acids and chain termini.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

enum class Sign : std::uint8_t { Negative = 0, Positive = 1 };

struct TitratableAtom {
    std::uint32_t atom = 0;
    Sign sign = Sign::Negative;
    friend bool operator==(const TitratableAtom&, const TitratableAtom&) = default;
};

// The parent amino-acid name of a protonation-state name ("HIP" -> "HIS",
// "CYX" -> "CYS", "ASH" -> "ASP", "GLH" -> "GLU", "LYN" -> "LYS"); any other
// name, lower-case variants and names not three bytes long, unchanged.
std::string_view parent_residue(std::string_view name) noexcept;

// Asp/Glu carboxylate oxygens and every OXT negative; Lys NZ, Arg NE/NH1/NH2
// and the N of each chain's first residue positive; only in the twenty
// standard residue names (never His or Cys). Ascending by atom.
std::vector<TitratableAtom> titratable_atoms(const core::Structure& structure);

struct SaltBridgeOptions {
    float maximum_distance = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    bool periodic = false;
    bool allow_placeholder_cell = false;
    bool include_bonded = false;
    bool include_same_residue = false;
};

struct SaltBridge {
    std::uint32_t anion = 0;
    std::uint32_t cation = 0;
    float distance = 0.0f;
    friend bool operator==(const SaltBridge&, const SaltBridge&) = default;
};

struct SaltBridgeTable {
    std::vector<std::uint32_t> anion;
    std::vector<std::uint32_t> cation;
    std::vector<float> distance;
    std::size_t size() const noexcept { return anion.size(); }
    SaltBridge row(std::size_t k) const noexcept { return {anion[k], cation[k], distance[k]}; }
};

struct SaltBridgeError {
    enum class Kind : std::uint8_t { Spatial, MissingUnitCell, PlaceholderUnitCell };
    Kind kind = Kind::Spatial;
    spatial::SpatialError spatial;  // Spatial
    friend bool operator==(const SaltBridgeError&, const SaltBridgeError&) = default;
};

// Pairs of anion and cation candidates within `maximum_distance`, sorted by
// (anion, cation). An atom both sources give opposite signs is neither; a
// formal charge on a histidine atom makes no candidate (its termini still
// count by the rule).
std::expected<SaltBridgeTable, SaltBridgeError> salt_bridges_with_options(const core::Structure& structure,
                                                                          const SaltBridgeOptions& options,
                                                                          const core::ExecutionContext& context);

}  // namespace korvalin::analysis
