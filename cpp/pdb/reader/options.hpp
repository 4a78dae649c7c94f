#pragma once
// The result of a PDB-family read.

#include <expected>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::pdb::reader {

// The structure with the findings that did not fail it, or the findings that did.
using ReadResult = std::expected<core::ReadOutcome, core::Findings>;

}  // namespace korvalin::pdb::reader
