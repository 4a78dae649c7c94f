#pragma once
// The pair pass of the chain-interface analysis: the residues of either
// side that own an atom within a cutoff of an atom of the other side.

#include <cstdint>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Appends the residue of `first`, then that of `second`; an atom outside
// every chunk or without a residue adds nothing.
void push_interface_residues(const core::Structure& structure, std::uint32_t first, std::uint32_t second,
                             std::vector<std::uint32_t>& out);

// The interface fold: every pair it receives counts (d2 unused).
struct InterfaceResidueFold {
    const core::Structure* structure = nullptr;
    void operator()(std::vector<std::uint32_t>& out, std::uint32_t first, std::uint32_t second, float) const {
        push_interface_residues(*structure, first, second, out);
    }
};

// The interface residues of both sides, ascending, each once: the residues
// owning an atom of one side within `cutoff` of an atom of the other (the
// minimum image when `box` is given). Empty when a side is empty. The
// engine's errors (InvalidCutoff, the option, workspace and index errors).
spatial::SpatialResult<std::vector<std::uint32_t>> interface_residues(const core::Structure& structure,
                                                                      const core::AtomSelection& first_side,
                                                                      const core::AtomSelection& second_side,
                                                                      const spatial::PeriodicBox* box, float cutoff,
                                                                      spatial::SpatialBackend backend,
                                                                      const core::ExecutionContext& context);

}  // namespace korvalin::analysis
