#pragma once
// Re-reading the entry, cell and entity categories from a complete block for
// a payload whose chains were tied to entities while the block was still
// being read (the streaming reader). Chains keep their identifiers and
// residues; their entities are resolved again.

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// With `keep_entry`, the entry metadata and cell already read stay unchanged.
void refresh(const DataBlock& block, bool keep_entry, core::StructureData& data, core::Diagnostics& findings);

}  // namespace korvalin::cif::lower
