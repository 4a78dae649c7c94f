#pragma once
// Which atoms are written as HETATM records. The flag is the residue's,
// except in a residue of two identities whose records differ: a modified
// residue in HETATM records and a standard one in ATOM records at one
// position (alternate locations of different components). There each atom
// keeps its own record's flag in the Boolean atom annotation
// "korvalin.hetero", which exists only where some atom's record differs from
// its residue's.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/annotation/atom_annotations.hpp"
#include "core/index/typed_index.hpp"
#include "core/topology/residue_table.hpp"

namespace korvalin::core {

struct StructureData;

inline constexpr std::string_view kHeteroAnnotation = "korvalin.hetero";

// Each atom's record flag, read over many atoms (the annotation looked up once).
class RecordHetero {
public:
    // Every atom takes its residue's flag.
    RecordHetero() noexcept = default;
    explicit RecordHetero(const StructureData& data) noexcept;

    // Whether the atom's record is HETATM, given its residue's flag.
    bool of(AtomIndex atom, bool residue_hetero) const noexcept {
        if (column_ == nullptr) return residue_hetero;
        const auto own = column_->value(atom.value());
        return own ? *own : residue_hetero;
    }
    // Whether some atom's record differs from its residue's.
    bool any() const noexcept { return column_ != nullptr; }

private:
    const BooleanColumn* column_ = nullptr;
};

// The annotation for atom rows whose records differ from their residues' at
// the atoms `differing` (ascending, each once): every atom's record flag, the
// residue's flipped at those atoms. None when `differing` is empty.
std::optional<BooleanColumn> record_hetero_column(const ResidueTable& residues, std::uint32_t atoms,
                                                  std::span<const std::uint32_t> differing);

}  // namespace korvalin::core
