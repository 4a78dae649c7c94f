#pragma once
// The operations the Python layer and the workflow nodes call directly on a
// structure handle: merging, the borrowed positions of the first model, the
// positions of a selection in one model, and the copy with transport
// identifiers that BinaryCIF transport writes.
//
// The handle is the core `Structure` (a shared pointer to one immutable
// payload); nothing here changes a payload in place.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::engine::structure {

// The inputs concatenated by the core merge, in the order given; its result
// (the merged handle or its diagnostics) is returned unchanged.
std::expected<core::Structure, std::vector<core::Diagnostic>> merge(std::span<const core::Structure> inputs);

// The positions of the first model, borrowed from the handle's payload (no
// copy): the shared block or the first per-model block, its first `len`
// positions. Empty for a ragged ensemble, a store without blocks, or a block
// whose lanes hold fewer positions than its length.
std::span<const core::Vec3f> coordinates(const core::Structure& structure) noexcept;

// Atoms of one structure, read from that structure only.
struct Selection {
    core::Structure structure;
    core::AtomSelection atoms;

    // The positions of the selected atoms in model `model` (0 is the first), in
    // ascending atom order. Atoms at or past the block's length are left out;
    // a model the store lacks (model 1 of a shared block, any model of a ragged
    // ensemble) gives an empty list.
    std::vector<core::Vec3f> to_coordinates(std::uint32_t model) const;
};

// A copy whose chains are labelled "chain_0", "chain_1", ... by row and whose
// residues are numbered 1, 2, 3, ... within each chain; author labels, author
// numbers, insertion codes and everything outside the chain and residue
// tables are kept. Fails with E3001 ("chain lacks a residue range", "chain
// lacks an entity", "chain lacks a polymer classification", "residue lacks a
// component", "residue lacks atoms", "identifier dictionary is full", ...) at
// the first row that cannot be copied; the input is untouched.
std::expected<core::Structure, core::Diagnostic> with_transport_identifiers(const core::Structure& structure);

}  // namespace korvalin::engine::structure
