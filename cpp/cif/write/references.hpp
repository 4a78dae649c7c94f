#pragma once
// The struct_ref and struct_ref_seq loops of the sequence references a
// structure carries.

#include <string>

#include "core/structure/sequence_references.hpp"

namespace korvalin::cif::write::references {

// The strand identifiers joined by "," without blanks.
std::string joined_strands(const core::ReferenceAlignment& alignment);

// Appends the loops (each closed by a "#" line); nothing for empty lists.
void append_references(std::string& out, const core::SequenceReferences& refs);

}  // namespace korvalin::cif::write::references
