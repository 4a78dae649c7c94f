#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/anisotropy/anisotropy_table.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

// Carrying per-atom stores over an atom deletion. The atom index map holds,
// per old atom row, its new row, or kDeletedAtom for a deleted atom; rows at
// or beyond the map's length count as deleted.
inline constexpr std::uint32_t kDeletedAtom = 0xFFFF'FFFFu;

// A copy of `data` without the selected atoms, or the first failure.
std::expected<StructureData, Diagnostic> delete_from(const StructureData& data, const AtomSelection& selection);

std::optional<Diagnostic> remap_residue_ranges(StructureData& data, std::span<const std::uint32_t> map);
BondTable remap_bonds(const BondTable& bonds, std::span<const std::uint32_t> map);
AnisotropyTable remap_anisotropy(const AnisotropyTable& table, std::span<const std::uint32_t> map);
std::expected<CoordinateStore, Diagnostic> filtered_store(const CoordinateStore& store,
                                                          std::span<const std::uint32_t> map,
                                                          CoordinateBlock first_block);
// E6003 with ("coordinate rows", "atoms") when the block's usable rows differ
// from the expected atom count.
std::optional<Diagnostic> validate_coordinate_rows(std::uint64_t lane_count, std::uint32_t len,
                                                   std::uint64_t expected_atoms);

// Drops residues without atoms, chains without residues and entities without
// chains, renumbers the survivors in order, rebuilds the chunks with the new
// residue rows and trims the secondary-structure vectors. Models stay. On
// failure the payload may be partly rewritten; callers work on a copy.
std::optional<Diagnostic> compact_hierarchy(StructureData& data);

}  // namespace korvalin::core
