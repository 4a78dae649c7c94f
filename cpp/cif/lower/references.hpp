#pragma once
// Links to external sequence databases: struct_ref rows as reference
// sequences, struct_ref_seq rows as reference alignments.

#include <optional>
#include <string>
#include <string_view>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/sequence_references.hpp"

namespace korvalin::cif::lower {

// An owned copy of an optional text.
std::optional<std::string> boxed(std::optional<std::string_view> text);

// Both lists in row order; rows lacking a required item raise E2001 (with
// the category's name and the row) and are skipped.
core::SequenceReferences read_sequence_references(const DataBlock& block, core::Diagnostics& findings);

}  // namespace korvalin::cif::lower
