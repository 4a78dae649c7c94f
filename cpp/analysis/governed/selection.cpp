/*
 * Narrows the resolved atoms to those a run analyses and ties each one back to the input. The
 * altlocs indices are applied directly to system.atoms and system.structure, so the selection must
 * have been computed on that same system. Atom k of the result, its entry in atom_origin and any
 * entry in placements all follow the order of one index list.
 */
#include "analysis/governed/selection.hpp"

#include <utility>

#include "analysis/governed/requirements.hpp"
#include "core/structure/editor.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

std::expected<AnalysedAtoms, RunFailure> select(const core::Structure& structure,
                                                core::contract::HydrogenPolicy hydrogens, const AnalysisSystem& system,
                                                const core::Analysis<core::AtomSelection>& altlocs) {
    AnalysedAtoms out;
    // This must come before value.value() below, since an indeterminate result carries no
    // selection to read.
    if (!altlocs.is_determinate()) {
        out.indeterminacy = altlocs.value.indeterminacy();
        out.structure = structure;
        return out;
    }
    const core::AtomSelection& kept = altlocs.value.value();
    const core::AtomSelection chosen =
        hydrogens == core::contract::HydrogenPolicy::Exclude ? without_hydrogens(system.structure, kept) : kept;
    const std::vector<std::uint32_t> indices = chosen.to_vector();
    out.atom_origin.reserve(indices.size());
    if (system.kind.kind == SystemKind::Kind::AsymmetricUnit) {
        // The input's own atoms, unplaced: no placements are listed.
        out.atom_origin.assign(indices.begin(), indices.end());
    } else {
        out.placements.reserve(indices.size());
        for (const std::uint32_t index : indices) {
            // Generated systems have one entry per atom, so index 4 of two three-atom copies
            // yields source row 1 and the second copy's transform.
            KORVALIN_ASSERT(index < system.atoms.size(), "a selected atom has no entry in the analysed system");
            out.atom_origin.push_back(system.atoms[index].source);
            out.placements.push_back(system.atoms[index].placement);
        }
    }
    // Equal counts mean nothing was dropped, so the materialisation is skipped.
    if (indices.size() == system.structure->atom_count()) {
        out.structure = system.structure;
    } else {
        auto materialised = core::materialize(system.structure, chosen);
        if (!materialised)
            return std::unexpected(RunFailure::structure_diagnostics(std::move(materialised.error().diagnostics)));
        out.structure = std::move(*materialised);
    }
    // Atoms left ambiguous outrank whatever status the resolution itself reported.
    out.status = altlocs.coverage.ambiguous > 0 ? core::contract::AnalysisStatus::Ambiguous : altlocs.status;
    return out;
}

}  // namespace korvalin::analysis::governed
