// The node set of a graph build.
#include "interop/graph/nodes.hpp"

#include <cmath>
#include <numeric>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::interop::graph {
namespace {

std::expected<Nodes, GraphError> atom_nodes(const core::Structure& structure) {
    const std::uint32_t atom_count = structure->atom_count();
    const auto positions = structure.positions();
    // The later loop indexes positions by atom number up to atom_count, so a size mismatch has to
    // end here, before any read.
    if (positions.size() != atom_count) return std::unexpected(GraphError::no_dense_coordinates());
    Nodes nodes;
    nodes.positions.assign(positions.begin(), positions.end());
    nodes.valid.resize(atom_count);
    nodes.atoms.resize(atom_count);
    nodes.node_of_atom.resize(atom_count);
    for (std::uint32_t i = 0; i < atom_count; ++i) {
        // A non-finite position is kept and only flagged, never dropped, so that node i stays atom
        // i.
        nodes.valid[i] = spatial::is_finite(nodes.positions[i]) ? 1 : 0;
        nodes.atoms[i] = {i, i + 1};
        nodes.node_of_atom[i] = i;
    }
    return nodes;
}

std::expected<Nodes, GraphError> residue_nodes(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const std::uint32_t atom_count = data.atom_count();
    const auto& residues = data.topology.residues;
    const std::size_t count = residues.size();
    Nodes nodes;
    nodes.positions.reserve(count);
    nodes.valid.reserve(count);
    nodes.atoms.reserve(count);
    // Atoms that no residue range covers keep kNoNode.
    nodes.node_of_atom.assign(atom_count, kNoNode);
    for (std::size_t r = 0; r < count; ++r) {
        if (r >= kNoNode + std::size_t{1}) return std::unexpected(GraphError::index_overflow());
        if (r >= residues.first_atom.size() || r >= residues.atom_count.size()) {
            return std::unexpected(GraphError::absent("residue_atoms", r));
        }
        const std::uint64_t first = residues.first_atom[r];
        // The end is summed in 64 bits and then compared with kNoNode, so a large range is refused
        // instead of wrapping. A first atom of 0xFFFFFFF0 with 0x20 atoms gives 0x100000010, not
        // 0x10.
        const std::uint64_t end = first + residues.atom_count[r];
        if (end > kNoNode) return std::unexpected(GraphError::absent("residue_atoms", r));
        double sum[3] = {0.0, 0.0, 0.0};
        std::uint64_t used = 0;
        for (std::uint64_t a = first; a < end; ++a) {
            if (a >= atom_count) return std::unexpected(GraphError::index_overflow());
            // The mapping is written before the position is checked, so an atom without usable
            // coordinates still belongs to its residue's node. If two residue ranges overlap, the
            // later residue wins.
            nodes.node_of_atom[a] = static_cast<std::uint32_t>(r);
            const auto position = core::AtomRef(data, core::AtomIndex(static_cast<std::uint32_t>(a))).position();
            // Skipped atoms do not count in used either, so the mean is taken over the finite
            // positions alone.
            if (!position || !spatial::is_finite(*position)) continue;
            for (int k = 0; k < 3; ++k) sum[k] += (*position)[k];
            ++used;
        }
        spatial::Position at{0.0f, 0.0f, 0.0f};
        if (used > 0) {
            for (int k = 0; k < 3; ++k) at[k] = static_cast<float>(sum[k] / static_cast<double>(used));
        }
        nodes.positions.push_back(at);
        // A residue with no usable atom still gets an entry in each per-node vector, which keeps
        // them parallel and node r equal to residue r.
        nodes.valid.push_back(used > 0 ? 1 : 0);
        nodes.atoms.emplace_back(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
    }
    return nodes;
}

}  // namespace

std::expected<Nodes, GraphError> build_nodes(const core::Structure& structure, NodeLevel level) {
    return level == NodeLevel::Atoms ? atom_nodes(structure) : residue_nodes(structure);
}

}  // namespace korvalin::interop::graph
