#pragma once
// The read options the mmCIF lowering consults. A reader fills this from the
// read's options; the lowering reads nothing else of them.

#include "core/io/read_options.hpp"

namespace korvalin::cif::lower {

struct LowerOptions {
    // Only the first model met is lowered; rows of every other model are ignored.
    bool first_model_only = false;
    // Entry metadata and the cell are not read.
    bool coordinates_only = false;
    // Hydrogen atoms (also D and T) are dropped.
    bool discard_hydrogens = false;
    core::MissingElementPolicy missing_element = core::MissingElementPolicy::PreserveUnknown;
    core::AmbiguousResidueBoundaryPolicy ambiguous_residue_boundary =
        core::AmbiguousResidueBoundaryPolicy::Reject;
};

}  // namespace korvalin::cif::lower
