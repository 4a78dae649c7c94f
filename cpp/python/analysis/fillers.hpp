// The fillers of korvalin.analysis, in the order bind_analysis runs them.
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

void bind_electrostatics(nanobind::module_& m);    // ScalarGrid, contact_potential (contact_potential.cpp)
void bind_hbond_candidates(nanobind::module_& m);  // hydrogen_bond_candidates (hydrogen_bond_candidates.cpp)
void bind_hbond_heavy(nanobind::module_& m);       // heavy_atom_hydrogen_bonds (hydrogen_bond_candidates.cpp)
void bind_dssp(nanobind::module_& m);              // dssp (dssp.cpp)
// atom_contacts, contacts, hydrogen_bonds, salt_bridges (interactions.cpp)
void bind_governed_interactions(nanobind::module_& m);
// chain_interface, half_sphere_exposure, nucleic_torsions, native_contacts
// (structural.cpp), after bind_interaction_maps
void bind_governed_structure(nanobind::module_& m);
// leaflets, radial_distribution, coordination_numbers (physical.cpp)
void bind_governed_physical(nanobind::module_& m);
// linear_density, density_map, pore_profile, then bind_surface_contact_fronts,
// then sasa (density_and_sasa.cpp)
void bind_governed_field(nanobind::module_& m);
void bind_sasa_residues(nanobind::module_& m);  // ResidueAreas, residue_sasa (residue_sasa.cpp)

// contact_map, pi_stacking, cation_pi and water_bridges (interactions.cpp),
// run by bind_governed_structure before its own functions.
void bind_interaction_maps(nanobind::module_& m);
// surface_contacts and contacts_by_definition (interactions.cpp), run by
// bind_governed_field before `sasa`.
void bind_surface_contact_fronts(nanobind::module_& m);

}  // namespace korvalin::python
