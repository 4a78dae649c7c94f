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

// The 46 standard names in byte order: 35 amino acids (the 20 standard ones,
// MSE, SEC, PYL, the protonation variants HID, HIE, HIP, HSD, HSE, HSP, CYX,
// CYM, ASH, GLH, LYN, and UNK), the deoxyribonucleotides DA, DC, DG, DT, DU, DI
// and the ribonucleotides A, C, G, I, U. A one-letter "T" is not a nucleotide.
std::span<const StandardResidueName> standard_residue_names() noexcept;

// The kind of a residue name; None for every name outside the list above.
StandardResidueKind standard_residue_kind(std::string_view name) noexcept;

// Whether a nucleotide name has a purine base (A, G, I and their deoxy forms).
bool is_purine_name(std::string_view name) noexcept;

// Whether a residue name is water: HOH, DOD, WAT, H2O, D2O, and the names of
// simulation water models (SOL, TIP, TIP3, TIP4, TIP5, SPC, T3P, T4P, T5P).
bool is_water_name(std::string_view name) noexcept;

// The element of an atom of a standard residue or of water, judged from its
// name (blanks around it allowed) when the file gives none. These residues
// hold only one-letter elements, apart from the selenium of MSE and SEC, so
// the first letter decides: "CA" is an alpha carbon and "HG21" a hydrogen,
// where a rule for arbitrary names would read calcium and mercury. Nothing
// for any other residue, or a name without a letter.
std::optional<Element> standard_residue_element(std::string_view atom_name, std::string_view residue_name) noexcept;

}  // namespace korvalin::core
