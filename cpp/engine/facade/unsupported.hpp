#pragma once
// The finding that reports a structure format a road cannot handle, naming the
// library component that holds (or would hold) the format's reader or writer.

#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/format.hpp"

namespace korvalin::engine::facade {

// The component word of a format: "korvalin-cif" (mmCIF, PDBML),
// "korvalin-bcif", "korvalin-pdb" (MMTF, PDB, PQR, PDBQT), "korvalin-chem"
// (MOL/SDF, MOL2, small-molecule CIF), "unlinked-format" (auto).
std::string_view component_of(core::Format format) noexcept;

// E1001 "this build does not include a reader for the detected format", with
// ("format", the format word) and ("crate", the component word).
core::Diagnostic unsupported(core::Format format);

// E1001 "this format has no bounded incremental writer", with the same two
// context items.
core::Diagnostic unsupported_writer(core::Format format);

}  // namespace korvalin::engine::facade
