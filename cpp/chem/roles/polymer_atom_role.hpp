#pragma once
// The roles an atom plays in a polymer backbone, as bits of the per-atom
// integer column "polymer_atom_role". Eighteen single roles; a role set is
// their union, within 0x3ffff. Composite names stand for fixed unions.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvalin::chem {

// The name of the per-atom role column.
inline constexpr std::string_view kPolymerAtomRoleColumn = "polymer_atom_role";

namespace role {
inline constexpr std::uint32_t kUnknown = 0;
inline constexpr std::uint32_t kProteinNitrogen = 1;
inline constexpr std::uint32_t kProteinAlphaCarbon = 2;
inline constexpr std::uint32_t kProteinCarbonylCarbon = 4;
inline constexpr std::uint32_t kProteinCarbonylOxygen = 8;
inline constexpr std::uint32_t kProteinSidechain = 16;
inline constexpr std::uint32_t kNucleicPhosphate = 32;
inline constexpr std::uint32_t kNucleicO5 = 64;
inline constexpr std::uint32_t kNucleicC5 = 128;
inline constexpr std::uint32_t kNucleicC4 = 256;
inline constexpr std::uint32_t kNucleicC3 = 512;
inline constexpr std::uint32_t kNucleicO3 = 1024;
inline constexpr std::uint32_t kNucleicO4 = 2048;
inline constexpr std::uint32_t kNucleicC1 = 4096;
inline constexpr std::uint32_t kNucleicC2 = 8192;
inline constexpr std::uint32_t kNucleicGlycosidic = 16384;
inline constexpr std::uint32_t kNucleicBaseReference = 32768;
inline constexpr std::uint32_t kNucleicBase = 65536;
inline constexpr std::uint32_t kProteinBetaCarbon = 131072;

inline constexpr std::uint32_t kProteinBackbone =
    kProteinNitrogen | kProteinAlphaCarbon | kProteinCarbonylCarbon | kProteinCarbonylOxygen;
inline constexpr std::uint32_t kNucleicBackbone =
    kNucleicPhosphate | kNucleicO5 | kNucleicC5 | kNucleicC4 | kNucleicC3 | kNucleicO3;
inline constexpr std::uint32_t kNucleicSugar = kNucleicC4 | kNucleicC3 | kNucleicO4 | kNucleicC1 | kNucleicC2;
inline constexpr std::uint32_t kNucleicBaseGroup = kNucleicGlycosidic | kNucleicBaseReference | kNucleicBase;

// Every valid role set lies within this mask.
inline constexpr std::uint32_t kAllRoles = 0x3ffff;
}  // namespace role

// One name of the role vocabulary and the bits it stands for.
struct PolymerAtomRoleName {
    std::string_view name;
    std::uint32_t bits;
};

// The 23 names: "unknown", the 18 single roles in bit order, then
// "protein_backbone", "nucleic_backbone", "nucleic_sugar" and
// "nucleic_base_group".
std::span<const PolymerAtomRoleName> polymer_atom_role_names() noexcept;

// The bits of a role name, matched exactly; none for an unknown name.
std::optional<std::uint32_t> polymer_atom_role_bits(std::string_view name) noexcept;

}  // namespace korvalin::chem
