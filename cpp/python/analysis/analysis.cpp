// korvalin.analysis: interaction, structural, physical and surface-area
// analyses, most of them governed by an AnalysisPolicy. (The module entry
// adds the root's ContactTable class last.)
#include "python/analysis/fillers.hpp"
#include "python/bindings.hpp"

namespace korvalin::python {

void bind_analysis(nanobind::module_& m) {
    bind_electrostatics(m);
    bind_hbond_candidates(m);
    bind_hbond_heavy(m);
    bind_dssp(m);
    bind_governed_interactions(m);
    bind_governed_structure(m);
    bind_governed_physical(m);
    bind_governed_field(m);
    bind_sasa_residues(m);
}

}  // namespace korvalin::python
