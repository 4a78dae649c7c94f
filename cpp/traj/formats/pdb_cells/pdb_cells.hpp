#pragma once
// The cell of every model of a multi-model PDB text, from its CRYST1
// records: simulation tools write one CRYST1 per frame, some before each
// MODEL record and some after each ENDMDL.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// One cell per MODEL record, in order. Each model takes the last CRYST1
// before its MODEL record; when the text's first CRYST1 comes after its
// first ENDMDL (one model, then its cell), each model takes the first CRYST1
// after its ENDMDL instead. A model without a CRYST1 either way, one whose
// CRYST1 does not read, and the placeholder 1, 1, 1, 90, 90, 90 give none.
std::vector<std::optional<Cell>> pdb_model_cells(std::string_view text);

}  // namespace korvalin::traj
