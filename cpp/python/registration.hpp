// Registration hooks of the korvalin._native module.
//
// The module entry (module.cpp) calls these in a fixed order: root classes,
// root functions, then the fillers of each submodule. Every hook is a weak
// symbol: a binding family that is not part of the build simply leaves its
// hook undefined and the entry skips it. To add a family, define the hook in
// its own source under cpp/python/ (include this header); module.cpp does not
// change. Each hook adds its classes and functions to the module it is given.
#pragma once

#include <nanobind/nanobind.h>

#define KORVALIN_BINDING_HOOK(name) void name(nanobind::module_& m) __attribute__((weak))

namespace korvalin::python {

// Root classes, in registration order.
KORVALIN_BINDING_HOOK(bind_structure);          // Structure
KORVALIN_BINDING_HOOK(bind_execution_context);  // ExecutionContext
KORVALIN_BINDING_HOOK(bind_editors);            // StructureEditor, CoordinateEditor
KORVALIN_BINDING_HOOK(bind_bond_table);         // BondTable
KORVALIN_BINDING_HOOK(bind_secondary);          // SecondaryStructure, SecondarySource
KORVALIN_BINDING_HOOK(bind_structure_data);     // EntryMetadata, Annotations, Annotation
KORVALIN_BINDING_HOOK(bind_entities);           // Entity, Entities
KORVALIN_BINDING_HOOK(bind_hierarchy);          // Atom .. Models
KORVALIN_BINDING_HOOK(bind_selection);          // Selection
KORVALIN_BINDING_HOOK(bind_policy);             // AnalysisPolicy
KORVALIN_BINDING_HOOK(bind_analysis_result);    // Analysis, Coverage
KORVALIN_BINDING_HOOK(bind_table);              // Table
KORVALIN_BINDING_HOOK(bind_query);              // Query
KORVALIN_BINDING_HOOK(bind_query_aliases);      // QueryAliases
KORVALIN_BINDING_HOOK(bind_reader_classes);     // Reader, ReadOptions, StructureBatch, StructureBatches
KORVALIN_BINDING_HOOK(bind_contact_table);      // ContactTable
KORVALIN_BINDING_HOOK(bind_workflow);           // Workflow, WorkflowNode, CompiledWorkflow

// Root functions: read, read_with_diagnostics, open_structure_batches.
KORVALIN_BINDING_HOOK(bind_read_functions);

// Submodule fillers, in the order each submodule runs them.
// geometry
KORVALIN_BINDING_HOOK(bind_geometry_arrays);  // centroid, distance_matrix(_blocks), DistanceBlocks, rmsd
KORVALIN_BINDING_HOOK(bind_measures);
KORVALIN_BINDING_HOOK(bind_internal_coordinates);
// analysis (ContactTable of the root module is added last by the entry)
KORVALIN_BINDING_HOOK(bind_electrostatics);
KORVALIN_BINDING_HOOK(bind_hbond_candidates);
KORVALIN_BINDING_HOOK(bind_hbond_heavy);
KORVALIN_BINDING_HOOK(bind_dssp);
KORVALIN_BINDING_HOOK(bind_governed_interactions);  // atom_contacts, contacts, hydrogen_bonds, salt_bridges
KORVALIN_BINDING_HOOK(bind_governed_structure);
KORVALIN_BINDING_HOOK(bind_governed_physical);
KORVALIN_BINDING_HOOK(bind_governed_field);
KORVALIN_BINDING_HOOK(bind_sasa_residues);
// the one-filler submodules
KORVALIN_BINDING_HOOK(bind_selection_expr);  // sel
KORVALIN_BINDING_HOOK(bind_query_complete);  // query
KORVALIN_BINDING_HOOK(bind_crystal);
KORVALIN_BINDING_HOOK(bind_compare);
KORVALIN_BINDING_HOOK(bind_surface);
KORVALIN_BINDING_HOOK(bind_sequence);
KORVALIN_BINDING_HOOK(bind_chemistry);
KORVALIN_BINDING_HOOK(bind_data);
KORVALIN_BINDING_HOOK(bind_validation);
KORVALIN_BINDING_HOOK(bind_spatial);
KORVALIN_BINDING_HOOK(bind_trajectory);
// Called by bind_trajectory: the ensemble classes and functions before its
// own rows, the in-memory `rmsd` after them.
KORVALIN_BINDING_HOOK(bind_trajectory_ensembles);
KORVALIN_BINDING_HOOK(bind_trajectory_rmsd);
KORVALIN_BINDING_HOOK(bind_sasa_stream);  // trajectory, after bind_trajectory
KORVALIN_BINDING_HOOK(bind_motif);
KORVALIN_BINDING_HOOK(bind_audit);
KORVALIN_BINDING_HOOK(bind_interop);
KORVALIN_BINDING_HOOK(bind_formats);
KORVALIN_BINDING_HOOK(bind_modelcif);

// Private helpers used by the test-suite (catalogue, runner probes); added
// after the submodules.
KORVALIN_BINDING_HOOK(bind_testing);

}  // namespace korvalin::python
