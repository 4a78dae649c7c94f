/*
 * Finds a structure's per-atom HETATM column and builds such a column from residue flags and a
 * list of exceptions. The constructor keeps a pointer into the structure's annotation, so the data
 * must outlive the reader.
 */
#include "core/structure/record_hetero.hpp"

#include <vector>

#include "core/structure/structure_data.hpp"

namespace korvalin::core {

RecordHetero::RecordHetero(const StructureData& data) noexcept {
    if (const AtomAnnotation* annotation = data.annotations.get(kHeteroAnnotation)) {
        column_ = annotation->get_if<BooleanColumn>();
    }
}

std::optional<BooleanColumn> record_hetero_column(const ResidueTable& residues, std::uint32_t atoms,
                                                  std::span<const std::uint32_t> differing) {
    if (differing.empty()) return std::nullopt;
    std::vector<BooleanColumn::Stored> flags(atoms, 0);
    for (std::uint32_t r = 0; r < residues.size(); ++r) {
        if (!residues.is_hetero(ResidueIndex(r))) continue;
        const auto range = residues.atoms(ResidueIndex(r));
        if (!range) continue;
        for (std::uint32_t a = range->first; a < range->end && a < atoms; ++a) flags[a] = 1;
    }
    for (const std::uint32_t a : differing) {
        // With a hetero residue on atoms 4 to 6 and 5 listed, the flags become 1, 0, 1; listing 5
        // twice would undo the flip.
        if (a < atoms) flags[a] ^= 1;
    }
    return BooleanColumn{SharedVec<BooleanColumn::Stored>(std::move(flags)), ValidityMask::all_present(atoms)};
}

}  // namespace korvalin::core
