// The fillers of the root module, one per class family, in the order
// bind_root runs them (root/root.cpp).
#pragma once

#include <nanobind/nanobind.h>

namespace korvalin::python {

void bind_structure(nanobind::module_& m);          // Structure (structure.cpp)
void bind_execution_context(nanobind::module_& m);  // ExecutionContext (execution.cpp)
void bind_editors(nanobind::module_& m);            // StructureEditor, CoordinateEditor (editing.cpp)
void bind_bond_table(nanobind::module_& m);         // BondTable (bond_table.cpp)
void bind_secondary(nanobind::module_& m);          // SecondaryStructure, SecondarySource (secondary.cpp)
void bind_structure_data(nanobind::module_& m);     // EntryMetadata, Annotations, Annotation (structure_data.cpp)
void bind_entities(nanobind::module_& m);           // Entity, Entities (structure_data.cpp)
void bind_hierarchy(nanobind::module_& m);          // Atom .. Models (hierarchy.cpp)
void bind_selection(nanobind::module_& m);          // Selection (selection.cpp)
void bind_policy(nanobind::module_& m);             // AnalysisPolicy (policy.cpp)
void bind_analysis_result(nanobind::module_& m);    // Analysis, Coverage (analysis_result.cpp)
void bind_table(nanobind::module_& m);              // Table (table.cpp)
void bind_query_class(nanobind::module_& m);        // Query (selection.cpp)
void bind_query_aliases(nanobind::module_& m);      // QueryAliases (query_aliases.cpp)
void bind_reader_classes(nanobind::module_& m);     // Reader, ReadOptions, StructureBatch(es) (reading.cpp)
void bind_contact_table(nanobind::module_& m);      // ContactTable (contact_table.cpp)
void bind_workflow(nanobind::module_& m);           // Workflow, WorkflowNode, CompiledWorkflow (workflow.cpp)
// read, read_with_diagnostics, open_structure_batches (reading.cpp)
void bind_read_functions(nanobind::module_& m);

}  // namespace korvalin::python
