#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {

struct StructureData;

// Checks the invariants every reader of a payload relies on: hierarchy ranges
// inside their child tables and not overlapping, residues covering the atoms
// contiguously, one atom count across residues, chunks, coordinate blocks and
// annotation columns, existing entities, bond and anisotropy atoms in range,
// and finite coordinates wherever a position is marked present. Collects every
// finding; an empty result means the payload is consistent.
std::vector<Diagnostic> validate(const StructureData& data);

// Position counts of the coordinate blocks against the atom count.
void check_coordinate_counts(const StructureData& data, std::uint32_t atom_count, Diagnostics& out);
// Finite coordinates at present positions, per block (or per ragged model).
void check_coordinates(const StructureData& data, Diagnostics& out);
void check_coordinate_block(std::span<const AtomChunk> chunks, const CoordinateBlock& block, std::uint32_t model,
                            Diagnostics& out);
void check_bond_endpoint(std::uint64_t bond, std::uint32_t atom, std::uint32_t atom_count, Diagnostics& out);

}  // namespace korvalin::core
