#include "core/topology/residue_names.hpp"

#include <algorithm>
#include <array>

namespace korvalin::core {

namespace {

using K = StandardResidueKind;

// Sorted by name (byte order), which the lookup bisects.
constexpr std::array<StandardResidueName, 46> kStandard = {{
    {"A", K::Ribonucleotide},       {"ALA", K::AminoAcid},          {"ARG", K::AminoAcid},
    {"ASH", K::AminoAcid},          {"ASN", K::AminoAcid},          {"ASP", K::AminoAcid},
    {"C", K::Ribonucleotide},       {"CYM", K::AminoAcid},          {"CYS", K::AminoAcid},
    {"CYX", K::AminoAcid},          {"DA", K::Deoxyribonucleotide}, {"DC", K::Deoxyribonucleotide},
    {"DG", K::Deoxyribonucleotide}, {"DI", K::Deoxyribonucleotide}, {"DT", K::Deoxyribonucleotide},
    {"DU", K::Deoxyribonucleotide}, {"G", K::Ribonucleotide},       {"GLH", K::AminoAcid},
    {"GLN", K::AminoAcid},          {"GLU", K::AminoAcid},          {"GLY", K::AminoAcid},
    {"HID", K::AminoAcid},          {"HIE", K::AminoAcid},          {"HIP", K::AminoAcid},
    {"HIS", K::AminoAcid},          {"HSD", K::AminoAcid},          {"HSE", K::AminoAcid},
    {"HSP", K::AminoAcid},          {"I", K::Ribonucleotide},       {"ILE", K::AminoAcid},
    {"LEU", K::AminoAcid},          {"LYN", K::AminoAcid},          {"LYS", K::AminoAcid},
    {"MET", K::AminoAcid},          {"MSE", K::AminoAcid},          {"PHE", K::AminoAcid},
    {"PRO", K::AminoAcid},          {"PYL", K::AminoAcid},          {"SEC", K::AminoAcid},
    {"SER", K::AminoAcid},          {"THR", K::AminoAcid},          {"TRP", K::AminoAcid},
    {"TYR", K::AminoAcid},          {"U", K::Ribonucleotide},       {"UNK", K::AminoAcid},
    {"VAL", K::AminoAcid},
}};

static_assert(std::ranges::is_sorted(kStandard, {}, &StandardResidueName::name));

constexpr std::array<std::string_view, 14> kWater = {"D2O", "DOD", "H2O", "HOH",  "SOL",  "SPC",  "T3P",
                                                     "T4P", "T5P", "TIP", "TIP3", "TIP4", "TIP5", "WAT"};

static_assert(std::ranges::is_sorted(kWater));

}  // namespace

std::span<const StandardResidueName> standard_residue_names() noexcept { return kStandard; }

StandardResidueKind standard_residue_kind(std::string_view name) noexcept {
    if (name.empty() || name.size() > 3) return K::None;
    const auto it = std::ranges::lower_bound(kStandard, name, {}, &StandardResidueName::name);
    return it != kStandard.end() && it->name == name ? it->kind : K::None;
}

bool is_purine_name(std::string_view name) noexcept {
    if (name.size() == 2 && name[0] == 'D') name.remove_prefix(1);
    return name == "A" || name == "G" || name == "I";
}

bool is_water_name(std::string_view name) noexcept {
    if (name.size() < 3 || name.size() > 4) return false;
    return std::ranges::binary_search(kWater, name);
}

std::optional<Element> standard_residue_element(std::string_view atom_name, std::string_view residue_name) noexcept {
    while (!residue_name.empty() && residue_name.front() == ' ') residue_name.remove_prefix(1);
    while (!residue_name.empty() && residue_name.back() == ' ') residue_name.remove_suffix(1);
    if (standard_residue_kind(residue_name) == K::None && !is_water_name(residue_name)) return std::nullopt;
    const auto letter =
        std::ranges::find_if(atom_name, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (letter == atom_name.end()) return std::nullopt;
    const auto rest = atom_name.substr(static_cast<std::size_t>(letter - atom_name.begin()));
    if ((residue_name == "MSE" || residue_name == "SEC") && rest.size() >= 2 && (rest[0] == 'S' || rest[0] == 's') &&
        (rest[1] == 'E' || rest[1] == 'e') && (rest.size() == 2 || rest[2] == ' ')) {
        return Element::from_symbol("Se");
    }
    return Element::from_symbol(rest.substr(0, 1));
}

}  // namespace korvalin::core
