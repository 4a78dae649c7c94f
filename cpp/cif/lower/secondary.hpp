#pragma once
// Deposited secondary structure: helices and turns from struct_conf, strands
// from struct_sheet_range, applied to residues by label identifiers.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cif/document/document.hpp"
#include "core/structure/secondary_structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// The code of a struct_conf row from conf_type_id (a text) and
// pdbx_PDB_helix_class (an integer, when given); none for a row to ignore.
std::optional<core::SecondaryStructure> conf_code(std::string_view type,
                                                  std::optional<std::int64_t> helix_class) noexcept;

// Writes `code` over the residues from the beginning to the end of a range of
// one chain (label identifiers), on every chain with that label, when both
// ends are found once each and in order.
void assign_range(const core::StructureData& data, std::span<core::SecondaryStructure> codes,
                  core::SecondaryStructure code, std::optional<std::string_view> begin_chain,
                  std::optional<std::int32_t> begin_seq, std::optional<std::string_view> end_chain,
                  std::optional<std::int32_t> end_seq);

// Replaces both per-residue secondary columns from the block.
void lower_secondary_structure(const DataBlock& block, core::StructureData& data);

}  // namespace korvalin::cif::lower
