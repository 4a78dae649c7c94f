/*
 * Keeps the role vocabulary in one constant table and answers name lookups by a linear search over
 * it. Compile-time checks tie the table to the bit values, so a single role out of bit order or a
 * changed union stops the build.
 */
#include "chem/roles/polymer_atom_role.hpp"

#include <algorithm>
#include <array>

namespace korvalin::chem {

namespace {

// A new single role belongs before the four unions, since the check below relies on position.
constexpr std::array<PolymerAtomRoleName, 23> kNames = {{
    {"unknown", role::kUnknown},
    {"protein_nitrogen", role::kProteinNitrogen},
    {"protein_alpha_carbon", role::kProteinAlphaCarbon},
    {"protein_carbonyl_carbon", role::kProteinCarbonylCarbon},
    {"protein_carbonyl_oxygen", role::kProteinCarbonylOxygen},
    {"protein_sidechain", role::kProteinSidechain},
    {"nucleic_phosphate", role::kNucleicPhosphate},
    {"nucleic_o5", role::kNucleicO5},
    {"nucleic_c5", role::kNucleicC5},
    {"nucleic_c4", role::kNucleicC4},
    {"nucleic_c3", role::kNucleicC3},
    {"nucleic_o3", role::kNucleicO3},
    {"nucleic_o4", role::kNucleicO4},
    {"nucleic_c1", role::kNucleicC1},
    {"nucleic_c2", role::kNucleicC2},
    {"nucleic_glycosidic", role::kNucleicGlycosidic},
    {"nucleic_base_reference", role::kNucleicBaseReference},
    {"nucleic_base", role::kNucleicBase},
    {"protein_beta_carbon", role::kProteinBetaCarbon},
    {"protein_backbone", role::kProteinBackbone},
    {"nucleic_backbone", role::kNucleicBackbone},
    {"nucleic_sugar", role::kNucleicSugar},
    {"nucleic_base_group", role::kNucleicBaseGroup},
}};

// The single roles are the bits 0 to 17, one name each, in bit order.
static_assert([] {
    // The offset of one skips "unknown": k = 17 compares entry 18 with 131072.
    for (std::size_t k = 0; k < 18; ++k) {
        if (kNames[k + 1].bits != std::uint32_t{1} << k) return false;
    }
    return true;
}());
// The sugar is 256 + 512 + 2048 + 4096 + 8192 = 15104; its 256 and 512 also lie in the nucleic
// backbone, so these unions overlap.
static_assert(role::kProteinBackbone == 15 && role::kNucleicBackbone == 2016 && role::kNucleicSugar == 15104 &&
              role::kNucleicBaseGroup == 114688);

}  // namespace

std::span<const PolymerAtomRoleName> polymer_atom_role_names() noexcept { return kNames; }

std::optional<std::uint32_t> polymer_atom_role_bits(std::string_view name) noexcept {
    const auto it = std::ranges::find(kNames, name, &PolymerAtomRoleName::name);
    // "unknown" gives a present 0, so callers must test for a value, not for non-zero bits.
    return it == kNames.end() ? std::nullopt : std::optional<std::uint32_t>(it->bits);
}

}  // namespace korvalin::chem
