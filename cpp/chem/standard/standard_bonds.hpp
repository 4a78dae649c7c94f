#pragma once
// The chemistry of standard residues that needs no component dictionary: which
// component identifiers name standard amino acids and nucleotides, and the
// order of a bond between two named atoms of one standard residue.
//
// Names are exact byte strings: upper case, no trimming ("ala" and "ALA " are
// not amino acids). A one-letter "T" is not a nucleotide; thymidine is "DT".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvalin::chem {

// Order codes returned by `standard_bond_order` (the order byte of a bond
// record).
inline constexpr std::uint8_t kSingleOrder = 0;
inline constexpr std::uint8_t kDoubleOrder = 1;
inline constexpr std::uint8_t kAromaticOrder = 4;

// True for the 48 amino-acid identifiers: the 20 standard ones, MSE, SEC, PYL,
// the protonation variants HID, HIE, HIP, HSD, HSE, HSP, CYX, CYM, ASH, GLH,
// LYN, their four-character GROMACS forms ARGN, ASPH, CYS2, CYSH, GLUH, HIS1,
// HISA, HISB, HISD, HISE, HISH, LYSH, LYSN, and UNK.
bool is_amino_acid_component(std::string_view component) noexcept;

// True for the 11 nucleotide identifiers A, C, G, I, U, DA, DC, DG, DT, DU, DI.
bool is_nucleotide_component(std::string_view component) noexcept;

// The built-in chemistry of one standard component, found once and asked for
// many bonds (see `find_standard_residue`).
struct StandardResidue;

// The entry of an amino-acid or nucleotide identifier; null for any other.
const StandardResidue* find_standard_residue(std::string_view component) noexcept;

// The order of the bond between two atoms of a standard residue: 4 when both
// lie in its aromatic ring, 1 for its double bonds (C=O of amino acids, OP1=P
// of nucleotides, and the side-chain and base carbonyls), else 0. The order of
// the two names does not matter. A null residue gives 0.
std::uint8_t standard_bond_order(const StandardResidue* residue, std::string_view first,
                                 std::string_view second) noexcept;

// The part a named atom plays in the multiple bonds of a standard residue,
// as one byte, 0 when none: whether it lies in the residue's aromatic ring,
// and which end of which of its double bonds it is. For two atoms of one
// residue, `order_of_roles` of their roles equals `standard_bond_order` of
// their names, so that a search can judge the roles of its atoms once and
// compare bytes for every pair. A null residue gives 0.
std::uint8_t multiple_bond_role(const StandardResidue* residue, std::string_view name) noexcept;

// A role byte: bit 0 the ring, bits 1 to 4 the double bond (1 the C=O of
// amino acids, 2 the OP1=P of nucleotides, 3 + k the k-th double pair), bit 5
// the end of it (set for the name later in byte order).
namespace role_bits {
inline constexpr std::uint8_t kRing = 1;
inline constexpr std::uint8_t kDoubleShift = 1;
inline constexpr std::uint8_t kDoubleMask = 0x1E;
inline constexpr std::uint8_t kLaterEnd = 0x20;
}  // namespace role_bits

// Inline: the bond search asks it for almost every bond it finds.
inline std::uint8_t order_of_roles(std::uint8_t first, std::uint8_t second) noexcept {
    if ((first & second & role_bits::kRing) != 0) return kAromaticOrder;
    const std::uint8_t bond = first & role_bits::kDoubleMask;
    if (bond != 0 && bond == (second & role_bits::kDoubleMask) && ((first ^ second) & role_bits::kLaterEnd) != 0) {
        return kDoubleOrder;
    }
    return kSingleOrder;
}

// The number of standard residues, the place of one in that list (below
// the number), and the residue at a place, for callers that keep a table per
// residue.
inline constexpr std::size_t kStandardResidueCount = 59;
std::size_t standard_residue_slot(const StandardResidue* residue) noexcept;
const StandardResidue* standard_residue_at(std::size_t slot) noexcept;

// One heavy-atom bond of a standard residue's template, by atom names.
struct TemplateBond {
    std::string_view first;
    std::string_view second;
};

// The heavy-atom bonds a standard residue has whatever its geometry: the
// backbone (N-CA, CA-C, C-O, C-OXT, CA-CB; P-OP1/OP2/OP3, the sugar ring and
// the glycosidic bond) and the side chain or base of its parent residue
// (HIS for HID, CYS for CYX, LYS for LYN, ...; MSE and SEC with their
// selenium). PYL and UNK have the backbone alone. Empty for a null residue.
// Bonds between residues (peptide, phosphodiester, disulfide) are not here.
std::span<const TemplateBond> template_bonds(const StandardResidue* residue) noexcept;

// The atomic number a template atom name stands for: 34 for a name starting
// "SE", else 6, 7, 8, 15 or 16 by its first letter (C, N, O, P, S); 0 for
// any other name.
std::uint8_t template_atomic_number(std::string_view name) noexcept;

// The current form of an atom name in the old nomenclature that templates
// use: '*' for a prime (O5* is O5'), O1P, O2P and O3P for OP1, OP2 and OP3,
// C5M for thymine's C7. Any other name is returned as given; `storage`
// holds the rewritten text when there is one.
std::string_view current_atom_name(std::string_view name, std::string& storage);

// The same for a component identifier: 0 for every pair of a component that
// is neither an amino acid nor a nucleotide.
std::uint8_t standard_bond_order(std::string_view component, std::string_view first, std::string_view second) noexcept;

}  // namespace korvalin::chem
