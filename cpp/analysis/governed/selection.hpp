#pragma once
// The atoms a governed run analyses: the alternate-location result on the
// analysed system, less the hydrogens under "exclude", each with its input
// atom and placement, and the structure holding exactly those atoms.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "analysis/governed/error.hpp"
#include "analysis/governed/system.hpp"
#include "core/contract/analysis.hpp"
#include "core/selection/atom_selection.hpp"

namespace korvalin::analysis::governed {

struct AnalysedAtoms {
    std::vector<std::uint64_t> atom_origin;                      // input atom of analysed atom k
    std::vector<std::optional<geom::Rigid>> placements;          // its placement; none listed: all unplaced
    std::optional<core::contract::Indeterminacy> indeterminacy;  // the alternate-location result's
    core::Structure structure;                                   // analysed atom k is its atom k
    core::contract::AnalysisStatus status = core::contract::AnalysisStatus::Complete;
};

// An indeterminate alternate-location result passes through: no atoms, a
// copy of its indeterminacy, the input structure, status complete.
// Otherwise the kept atoms (without hydrogens under "exclude") in ascending
// order; the structure is the system's own when every atom is kept, else
// materialised (its failure is StructureDiagnostics). The status is
// ambiguous when the resolution left atoms out, else the resolution's.
std::expected<AnalysedAtoms, RunFailure> select(const core::Structure& structure,
                                                core::contract::HydrogenPolicy hydrogens, const AnalysisSystem& system,
                                                const core::Analysis<core::AtomSelection>& altlocs);

}  // namespace korvalin::analysis::governed
