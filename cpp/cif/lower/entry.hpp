#pragma once
// Lowering a parsed mmCIF document into one structure, and the pieces every
// mmCIF and BinaryCIF reader shares: the prepared payload of a block (entry
// metadata, cell, entities, struct_asym pairs) and the top-level structure of
// a ragged ensemble. The metadata lowering that ends every read is
// `BlockLowering::finish` (block_lowering.hpp).

#include <cstdint>
#include <optional>
#include <expected>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/lower/atom_builder.hpp"
#include "core/io/read_options.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// A lowered structure with its findings, not yet finished: the read's verdict
// takes them over with what the ceiling dropped.
struct Lowered {
    core::Structure structure;
    core::Diagnostics findings;
};

// The first data block of a document as one structure. Fails with E1106 when
// the document has no block and with E2001 when the block has no atom_site.
std::expected<Lowered, core::Findings> lower(const Document& document, const core::ReadOptions& options);

// An empty payload filled with the block's entry metadata and cell (unless
// `coordinates_only`), entities and struct_asym pairs.
struct PreparedModel {
    core::StructureData data;
    core::Diagnostics findings;
    ChainEntityPairs asym_entities;
};
PreparedModel prepare_model(const DataBlock& block, const core::ReadOptions& options,
                            std::vector<core::Diagnostic> findings);

void read_entry(const DataBlock& block, core::StructureData& data);
void read_cell(const DataBlock& block, core::StructureData& data);

// W2005 when the block's cell category gives some of the six cell items but
// not all as numbers (a standard uncertainty in parentheses is read past),
// so that read_cell leaves the structure without a cell: "items" names each
// item that was absent ("?" or "." counting as absent) or gave no number.
// None for a readable cell and for a category that gives none of the six.
std::optional<core::Diagnostic> unread_cell(const DataBlock& block);
void read_entities(const DataBlock& block, core::StructureData& data, core::Diagnostics& findings);
ChainEntityPairs read_asym_entities(const DataBlock& block, core::StructureData& data, core::Diagnostics& findings);

// The top-level structure of a ragged ensemble: entry metadata and cell, one
// model row per model (covering no chains) and the per-model structures as
// its coordinates.
Lowered assemble_ragged(const DataBlock& block, const core::ReadOptions& options, std::vector<core::Structure> models,
                        const std::vector<std::int64_t>& numbers, core::Diagnostics findings);

}  // namespace korvalin::cif::lower
