#include "core/chunk/parent_mapping.hpp"

#include "core/topology/residue_table.hpp"

namespace korvalin::core {

std::optional<ResidueIndex> ParentMapping::resolve(std::uint32_t row, std::uint32_t first_atom,
                                                   const ResidueTable& residues) const noexcept {
    const std::uint64_t atom64 = std::uint64_t{first_atom} + row;
    if (atom64 > 0xFFFFFFFFu) return std::nullopt;
    const auto atom = static_cast<std::uint32_t>(atom64);
    const std::uint32_t step = stride == 0 ? 1u : stride;
    const std::size_t k = row / step;
    if (k >= checkpoints.size()) return std::nullopt;

    const std::span<const std::uint32_t> firsts = residues.first_atom.span();
    const std::span<const std::uint32_t> counts = residues.atom_count.span();
    const std::uint64_t limit = std::min<std::uint64_t>(
        residues.size(), std::min(firsts.size(), counts.size()));
    for (std::uint64_t q = checkpoints[k]; q < limit; ++q) {
        const std::uint32_t first = firsts[q];
        if (atom < first) return std::nullopt;
        const std::uint64_t end = std::uint64_t{first} + counts[q];
        if (end > 0xFFFFFFFFu) return std::nullopt;
        if (atom < end) return ResidueIndex(static_cast<std::uint32_t>(q));
    }
    return std::nullopt;
}

}  // namespace korvalin::core
