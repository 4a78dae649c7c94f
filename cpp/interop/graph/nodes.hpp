#pragma once
// The node set of a graph build: one node per atom or per residue, with its
// position, whether that position is usable, and the atoms it stands for.

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "core/structure/structure.hpp"
#include "interop/graph/model.hpp"

namespace korvalin::interop::graph {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

struct Nodes {
    std::vector<spatial::Position> positions;
    std::vector<std::uint8_t> valid;
    // Half-open global atom ranges, one per node.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> atoms;
    // Per atom of the structure, its node or kNoNode.
    std::vector<std::uint32_t> node_of_atom;

    std::size_t size() const noexcept { return positions.size(); }
};

// Atom level: node i is atom i (NoDenseCoordinates unless there is one
// position per atom). Residue level: node r is residue r, placed at the mean
// of its atoms' finite positions, or at the origin and not valid.
std::expected<Nodes, GraphError> build_nodes(const core::Structure& structure, NodeLevel level);

}  // namespace korvalin::interop::graph
