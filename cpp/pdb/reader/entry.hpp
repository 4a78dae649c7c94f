#pragma once
// Reading PDB, PQR and PDBQT text into a structure.

#include <cstddef>
#include <string_view>

#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "pdb/reader/options.hpp"

namespace korvalin::pdb::reader {

// Reads the whole input as `format` (Pdb, Pqr or Pdbqt) under the caller's
// execution context: the numeric columns are decoded on its share of the
// worker pool, their buffers are charged to its memory budget, and a
// cancelled context stops the read between blocks. Lines are applied in file
// order on the calling thread. When the models of the file do not hold the
// same atoms, the result is a ragged ensemble of one structure per model.
ReadResult read_as(const core::InputBuffer& input, const core::ReadOptions& options, core::Format format,
                   const core::ExecutionContext& context);

// About as many lines as `text` holds, for room taken ahead: counted in
// samples of a large text, else as lines of 81 bytes; never fewer than
// lines of 81 bytes nor more than lines of 54 would make.
std::size_t line_estimate(std::string_view text) noexcept;

// The same over text already in memory.
ReadResult read_text(std::string_view text, const core::ReadOptions& options, core::Format format,
                     const core::ExecutionContext& context);

}  // namespace korvalin::pdb::reader
