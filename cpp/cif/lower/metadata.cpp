/*
 * Builds a new entity plan from the block and leaves the whole refresh to refresh_entities.
 */
#include "cif/lower/metadata.hpp"

#include "cif/lower/block_lowering.hpp"

namespace korvalin::cif::lower {

void refresh(const DataBlock& block, bool keep_entry, core::StructureData& data, core::Diagnostics& findings) {
    refresh_entities(block, EntityPlan(block), keep_entry, data, findings);
}

}  // namespace korvalin::cif::lower
