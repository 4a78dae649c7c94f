#pragma once
// The residue names every reader and annotator knows without a component
// dictionary: the standard amino acids and nucleotides, and water as
// deposited entries and simulation programs name it. Names are exact byte
// strings (upper case, no trimming).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/element/element.hpp"

namespace korvalin::core {

// What a standard residue name stands for.
enum class StandardResidueKind : std::uint8_t {
    None = 0,
    AminoAcid = 1,
    Deoxyribonucleotide = 2,
    Ribonucleotide = 3,
};

struct StandardResidueName {
    std::string_view name;
    StandardResidueKind kind;
};

// The 59 standard names in byte order: 48 amino acids (the 20 standard ones,
// MSE, SEC, PYL, the protonation variants HID, HIE, HIP, HSD, HSE, HSP, CYX,
// CYM, ASH, GLH, LYN, the four-character forms GROMACS writes, ARGN, ASPH,
// CYS2, CYSH, GLUH, HIS1, HISA, HISB, HISD, HISE, HISH, LYSH, LYSN, and UNK),
// the deoxyribonucleotides DA, DC, DG, DT, DU, DI and the ribonucleotides A,
// C, G, I, U. A one-letter "T" is not a nucleotide.
std::span<const StandardResidueName> standard_residue_names() noexcept;

// The kind of a residue name; None for every name outside the list above.
StandardResidueKind standard_residue_kind(std::string_view name) noexcept;

// Whether a nucleotide name has a purine base (A, G, I and their deoxy forms).
bool is_purine_name(std::string_view name) noexcept;

// Whether a residue name is water: HOH, DOD, WAT, H2O, D2O, and the names of
// simulation water models (SOL, SOLV, TIP, TIP3, TIP4, TIP5, SPC, SPCE, T3P,
// T4P, T5P).
bool is_water_name(std::string_view name) noexcept;

// The element of an atom of a standard residue or of water, judged from its
// name (blanks around it allowed) when the file gives none. These residues
// hold only one-letter elements, apart from the selenium of MSE and SEC, so
// the first letter decides: "CA" is an alpha carbon and "HG21" a hydrogen,
// where a rule for arbitrary names would read calcium and mercury. Nothing
// for any other residue, or a name without a letter.
std::optional<Element> standard_residue_element(std::string_view atom_name, std::string_view residue_name) noexcept;

// The element of a single-atom ion residue, by its name: chemical component
// identifiers ("NA", "ZN", "IOD") and the names force fields give ions
// ("SOD", "POT", "CLA", "Na+", "Cl-"). Nothing for any other name.
std::optional<Element> ion_element(std::string_view residue_name) noexcept;

// Whether an atom is a virtual site of a water model (an extra point or lone
// pair, no atom at all): in a water residue the names M, MW, M1, M2, OM (TIP4P
// and OPC sites as OpenMM, GROMACS and CHARMM name them) and D1, D2 (but not
// in heavy water, whose D1 and D2 are deuterium); in any residue a name that
// begins with EP or LP. Names and residue names are trimmed of blanks first.
bool is_virtual_site(std::string_view atom_name, std::string_view residue_name) noexcept;

// What an atom name gives as the element of an atom whose file states none.
enum class NamedElement : std::uint8_t {
    Inferred = 0,     // `element` was taken from the name
    Unnamed = 1,      // the name names no element; `element` is unknown
    VirtualSite = 2,  // a virtual site (is_virtual_site); `element` is unknown
};

struct ElementFromName {
    Element element;
    NamedElement kind = NamedElement::Unnamed;
};

// The element an atom name stands for, judged with its residue: a virtual
// site has none; an atom of an ion residue named as the ion (after the
// residue or the element: SOD in SOD, CL in CL-) is that ion's element; in a
// standard residue or water the first letter decides (standard_residue_element);
// elsewhere the name rule of Element::infer_from_name. `pdb_columns` says the
// name is the raw four columns 13-16 of a PDB record, where a two-letter
// element starts in the first column: there a name that fills all four
// columns and begins with H is a hydrogen ("HG21", "HO5'"), since mercury,
// holmium and their kin are named in two columns.
ElementFromName element_from_name(std::string_view atom_name, std::string_view residue_name, bool pdb_columns) noexcept;

}  // namespace korvalin::core
