#pragma once
// Dictionary-free component kinds: the per-atom integer column
// "component_kind" from residue names alone, for standard amino acids,
// nucleotides and SNFG-listed saccharides.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

// The name of the per-atom component-kind column.
inline constexpr std::string_view kComponentKindColumn = "component_kind";

// The values of the "component_kind" column. Component definitions number the
// same kinds one lower (peptide 0 to ion 6) and "other" 7.
namespace component_kind {
inline constexpr std::int64_t kOther = 0;
inline constexpr std::int64_t kPeptide = 1;
inline constexpr std::int64_t kNucleotide = 2;
inline constexpr std::int64_t kSaccharide = 3;
inline constexpr std::int64_t kLipid = 4;
inline constexpr std::int64_t kNonPolymer = 5;
inline constexpr std::int64_t kWater = 6;
inline constexpr std::int64_t kIon = 7;
}  // namespace component_kind

// The structure with a "component_kind" column: every atom of a residue whose
// name is an amino acid (1), a nucleotide (2) or an SNFG-listed saccharide (3)
// carries its residue's code; every other atom value 0 with presence Unknown
// (the annotation does not apply). Residues are reached through the chains;
// one that no chain holds, or whose name does not resolve, stays unmarked.
//
// A structure that already has an annotation of that name (of any type) is
// returned as it is (the same payload). The input is never changed. Fails only
// when the column cannot hold the atom count: E6008 "component-role column
// exceeds the supported row count" with the cause.
std::expected<core::Structure, core::Diagnostic> annotate_standard_components(const core::Structure& structure);

}  // namespace korvalin::chem
