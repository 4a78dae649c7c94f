#pragma once
// Protein backbone torsions (φ, ψ, ω per residue) from the atoms that carry
// polymer backbone roles in the integer annotation column
// "polymer_atom_role", never from atom names. Pure reads of the payload on
// the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/measure/polymer.hpp"

namespace korvalin::engine::structure {

// The one atom of residue `residue` whose role value (present, below 2^18)
// shares a bit with `mask`; none when no atom does (or the structure has no
// role column, or the residue row does not exist); E4002 with `residue` (the
// row) and `required` ("unique polymer role " and the mask) when two do.
std::expected<std::optional<std::uint32_t>, core::Diagnostic> role_atom(const core::StructureData& data,
                                                                        std::uint32_t residue, std::uint32_t mask);

// The torsions of one residue and its row.
struct ResidueTorsions {
    geom::BackboneTorsions torsions;
    std::uint32_t residue = 0;

    friend bool operator==(const ResidueTorsions&, const ResidueTorsions&) = default;
};

// One record per residue that holds an atom with a protein backbone role
// (nitrogen, alpha carbon, carbonyl carbon or oxygen), chains in order and
// residues in chain order, the torsions taken from the positions of model
// `model`. Consecutive listed residues of a chain are linked only when the
// bond table is known (availability set) and bonds C of the first to N of
// the next; an angle that needs a missing link or atom is absent. A model
// the store lacks, or a ragged ensemble, gives an empty list. Fails with
// E4003 (`required` "explicit CCD polymer atom-role annotations") without an
// integer role column, or with the E4002 of an ambiguous role.
std::expected<std::vector<ResidueTorsions>, core::Findings> structure_backbone_torsions_model(
    const core::Structure& structure, std::uint32_t model);

}  // namespace korvalin::engine::structure
