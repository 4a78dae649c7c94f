#include "chem/standard/standard_bonds.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace korvalin::chem {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view kBenzeneRing[] = {"CG", "CD1", "CD2", "CE1", "CE2", "CZ"};
constexpr std::string_view kIndoleRing[] = {"CG", "CD1", "CD2", "NE1", "CE2", "CE3", "CZ2", "CZ3", "CH2"};
constexpr std::string_view kImidazoleRing[] = {"CG", "ND1", "CD2", "CE1", "NE2"};
constexpr std::string_view kPurineRing[] = {"N1", "C2", "N3", "C4", "C5", "C6", "N7", "C8", "N9"};
constexpr std::string_view kPyrimidineRing[] = {"N1", "C2", "N3", "C4", "C5", "C6"};

// The double bonds of side chains and bases, one bit each; the names of each
// pair are in byte order.
struct DoublePair {
    std::string_view a;
    std::string_view b;
};
constexpr std::array<DoublePair, 6> kDoublePairs = {{
    {"CZ", "NH2"},  // arginine guanidinium
    {"CG", "OD1"},  // asparagine and aspartate
    {"CD", "OE1"},  // glutamine and glutamate
    {"C6", "O6"},   // guanine and inosine
    {"C2", "O2"},   // pyrimidines
    {"C4", "O4"},   // uracil and thymine
}};
enum : std::uint8_t { kCzNh2 = 1, kCgOd1 = 2, kCdOe1 = 4, kC6O6 = 8, kC2O2 = 16, kC4O4 = 32 };

enum class Family : std::uint8_t { AminoAcid, Nucleotide };

}  // namespace

struct StandardResidue {
    std::string_view name;
    Family family;
    Names ring;
    std::uint8_t doubles;
};

namespace {

constexpr Names kNoRing{};
constexpr Family kAmino = Family::AminoAcid;
constexpr Family kNucleic = Family::Nucleotide;

// Sorted by name (byte order), which the lookup bisects.
constexpr std::array<StandardResidue, 59> kResidues = {{
    {"A", kNucleic, kPurineRing, 0},
    {"ALA", kAmino, kNoRing, 0},
    {"ARG", kAmino, kNoRing, kCzNh2},
    {"ARGN", kAmino, kNoRing, kCzNh2},
    {"ASH", kAmino, kNoRing, kCgOd1},
    {"ASN", kAmino, kNoRing, kCgOd1},
    {"ASP", kAmino, kNoRing, kCgOd1},
    {"ASPH", kAmino, kNoRing, kCgOd1},
    {"C", kNucleic, kPyrimidineRing, kC2O2},
    {"CYM", kAmino, kNoRing, 0},
    {"CYS", kAmino, kNoRing, 0},
    {"CYS2", kAmino, kNoRing, 0},
    {"CYSH", kAmino, kNoRing, 0},
    {"CYX", kAmino, kNoRing, 0},
    {"DA", kNucleic, kPurineRing, 0},
    {"DC", kNucleic, kPyrimidineRing, kC2O2},
    {"DG", kNucleic, kPurineRing, kC6O6},
    {"DI", kNucleic, kPurineRing, kC6O6},
    {"DT", kNucleic, kPyrimidineRing, kC2O2 | kC4O4},
    {"DU", kNucleic, kPyrimidineRing, kC2O2 | kC4O4},
    {"G", kNucleic, kPurineRing, kC6O6},
    {"GLH", kAmino, kNoRing, kCdOe1},
    {"GLN", kAmino, kNoRing, kCdOe1},
    {"GLU", kAmino, kNoRing, kCdOe1},
    {"GLUH", kAmino, kNoRing, kCdOe1},
    {"GLY", kAmino, kNoRing, 0},
    {"HID", kAmino, kImidazoleRing, 0},
    {"HIE", kAmino, kImidazoleRing, 0},
    {"HIP", kAmino, kImidazoleRing, 0},
    {"HIS", kAmino, kImidazoleRing, 0},
    {"HIS1", kAmino, kImidazoleRing, 0},
    {"HISA", kAmino, kImidazoleRing, 0},
    {"HISB", kAmino, kImidazoleRing, 0},
    {"HISD", kAmino, kImidazoleRing, 0},
    {"HISE", kAmino, kImidazoleRing, 0},
    {"HISH", kAmino, kImidazoleRing, 0},
    {"HSD", kAmino, kImidazoleRing, 0},
    {"HSE", kAmino, kImidazoleRing, 0},
    {"HSP", kAmino, kImidazoleRing, 0},
    {"I", kNucleic, kPurineRing, kC6O6},
    {"ILE", kAmino, kNoRing, 0},
    {"LEU", kAmino, kNoRing, 0},
    {"LYN", kAmino, kNoRing, 0},
    {"LYS", kAmino, kNoRing, 0},
    {"LYSH", kAmino, kNoRing, 0},
    {"LYSN", kAmino, kNoRing, 0},
    {"MET", kAmino, kNoRing, 0},
    {"MSE", kAmino, kNoRing, 0},
    {"PHE", kAmino, kBenzeneRing, 0},
    {"PRO", kAmino, kNoRing, 0},
    {"PYL", kAmino, kNoRing, 0},
    {"SEC", kAmino, kNoRing, 0},
    {"SER", kAmino, kNoRing, 0},
    {"THR", kAmino, kNoRing, 0},
    {"TRP", kAmino, kIndoleRing, 0},
    {"TYR", kAmino, kBenzeneRing, 0},
    {"U", kNucleic, kPyrimidineRing, kC2O2 | kC4O4},
    {"UNK", kAmino, kNoRing, 0},
    {"VAL", kAmino, kNoRing, 0},
}};

static_assert(std::ranges::is_sorted(kResidues, {}, &StandardResidue::name));
static_assert(kResidues.size() == kStandardResidueCount);
static_assert(std::ranges::count(kResidues, kAmino, &StandardResidue::family) == 48);
static_assert(std::ranges::count(kResidues, kNucleic, &StandardResidue::family) == 11);

bool contains(Names names, std::string_view name) noexcept { return std::ranges::find(names, name) != names.end(); }

}  // namespace

const StandardResidue* find_standard_residue(std::string_view component) noexcept {
    const auto it = std::ranges::lower_bound(kResidues, component, {}, &StandardResidue::name);
    return it != kResidues.end() && it->name == component ? &*it : nullptr;
}

bool is_amino_acid_component(std::string_view component) noexcept {
    const StandardResidue* residue = find_standard_residue(component);
    return residue != nullptr && residue->family == Family::AminoAcid;
}

bool is_nucleotide_component(std::string_view component) noexcept {
    const StandardResidue* residue = find_standard_residue(component);
    return residue != nullptr && residue->family == Family::Nucleotide;
}

std::uint8_t standard_bond_order(const StandardResidue* residue, std::string_view first,
                                 std::string_view second) noexcept {
    if (residue == nullptr) return kSingleOrder;
    const std::string_view a = std::min(first, second), b = std::max(first, second);
    if (!residue->ring.empty() && contains(residue->ring, a) && contains(residue->ring, b)) return kAromaticOrder;
    if (residue->family == Family::AminoAcid && a == "C" && b == "O") return kDoubleOrder;
    if (residue->family == Family::Nucleotide && a == "OP1" && b == "P") return kDoubleOrder;
    for (std::size_t k = 0; k < kDoublePairs.size(); ++k) {
        if ((residue->doubles >> k & 1u) != 0 && kDoublePairs[k].a == a && kDoublePairs[k].b == b) return kDoubleOrder;
    }
    return kSingleOrder;
}

namespace {

using role_bits::kDoubleMask;
using role_bits::kDoubleShift;
using role_bits::kLaterEnd;
using role_bits::kRing;

std::uint8_t double_role(std::uint8_t code, bool later) noexcept {
    return static_cast<std::uint8_t>(code << kDoubleShift | (later ? kLaterEnd : 0));
}

}  // namespace

std::uint8_t multiple_bond_role(const StandardResidue* residue, std::string_view name) noexcept {
    if (residue == nullptr) return 0;
    std::uint8_t role = contains(residue->ring, name) ? kRing : 0;
    if (residue->family == Family::AminoAcid && (name == "C" || name == "O")) return role | double_role(1, name == "O");
    if (residue->family == Family::Nucleotide && (name == "OP1" || name == "P")) {
        return role | double_role(2, name == "P");
    }
    for (std::size_t k = 0; k < kDoublePairs.size(); ++k) {
        if ((residue->doubles >> k & 1u) == 0) continue;
        if (kDoublePairs[k].a == name || kDoublePairs[k].b == name) {
            return role | double_role(static_cast<std::uint8_t>(3 + k), kDoublePairs[k].b == name);
        }
    }
    return role;
}

std::size_t standard_residue_slot(const StandardResidue* residue) noexcept {
    return static_cast<std::size_t>(residue - kResidues.data());
}

std::uint8_t standard_bond_order(std::string_view component, std::string_view first, std::string_view second) noexcept {
    return standard_bond_order(find_standard_residue(component), first, second);
}

}  // namespace korvalin::chem
