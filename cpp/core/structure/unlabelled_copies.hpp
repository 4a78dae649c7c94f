#pragma once
// Residues given more than once without alternate-location labels (a
// residue written twice at half occupancy, as some deposited entries are).
// A residue holds copies when, among the atoms of one component with a
// blank label, the atoms whose names repeat come in k >= 2 identical blocks
// of at least two names each (N CA ... NH2, then N CA ... NH2 again), every
// one of them at an occupancy below 1. Atom k of such a block belongs to
// copy k; bond perception keeps the copies apart as it keeps labelled
// conformers apart. Names that merely repeat (a ligand whose atoms are all
// called C) are no copies.
//
//   for (const UnlabelledCopies& copy : unlabelled_copies(data)) ...

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

// The first copy label the atoms of copy k get (kFirstCopyLabel + k), far
// above every alternate-location identifier a structure interns.
inline constexpr std::uint32_t kFirstCopyLabel = 0xFFFF'FF00u;

// One atom of a copied block: its row and its copy (0 for the first).
struct CopiedAtom {
    std::uint32_t atom = 0;
    std::uint32_t copy = 0;
};

struct UnlabelledCopies {
    ResidueIndex residue;
    std::uint32_t copies = 0;       // blocks
    std::vector<CopiedAtom> atoms;  // every atom of the blocks, in row order
};

// The copies of one residue; none when it holds none.
std::optional<UnlabelledCopies> residue_copies(const StructureData& data, ResidueIndex residue);

// Every residue holding copies, in row order. Residues whose blank-label
// names a 64-bit mask shows distinct cost nothing more.
std::vector<UnlabelledCopies> unlabelled_copies(const StructureData& data);

// W3018 naming the residues (chain, number and name, the first eight) and
// how many copies each holds; none for an empty list.
std::optional<Diagnostic> unlabelled_copies_finding(const StructureData& data,
                                                    std::span<const UnlabelledCopies> residues);

}  // namespace korvalin::core
