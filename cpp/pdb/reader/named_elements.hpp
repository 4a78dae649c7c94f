#pragma once

#include <string_view>

#include "core/topology/residue_names.hpp"

namespace korvalin::pdb::reader {

// What the name and residue columns of an atom line without an element give
// (core::element_from_name of columns 13-16 and 18-21, a PDB line's rules),
// remembered for the whole process: a file without element columns repeats a
// few hundred pairs over all its atoms, and the same pairs come back file
// after file. Safe to call from any thread at once; the same as the judgement
// itself for every pair.
core::ElementFromName named_element(std::string_view name_columns, std::string_view residue_columns) noexcept;

}  // namespace korvalin::pdb::reader
