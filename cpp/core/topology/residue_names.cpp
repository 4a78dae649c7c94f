/*
 * Answers from three compile-time name lists what a residue is and which element one of its atoms
 * is. Each list gets a sorted table of integer keys that find_key bisects, and the place stored
 * with a key leads back to the list entry. The parts meet in element_from_name, which tries
 * virtual sites, ions, standard residues and water, then a PDB column rule, and leaves the rest to
 * Element::infer_from_name. Residue names must match a list exactly, case included; the functions
 * that take an atom name trim blanks off the residue name first, while the plain residue lookups
 * do not.
 */
#include "core/topology/residue_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvalin::core {

namespace {

using K = StandardResidueKind;

// Sorted by name (byte order), which the lookup bisects.
constexpr std::array<StandardResidueName, 59> kStandard = {{
    {"A", K::Ribonucleotide},       {"ALA", K::AminoAcid},          {"ARG", K::AminoAcid},
    {"ARGN", K::AminoAcid},         {"ASH", K::AminoAcid},          {"ASN", K::AminoAcid},
    {"ASP", K::AminoAcid},          {"ASPH", K::AminoAcid},         {"C", K::Ribonucleotide},
    {"CYM", K::AminoAcid},          {"CYS", K::AminoAcid},          {"CYS2", K::AminoAcid},
    {"CYSH", K::AminoAcid},         {"CYX", K::AminoAcid},          {"DA", K::Deoxyribonucleotide},
    {"DC", K::Deoxyribonucleotide}, {"DG", K::Deoxyribonucleotide}, {"DI", K::Deoxyribonucleotide},
    {"DT", K::Deoxyribonucleotide}, {"DU", K::Deoxyribonucleotide}, {"G", K::Ribonucleotide},
    {"GLH", K::AminoAcid},          {"GLN", K::AminoAcid},          {"GLU", K::AminoAcid},
    {"GLUH", K::AminoAcid},         {"GLY", K::AminoAcid},          {"HID", K::AminoAcid},
    {"HIE", K::AminoAcid},          {"HIP", K::AminoAcid},          {"HIS", K::AminoAcid},
    {"HIS1", K::AminoAcid},         {"HISA", K::AminoAcid},         {"HISB", K::AminoAcid},
    {"HISD", K::AminoAcid},         {"HISE", K::AminoAcid},         {"HISH", K::AminoAcid},
    {"HSD", K::AminoAcid},          {"HSE", K::AminoAcid},          {"HSP", K::AminoAcid},
    {"I", K::Ribonucleotide},       {"ILE", K::AminoAcid},          {"LEU", K::AminoAcid},
    {"LYN", K::AminoAcid},          {"LYS", K::AminoAcid},          {"LYSH", K::AminoAcid},
    {"LYSN", K::AminoAcid},         {"MET", K::AminoAcid},          {"MSE", K::AminoAcid},
    {"PHE", K::AminoAcid},          {"PRO", K::AminoAcid},          {"PYL", K::AminoAcid},
    {"SEC", K::AminoAcid},          {"SER", K::AminoAcid},          {"THR", K::AminoAcid},
    {"TRP", K::AminoAcid},          {"TYR", K::AminoAcid},          {"U", K::Ribonucleotide},
    {"UNK", K::AminoAcid},          {"VAL", K::AminoAcid},
}};

// Guards the byte order in which standard_residue_names() hands out the list. Name lookups go
// through kStandardKeys, which is sorted separately by key.
static_assert(std::ranges::is_sorted(kStandard, {}, &StandardResidueName::name));

constexpr std::array<std::string_view, 16> kWater = {"D2O", "DOD", "H2O", "HOH", "SOL",  "SOLV", "SPC",  "SPCE",
                                                     "T3P", "T4P", "T5P", "TIP", "TIP3", "TIP4", "TIP5", "WAT"};

static_assert(std::ranges::is_sorted(kWater));

// `element` is the atomic number, from which ion_element builds its Element.
struct IonName {
    std::string_view name;
    std::uint8_t element;
};

// Single-atom ions: chemical component identifiers, then the names force
// fields give them. Sorted by name (byte order), which the lookup bisects.
constexpr std::array<IonName, 75> kIons = {{
    {"3CO", 27}, {"AG", 47},  {"AL", 13},  {"AU", 79},  {"AU3", 79}, {"BA", 56},  {"BAR", 56}, {"BR", 35},  {"CA", 20},
    {"CAL", 20}, {"CD", 48},  {"CE", 58},  {"CES", 55}, {"CL", 17},  {"CL-", 17}, {"CLA", 17}, {"CO", 27},  {"CR", 24},
    {"CS", 55},  {"CU", 29},  {"CU1", 29}, {"CU3", 29}, {"Cl-", 17}, {"Cs+", 55}, {"DY", 66},  {"ER3", 68}, {"EU", 63},
    {"EU3", 63}, {"F", 9},    {"FE", 26},  {"FE2", 26}, {"GA", 31},  {"GD", 64},  {"GD3", 64}, {"HG", 80},  {"HO", 67},
    {"HO3", 67}, {"IN", 49},  {"IOD", 53}, {"IR", 77},  {"IR3", 77}, {"K", 19},   {"K+", 19},  {"LA", 57},  {"LI", 3},
    {"LIT", 3},  {"LU", 71},  {"Li+", 3},  {"MG", 12},  {"MN", 25},  {"MN3", 25}, {"NA", 11},  {"NA+", 11}, {"NI", 28},
    {"Na+", 11}, {"OS", 76},  {"PB", 82},  {"PD", 46},  {"POT", 19}, {"PR", 59},  {"PT", 78},  {"RB", 37},  {"RH", 45},
    {"RU", 44},  {"RUB", 37}, {"Rb+", 37}, {"SM", 62},  {"SOD", 11}, {"SR", 38},  {"TB", 65},  {"TL", 81},  {"YB", 70},
    {"YT3", 39}, {"ZN", 30},  {"ZN2", 30},
}};

// Byte order puts capitals before small letters, so "CU3" comes before "Cl-", and "CL-" before
// "CLA" because '-' is below 'A'.
static_assert(std::ranges::is_sorted(kIons, {}, &IonName::name));

// A name of one to four bytes as one number: its bytes (the first the
// lowest) and its length above them, so that two names have the same key
// only when they are the same name. Every name the lists below look up is
// that short; the lookups bisect tables of these keys rather than compare
// texts, as element inference asks them for every distinct atom name.
constexpr std::uint64_t name_key(std::string_view name) noexcept {
    std::uint64_t key = std::uint64_t{name.size()} << 32;
    // "CA" gives 0x43 | 0x41 << 8 | 2 << 32 = 0x200004143. A fifth byte would run into the length
    // bits, so callers must turn longer names away first.
    for (std::size_t i = 0; i < name.size(); ++i) key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return key;
}

// The keys of a list's names, ascending, each with its place in the list.
template <std::size_t N, class Name>
constexpr std::array<std::pair<std::uint64_t, std::uint8_t>, N> keys_of(const std::array<Name, N>& names,
                                                                        std::string_view (*name_of)(const Name&)) {
    // A place is stored in one byte, so a list of 256 names or more needs a wider type here and in
    // find_key.
    static_assert(N < 256);
    std::array<std::pair<std::uint64_t, std::uint8_t>, N> keys{};
    for (std::size_t i = 0; i < N; ++i) keys[i] = {name_key(name_of(names[i])), static_cast<std::uint8_t>(i)};
    // Key order is not name order: the length sits in the high bits, so "C" sorts before "ALA".
    // That is why each key carries its place in the original list.
    std::ranges::sort(keys);
    return keys;
}

// These three checks hold every listed name to the length for which name_key is unique. The
// lookups also reject anything longer than four bytes, so a longer entry could not be found.
static_assert(std::ranges::all_of(kStandard, [](const StandardResidueName& entry) { return entry.name.size() <= 4; }));
static_assert(std::ranges::all_of(kWater, [](std::string_view name) { return name.size() <= 4; }));
static_assert(std::ranges::all_of(kIons, [](const IonName& entry) { return entry.name.size() <= 4; }));

// The unary plus turns the lambda into a function pointer; without it the compiler could not
// deduce Name from the second argument of keys_of.
constexpr auto kStandardKeys = keys_of(kStandard, +[](const StandardResidueName& entry) { return entry.name; });
constexpr auto kWaterKeys = keys_of(kWater, +[](const std::string_view& name) { return name; });
constexpr auto kIonKeys = keys_of(kIons, +[](const IonName& entry) { return entry.name; });

// The place in its list of a name of one to four bytes; none when absent.
template <std::size_t N>
std::optional<std::size_t> find_key(const std::array<std::pair<std::uint64_t, std::uint8_t>, N>& keys,
                                    std::string_view name) noexcept {
    const std::uint64_t key = name_key(name);
    const auto it = std::ranges::lower_bound(keys, key, {}, &std::pair<std::uint64_t, std::uint8_t>::first);
    // lower_bound stops at the first key not below the one sought, which may belong to another
    // name, so equality has to be tested.
    if (it == keys.end() || it->first != key) return std::nullopt;
    return it->second;
}

// Strips spaces only, not tabs, and returns a view into the caller's text; an all-blank name
// becomes empty.
std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Whether the atom of an ion residue is named as the ion: after its residue
// ("SOD" in SOD, "Na+" in Na+) or its element ("CL" in CL-, "NA1" in NA),
// letters compared without regard to case. A residue name an ion shares with
// other components (RU, ruthenium or a uridine) is no ion under another name.
bool names_ion(std::string_view atom, std::string_view residue, Element ion) noexcept {
    // An exact match, case included. It admits names such as "SOD", whose letters do not spell the
    // symbol Na.
    if (atom == residue) return true;
    const std::string_view symbol = ion.symbol();
    std::size_t letters = 0;
    while (letters < atom.size() && ((atom[letters] | 0x20) >= 'a' && (atom[letters] | 0x20) <= 'z')) ++letters;
    // Only the leading run of letters is compared, so digits or a charge sign after it do not
    // matter: "NA1" has two letters, as Na does. "C1'" in residue RU has one against two and is
    // turned down.
    if (letters != symbol.size()) return false;
    for (std::size_t i = 0; i < letters; ++i) {
        if ((atom[i] | 0x20) != (symbol[i] | 0x20)) return false;
    }
    return true;
}

}  // namespace

// The span views a constant array, so it stays valid for the whole run of the program.
std::span<const StandardResidueName> standard_residue_names() noexcept { return kStandard; }

StandardResidueKind standard_residue_kind(std::string_view name) noexcept {
    // name_key tells names apart only up to four bytes, so the length is checked before find_key.
    // Blanks count: "DA " is not found.
    if (name.empty() || name.size() > 4) return K::None;
    const auto at = find_key(kStandardKeys, name);
    return at ? kStandard[*at].kind : K::None;
}

bool is_purine_name(std::string_view name) noexcept {
    // Only a two-letter name loses its D, so "DG" is judged as "G" while a bare "D" stays as it is
    // and is no purine. The residue lists are not consulted.
    if (name.size() == 2 && name[0] == 'D') name.remove_prefix(1);
    return name == "A" || name == "G" || name == "I";
}

bool is_water_name(std::string_view name) noexcept {
    // The shortest water name has three bytes; the upper bound is the one name_key needs.
    if (name.size() < 3 || name.size() > 4) return false;
    return find_key(kWaterKeys, name).has_value();
}

std::optional<Element> standard_residue_element(std::string_view atom_name, std::string_view residue_name) noexcept {
    residue_name = trimmed(residue_name);
    if (standard_residue_kind(residue_name) == K::None && !is_water_name(residue_name)) return std::nullopt;
    const auto letter =
        std::ranges::find_if(atom_name, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (letter == atom_name.end()) return std::nullopt;
    // Leading digits and blanks are skipped: "1HB2" leaves "HB2", hence hydrogen, and " CA "
    // leaves "CA ", hence carbon.
    const auto rest = atom_name.substr(static_cast<std::size_t>(letter - atom_name.begin()));
    // Selenium is taken only when SE ends the name or a blank follows. "SE  " in MSE gives Se,
    // while other names there go by their first letter below.
    if ((residue_name == "MSE" || residue_name == "SEC") && rest.size() >= 2 && (rest[0] == 'S' || rest[0] == 's') &&
        (rest[1] == 'E' || rest[1] == 'e') && (rest.size() == 2 || rest[2] == ' ')) {
        return Element::from_symbol("Se");
    }
    return Element::from_symbol(rest.substr(0, 1));
}

std::optional<Element> ion_element(std::string_view residue_name) noexcept {
    if (residue_name.empty() || residue_name.size() > 4) return std::nullopt;
    // Charge signs and case are part of the key: "Cl-" and "CL" are both listed, "Cl" is not.
    const auto at = find_key(kIonKeys, residue_name);
    if (!at) return std::nullopt;
    return Element(kIons[*at].element);
}

bool is_virtual_site(std::string_view atom_name, std::string_view residue_name) noexcept {
    const std::string_view name = trimmed(atom_name);
    // Comes before the water test because these prefixes count in any residue; only capitals
    // match.
    if (name.size() >= 2 && (name.starts_with("EP") || name.starts_with("LP"))) return true;
    const std::string_view residue = trimmed(residue_name);
    if (!is_water_name(residue)) return false;
    if (name == "M" || name == "MW" || name == "M1" || name == "M2" || name == "OM") return true;
    return (name == "D1" || name == "D2") && residue != "DOD" && residue != "D2O";
}

ElementFromName element_from_name(std::string_view atom_name, std::string_view residue_name,
                                  bool pdb_columns) noexcept {
    // Derives the kind from the element, so an unknown element is reported as Unnamed and never as
    // Inferred.
    const auto inferred = [](Element element) {
        return ElementFromName{element, element.is_known() ? NamedElement::Inferred : NamedElement::Unnamed};
    };
    // Has to come first: the water rule further down goes by the first letter and would judge "M1"
    // or "D1" as if it were an atom.
    if (is_virtual_site(atom_name, residue_name)) return {Element::unknown(), NamedElement::VirtualSite};
    const std::string_view residue = trimmed(residue_name);
    // Being in an ion residue is not enough; an atom not named as the ion falls through to the
    // rules below, as "C1'" in residue RU does.
    if (const auto ion = ion_element(residue); ion && names_ion(trimmed(atom_name), residue, *ion)) {
        return inferred(*ion);
    }
    if (const auto standard = standard_residue_element(atom_name, residue)) return inferred(*standard);
    // Needs the untrimmed name, since the columns carry the meaning. "HG21" fills all four and is
    // hydrogen; "HG  " has a blank fourth column and goes on to infer_from_name.
    if (pdb_columns && atom_name.size() == 4 && (atom_name[0] == 'H' || atom_name[0] == 'h') && atom_name[3] != ' ') {
        return inferred(Element(1));
    }
    return inferred(Element::infer_from_name(atom_name));
}

}  // namespace korvalin::core
