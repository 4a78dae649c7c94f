/*
 * Finds the residues on both sides of a boundary between two atom selections. The pair search
 * hands each close pair to the fold, which appends the residues of both atoms to a list; the lists
 * are then joined, sorted and stripped of repeats. Until that last step they are neither ordered
 * nor unique.
 */
#include "analysis/interaction/chain_boundary.hpp"

#include <algorithm>

#include "analysis/interaction/pair_pass.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

void push_residue(const core::StructureData& data, std::uint32_t atom, std::vector<std::uint32_t>& out) {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return;
    if (auto residue = chunk->residue(atom - chunk->first_atom(), data.topology.residues)) {
        out.push_back(residue->value());
    }
}

}  // namespace

// Repeats are expected: an atom with several close partners adds its residue once for each pair.
void push_interface_residues(const core::Structure& structure, std::uint32_t first, std::uint32_t second,
                             std::vector<std::uint32_t>& out) {
    push_residue(structure.data(), first, out);
    push_residue(structure.data(), second, out);
}

spatial::SpatialResult<std::vector<std::uint32_t>> interface_residues(const core::Structure& structure,
                                                                      const core::AtomSelection& first_side,
                                                                      const core::AtomSelection& second_side,
                                                                      const spatial::PeriodicBox* box, float cutoff,
                                                                      spatial::SpatialBackend backend,
                                                                      const core::ExecutionContext& context) {
    const spatial::PairRequest request{
        structure.positions(), box, first_side, second_side, context, pass_detail::options_with(backend), cutoff};
    // The unsorted reduction is enough because the order of the pairs is lost in the sort below.
    // Each list starts out empty from the factory.
    auto blocks = spatial::reduce_pairs_within_unsorted(
        request, [] { return std::vector<std::uint32_t>{}; }, InterfaceResidueFold{&structure});
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    std::vector<std::uint32_t> residues = pass_detail::concatenate(std::move(*blocks));
    std::sort(residues.begin(), residues.end());
    // unique drops only neighbouring repeats, so the sort must come first: 7, 3, 7, 5 becomes 3,
    // 5, 7, 7 and then 3, 5, 7.
    residues.erase(std::unique(residues.begin(), residues.end()), residues.end());
    return residues;
}

}  // namespace korvalin::analysis
