#pragma once
// Checks on a structure a reader produced.

#include "core/structure/structure.hpp"

namespace korvalin::fuzz {

// A reader's product must pass the payload validation every later step relies
// on, each model of a ragged ensemble included; its positions are read in full.
void check_structure(const core::Structure& structure);

}  // namespace korvalin::fuzz
