#pragma once
// The membership scans over a candidate set and the expansions of a seed to
// whole residues or to shared column values. Every result is an ascending
// subset of the candidates.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure_data.hpp"
#include "query/language/glob.hpp"
#include "query/language/predicate_pattern.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::query {

// Atoms of the candidates whose resolved text of the column matches one of
// the globs; with `empty_text` set, an empty text matches too.
core::AtomSelection text_membership(const core::AtomSelection& candidates, const core::StructureData& data,
                                    Column column, const std::vector<Glob>& globs, bool empty_text);

// Atoms of the candidates whose element one of the values names (letter case
// ignored; D and T are hydrogen; values with *, ? or [ are globs over the
// upper-case symbol).
core::AtomSelection element_membership(const core::AtomSelection& candidates, const core::StructureData& data,
                                       const std::vector<std::string>& values);

// Atoms of the candidates in residues whose number (label or auth, by the
// column and namespace) and insertion code the matcher accepts.
core::AtomSelection residue_membership(const core::AtomSelection& candidates, const core::StructureData& data,
                                       Column column, core::contract::Namespace space, const ResidueMatcher& matcher);

// Atoms of the domain in a residue that holds an atom of the seed.
core::AtomSelection same_residue(const core::StructureData& data, const core::AtomSelection& domain,
                                 const core::AtomSelection& seed);

// Atoms of the domain whose value of the column equals that of some seed
// atom: texts byte for byte, numbers by their 64-bit pattern.
std::expected<core::AtomSelection, core::Diagnostic> same_column(const core::StructureData& data,
                                                                 const core::AtomSelection& domain,
                                                                 const core::AtomSelection& seed, Column column,
                                                                 core::contract::Namespace space,
                                                                 core::contract::RadiiSet radii);

}  // namespace korvalin::query
