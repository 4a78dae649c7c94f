#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

// Combines structures into one whose models share a topology made of every
// input's entities, chains, residues and atoms, one input after the other.
// Nothing is unified or relabelled; symbols are re-interned into the result.
// No input gives an empty structure; one input gives that input's handle.
std::expected<Structure, std::vector<Diagnostic>> merge_structures(std::span<const Structure> inputs);

// The identifier of `id` of `source` re-interned into `target`: E9001 for a
// none or dangling symbol, E1901 when the target's symbol table is full.
std::expected<SymbolId, Diagnostic> remap_symbol(const StructureData& source, SymbolId id, Interner& target);

// One E3013 diagnostic naming the annotation whose column types disagree.
std::vector<Diagnostic> annotation_type_error(std::string_view name);

}  // namespace korvalin::core
