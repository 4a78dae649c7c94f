/*
 * Answers from compile-time tables which bonds a standard amino acid or nucleotide has and what
 * order each bond gets. A component name is bisected once to a pointer into the residue table, and
 * the order, role and template queries work from that pointer. Its offset in the table is the
 * slot, which also indexes the parallel table of templates, so both tables must keep the same
 * order. An unknown component gives a null pointer, which those three queries answer with a single
 * bond, no role and no bonds.
 */
#include "chem/standard/standard_bonds.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace korvalin::chem {

namespace {

using Names = std::span<const std::string_view>;

// The lists name ring members, not ring bonds. Two listed names count as aromatic even when they
// are not neighbours, such as CG and CZ here, so the order query expects a pair that is known to
// be bonded.
constexpr std::string_view kBenzeneRing[] = {"CG", "CD1", "CD2", "CE1", "CE2", "CZ"};
// Both fused rings share one list, so the bond CD2-CE2 between them is aromatic as well.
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
// The position of a pair is its bit number in the masks below and, plus 3, its code in the role
// byte. Moving an entry changes both.
constexpr std::array<DoublePair, 6> kDoublePairs = {{
    {"CZ", "NH2"},  // arginine guanidinium
    {"CG", "OD1"},  // asparagine and aspartate
    {"CD", "OE1"},  // glutamine and glutamate
    {"C6", "O6"},   // guanine and inosine
    {"C2", "O2"},   // pyrimidines
    {"C4", "O4"},   // uracil and thymine
}};
// Bit k selects kDoublePairs[k]: kC6O6 is 8, or 1 << 3, and so the fourth pair. Six bits are
// taken, which leaves room for two more pairs in the byte.
enum : std::uint8_t { kCzNh2 = 1, kCgOd1 = 2, kCdOe1 = 4, kC6O6 = 8, kC2O2 = 16, kC4O4 = 32 };

enum class Family : std::uint8_t { AminoAcid, Nucleotide };

}  // namespace

// Callers hold a pointer to one of these as the handle of a looked-up component. It stands outside
// the unnamed namespace because functions with external linkage take and return that pointer.
struct StandardResidue {
    std::string_view name;
    Family family;
    Names ring;
    // Mask over kDoublePairs. The backbone C=O and the phosphate P=OP1 have no bit, since they
    // follow from the family alone.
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

// A row inserted out of order stops the build here; otherwise the binary search could miss names
// that are in the table.
static_assert(std::ranges::is_sorted(kResidues, {}, &StandardResidue::name));
static_assert(kResidues.size() == kStandardResidueCount);
// The counts add up to the 59 rows, so a new residue needs one of them raised, together with
// kStandardResidueCount and a row in kTemplates.
static_assert(std::ranges::count(kResidues, kAmino, &StandardResidue::family) == 48);
static_assert(std::ranges::count(kResidues, kNucleic, &StandardResidue::family) == 11);

bool contains(Names names, std::string_view name) noexcept { return std::ranges::find(names, name) != names.end(); }

}  // namespace

const StandardResidue* find_standard_residue(std::string_view component) noexcept {
    // The bisection gives the first name not below the component, so equality still has to be
    // checked: "CYT" lands on "CYX" and yields null. The match is exact, including case and
    // blanks.
    const auto it = std::ranges::lower_bound(kResidues, component, {}, &StandardResidue::name);
    return it != kResidues.end() && it->name == component ? &*it : nullptr;
}

bool is_amino_acid_component(std::string_view component) noexcept {
    const StandardResidue* residue = find_standard_residue(component);
    // The null test comes first because unknown components reach this line. "UNK" is itself a row
    // of the table and counts as an amino acid.
    return residue != nullptr && residue->family == Family::AminoAcid;
}

bool is_nucleotide_component(std::string_view component) noexcept {
    const StandardResidue* residue = find_standard_residue(component);
    return residue != nullptr && residue->family == Family::Nucleotide;
}

std::uint8_t standard_bond_order(const StandardResidue* residue, std::string_view first,
                                 std::string_view second) noexcept {
    if (residue == nullptr) return kSingleOrder;
    // Sorting the two names makes the answer independent of the order of the arguments, and lets
    // one comparison per pair suffice below: ("O", "C") is looked up as ("C", "O").
    const std::string_view a = std::min(first, second), b = std::max(first, second);
    // Both ends must be in the ring. In DT, C2-N3 is aromatic, while C2-O2 falls through to the
    // double pairs because O2 is not a member.
    if (!residue->ring.empty() && contains(residue->ring, a) && contains(residue->ring, b)) return kAromaticOrder;
    if (residue->family == Family::AminoAcid && a == "C" && b == "O") return kDoubleOrder;
    // OP1 sorts before P, hence this order of the names. The bonds from P to OP2 and OP3 stay
    // single.
    if (residue->family == Family::Nucleotide && a == "OP1" && b == "P") return kDoubleOrder;
    for (std::size_t k = 0; k < kDoublePairs.size(); ++k) {
        // The shift binds tighter than the &, so this reads bit k. For DT the mask is 16 | 32 =
        // 48, which leaves only k = 4 (C2-O2) and k = 5 (C4-O4) to compare.
        if ((residue->doubles >> k & 1u) != 0 && kDoublePairs[k].a == a && kDoublePairs[k].b == b) return kDoubleOrder;
    }
    return kSingleOrder;
}

namespace {

using role_bits::kDoubleMask;
using role_bits::kDoubleShift;
using role_bits::kLaterEnd;
using role_bits::kRing;

// Packs the code of a double bond with a flag for the end whose name sorts later. Codes run from 1
// to 8, so a zero code field is left to mean no double bond.
std::uint8_t double_role(std::uint8_t code, bool later) noexcept {
    return static_cast<std::uint8_t>(code << kDoubleShift | (later ? kLaterEnd : 0));
}

}  // namespace

// Stores per atom what standard_bond_order decides per pair. Within one residue, two ring flags
// mean aromatic, and equal nonzero codes with opposite later-end flags mean the two ends of one
// double bond. Both functions must change together, or the two answers drift apart.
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
            // No name occurs in two pairs, so the first hit is the only one and a single code per
            // atom is enough. In G, C6 gets the ring flag and code 6, and O6 gets code 6 with the
            // later-end flag.
            return role | double_role(static_cast<std::uint8_t>(3 + k), kDoublePairs[k].b == name);
        }
    }
    return role;
}

// The pointer must be one that points into kResidues, not null: the slot is the plain difference
// from the start of the table.
std::size_t standard_residue_slot(const StandardResidue* residue) noexcept {
    return static_cast<std::size_t>(residue - kResidues.data());
}

const StandardResidue* standard_residue_at(std::size_t slot) noexcept {
    // The inverse of standard_residue_slot, with null for a slot past the end.
    return slot < kResidues.size() ? &kResidues[slot] : nullptr;
}

std::uint8_t standard_bond_order(std::string_view component, std::string_view first, std::string_view second) noexcept {
    // Bisects the table on each call; for many bonds of one residue, look the residue up once and
    // use the pointer overload.
    return standard_bond_order(find_standard_residue(component), first, second);
}

namespace {

using B = TemplateBond;

// These macros expand to initialisers without outer braces, so that several can be spliced into
// one array. They are undefined again after the templates.
#define KV_AMINO_BACKBONE {"N", "CA"}, {"CA", "C"}, {"C", "O"}, {"C", "OXT"}
#define KV_WITH_CB KV_AMINO_BACKBONE, {"CA", "CB"}
#define KV_BENZENE \
    {"CB", "CG"}, {"CG", "CD1"}, {"CG", "CD2"}, {"CD1", "CE1"}, {"CD2", "CE2"}, {"CE1", "CZ"}, {"CE2", "CZ"}
// Leaves out the 2'-oxygen, which only ribonucleotides have, so that the same list serves the
// deoxyribonucleotides.
#define KV_SUGAR                                                                                            \
    {"P", "OP1"}, {"P", "OP2"}, {"P", "OP3"}, {"P", "O5'"}, {"O5'", "C5'"}, {"C5'", "C4'"}, {"C4'", "O4'"}, \
        {"C4'", "C3'"}, {"C3'", "O3'"}, {"C3'", "C2'"}, {"C2'", "C1'"}, {"C1'", "O4'"}
// The link to the sugar and ten ring bonds; nine ring atoms give ten because the two rings share
// C4-C5.
#define KV_PURINE                                                                                                    \
    {"C1'", "N9"}, {"N9", "C8"}, {"C8", "N7"}, {"N7", "C5"}, {"C5", "C6"}, {"C6", "N1"}, {"N1", "C2"}, {"C2", "N3"}, \
        {"N3", "C4"}, {"C4", "C5"}, {"C4", "N9"}
#define KV_PYRIMIDINE \
    {"C1'", "N1"}, {"N1", "C2"}, {"C2", "N3"}, {"N3", "C4"}, {"C4", "C5"}, {"C5", "C6"}, {"C6", "N1"}, {"C2", "O2"}

// Used for GLY, and for PYL and UNK, which therefore get no side-chain bonds from their template.
constexpr B kBackbone[] = {KV_AMINO_BACKBONE};
constexpr B kAla[] = {KV_WITH_CB};
constexpr B kArg[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "CD"}, {"CD", "NE"}, {"NE", "CZ"}, {"CZ", "NH1"}, {"CZ", "NH2"}};
constexpr B kAsn[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "OD1"}, {"CG", "ND2"}};
constexpr B kAsp[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "OD1"}, {"CG", "OD2"}};
constexpr B kCys[] = {KV_WITH_CB, {"CB", "SG"}};
constexpr B kGln[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "CD"}, {"CD", "OE1"}, {"CD", "NE2"}};
constexpr B kGlu[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "CD"}, {"CD", "OE1"}, {"CD", "OE2"}};
// Serves the histidine names of every protonation state, as the templates list no hydrogens.
constexpr B kHis[] = {KV_WITH_CB,     {"CB", "CG"},   {"CG", "ND1"}, {"CG", "CD2"},
                      {"ND1", "CE1"}, {"CD2", "NE2"}, {"CE1", "NE2"}};
constexpr B kIle[] = {KV_WITH_CB, {"CB", "CG1"}, {"CB", "CG2"}, {"CG1", "CD1"}};
constexpr B kLeu[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "CD1"}, {"CG", "CD2"}};
constexpr B kLys[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "CD"}, {"CD", "CE"}, {"CE", "NZ"}};
constexpr B kMet[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "SD"}, {"SD", "CE"}};
constexpr B kMse[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "SE"}, {"SE", "CE"}};
constexpr B kPhe[] = {KV_WITH_CB, KV_BENZENE};
// The last bond closes the ring back onto the backbone nitrogen.
constexpr B kPro[] = {KV_WITH_CB, {"CB", "CG"}, {"CG", "CD"}, {"CD", "N"}};
constexpr B kSer[] = {KV_WITH_CB, {"CB", "OG"}};
constexpr B kSec[] = {KV_WITH_CB, {"CB", "SE"}};
constexpr B kThr[] = {KV_WITH_CB, {"CB", "OG1"}, {"CB", "CG2"}};
constexpr B kTrp[] = {KV_WITH_CB,     {"CB", "CG"},   {"CG", "CD1"},  {"CG", "CD2"},  {"CD1", "NE1"}, {"NE1", "CE2"},
                      {"CD2", "CE2"}, {"CD2", "CE3"}, {"CE2", "CZ2"}, {"CE3", "CZ3"}, {"CZ2", "CH2"}, {"CZ3", "CH2"}};
constexpr B kTyr[] = {KV_WITH_CB, KV_BENZENE, {"CZ", "OH"}};
constexpr B kVal[] = {KV_WITH_CB, {"CB", "CG1"}, {"CB", "CG2"}};

constexpr B kAdenine[] = {KV_SUGAR, KV_PURINE, {"C6", "N6"}};
constexpr B kGuanine[] = {KV_SUGAR, KV_PURINE, {"C6", "O6"}, {"C2", "N2"}};
constexpr B kHypoxanthine[] = {KV_SUGAR, KV_PURINE, {"C6", "O6"}};
constexpr B kCytosine[] = {KV_SUGAR, KV_PYRIMIDINE, {"C4", "N4"}};
constexpr B kUracil[] = {KV_SUGAR, KV_PYRIMIDINE, {"C4", "O4"}};
constexpr B kThymine[] = {KV_SUGAR, KV_PYRIMIDINE, {"C4", "O4"}, {"C5", "C7"}};
constexpr B kRiboseOxygen[] = {{"C2'", "O2'"}};

#undef KV_AMINO_BACKBONE
#undef KV_WITH_CB
#undef KV_BENZENE
#undef KV_SUGAR
#undef KV_PURINE
#undef KV_PYRIMIDINE

// The name is carried only so that the order can be checked against kResidues at compile time.
struct TemplateOf {
    std::string_view name;
    std::span<const B> bonds;
};

// Each residue of kResidues, in its order, with its template; the
// ribonucleotides get the 2'-oxygen of their sugar below.
constexpr std::array<TemplateOf, kStandardResidueCount> kTemplates = {{
    {"A", kAdenine},    {"ALA", kAla},    {"ARG", kArg},         {"ARGN", kArg},   {"ASH", kAsp},
    {"ASN", kAsn},      {"ASP", kAsp},    {"ASPH", kAsp},        {"C", kCytosine}, {"CYM", kCys},
    {"CYS", kCys},      {"CYS2", kCys},   {"CYSH", kCys},        {"CYX", kCys},    {"DA", kAdenine},
    {"DC", kCytosine},  {"DG", kGuanine}, {"DI", kHypoxanthine}, {"DT", kThymine}, {"DU", kUracil},
    {"G", kGuanine},    {"GLH", kGlu},    {"GLN", kGln},         {"GLU", kGlu},    {"GLUH", kGlu},
    {"GLY", kBackbone}, {"HID", kHis},    {"HIE", kHis},         {"HIP", kHis},    {"HIS", kHis},
    {"HIS1", kHis},     {"HISA", kHis},   {"HISB", kHis},        {"HISD", kHis},   {"HISE", kHis},
    {"HISH", kHis},     {"HSD", kHis},    {"HSE", kHis},         {"HSP", kHis},    {"I", kHypoxanthine},
    {"ILE", kIle},      {"LEU", kLeu},    {"LYN", kLys},         {"LYS", kLys},    {"LYSH", kLys},
    {"LYSN", kLys},     {"MET", kMet},    {"MSE", kMse},         {"PHE", kPhe},    {"PRO", kPro},
    {"PYL", kBackbone}, {"SEC", kSec},    {"SER", kSer},         {"THR", kThr},    {"TRP", kTrp},
    {"TYR", kTyr},      {"U", kUracil},   {"UNK", kBackbone},    {"VAL", kVal},
}};

// template_bonds indexes kTemplates with a slot of kResidues, so a single shifted row would hand
// out the bonds of another residue.
constexpr bool templates_match_residues() {
    for (std::size_t k = 0; k < kTemplates.size(); ++k) {
        if (kTemplates[k].name != kResidues[k].name) return false;
    }
    return true;
}
static_assert(templates_match_residues());

// The template with the 2'-oxygen bond appended, per ribonucleotide.
template <std::size_t N>
constexpr std::array<B, N + 1> with_ribose(const B (&bonds)[N]) {
    std::array<B, N + 1> out{};
    for (std::size_t k = 0; k < N; ++k) out[k] = bonds[k];
    // kAdenine has 12 sugar bonds, 11 purine bonds and C6-N6, 24 in all, so C2'-O2' goes to index
    // 24 of an array of 25.
    out[N] = kRiboseOxygen[0];
    return out;
}
// Named constants rather than temporaries, because template_bonds returns spans that point into
// them.
constexpr auto kRiboAdenine = with_ribose(kAdenine);
constexpr auto kRiboGuanine = with_ribose(kGuanine);
constexpr auto kRiboHypoxanthine = with_ribose(kHypoxanthine);
constexpr auto kRiboCytosine = with_ribose(kCytosine);
constexpr auto kRiboUracil = with_ribose(kUracil);

}  // namespace

std::span<const TemplateBond> template_bonds(const StandardResidue* residue) noexcept {
    if (residue == nullptr) return {};
    const std::string_view name = residue->name;
    // The table rows of these five names lack C2'-O2', so they have to be caught before the slot
    // lookup. DA and the other deoxyribonucleotides go on to the table.
    if (name == "A") return kRiboAdenine;
    if (name == "G") return kRiboGuanine;
    if (name == "I") return kRiboHypoxanthine;
    if (name == "C") return kRiboCytosine;
    if (name == "U") return kRiboUracil;
    return kTemplates[standard_residue_slot(residue)].bonds;
}

std::uint8_t template_atomic_number(std::string_view name) noexcept {
    // Must come before the switch, where the leading S would make selenium 16; SD and SG do end up
    // there.
    if (name.starts_with("SE")) return 34;
    if (name.empty()) return 0;
    // Meant for the atom names of the templates: the first letter decides, so "CA" is carbon and
    // not calcium.
    switch (name.front()) {
        case 'C': return 6;
        case 'N': return 7;
        case 'O': return 8;
        case 'P': return 15;
        case 'S': return 16;
        default: return 0;
    }
}

// The result views a literal, the caller's name or `storage`, so it lasts no longer than what it
// points to, and a later call with the same storage can overwrite it.
std::string_view current_atom_name(std::string_view name, std::string& storage) {
    if (name == "O1P") return "OP1";
    if (name == "O2P") return "OP2";
    if (name == "O3P") return "OP3";
    if (name == "C5M") return "C7";
    if (name.find('*') == std::string_view::npos) return name;
    // Storage is touched only for names with an asterisk: "O5*" is copied and becomes "O5'".
    storage.assign(name);
    std::ranges::replace(storage, '*', '\'');
    return storage;
}

}  // namespace korvalin::chem
