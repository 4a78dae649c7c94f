#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/index/typed_index.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

struct ResidueTable;

// Maps a chunk row to its residue: checkpoints[k] is the residue of row
// k × stride; any other row is found by a short forward scan of the residue
// table from the checkpoint below it.
struct ParentMapping {
    static constexpr std::uint16_t kBuilderStride = 128;

    SharedVec<std::uint32_t> checkpoints;
    std::uint16_t stride = 1;  // 0 reads as 1

    // The residue holding atom first_atom + row; none when the row is beyond
    // the checkpoints or no residue range holds the atom.
    std::optional<ResidueIndex> resolve(std::uint32_t row, std::uint32_t first_atom,
                                        const ResidueTable& residues) const noexcept;

    // The residues of rows [row, row + out.size()), each as `resolve` gives
    // it, NO_RESIDUE where it gives none; consecutive rows continue the scan
    // where the previous row's stopped instead of starting at a checkpoint.
    static constexpr std::uint32_t NO_RESIDUE = 0xFFFF'FFFFu;
    void resolve_run(std::uint32_t row, std::uint32_t first_atom, const ResidueTable& residues,
                     std::span<std::uint32_t> out) const noexcept;

    friend bool operator==(const ParentMapping&, const ParentMapping&) = default;
};

}  // namespace korvalin::core
