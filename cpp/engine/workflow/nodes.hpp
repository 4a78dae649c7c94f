#pragma once
// The computing nodes the engine offers workflows: centroid, distance matrix,
// atom contacts and RMSD. Each node function takes its inputs in place from
// the type-erased values (a value of another type is a type mismatch, never
// converted), calls one geometry or analysis service and turns the service's
// failure into a failed operation carrying the service's text. The add_*
// functions append a node with its function, merge key and cost to a graph.

#include <expected>
#include <span>

#include "core/execution/context.hpp"
#include "engine/workflow/graph.hpp"
#include "engine/workflow/value_types.hpp"

namespace korvalin::engine::workflow {

// Node functions, called by runs with exactly as many values as the node
// has dependencies.

// Centroid of one position list: the 64-bit component sums divided by the
// count; absent for no positions or more than 2^53. Never fails.
std::expected<Value, WorkflowError> centroid_node(std::span<const Value> inputs, const core::ExecutionContext& context);
// The full distance matrix under the context (budget, pool, cancellation);
// "geometry.distance_matrix" fails with the matrix error's text.
std::expected<Value, WorkflowError> distance_matrix_node(std::span<const Value> inputs,
                                                         const core::ExecutionContext& context);
// RMSD of mobile (input 0) against reference (input 1), no fitting;
// "geometry.rmsd" fails with the superposition error's text.
std::expected<Value, WorkflowError> rmsd_node(std::span<const Value> inputs, const core::ExecutionContext& context);
// The contacts within `cutoff` among all atoms of a structure (automatic
// backend, no periodic box); "analysis.atom_contacts" fails with the spatial
// error's text, a bad cutoff included.
Operation atom_contacts_operation(float cutoff);

// "analysis.atom_contacts:" and the cutoff's bit pattern as 8 lower-case
// hexadecimal digits: two contact nodes merge only for bit-equal cutoffs.
std::string atom_contacts_key(float cutoff);

// Builders: each node keyed by its operation name (atom contacts by the key
// above), costs "borrow" (centroid, RMSD) or "materialize" (distance matrix,
// atom contacts, the one spatial consumer), estimated output 0 bytes.
std::expected<Node<Centroid>, WorkflowBuildError> add_centroid(Workflow& graph, Node<Positions> coordinates);
std::expected<Node<geom::DistanceMatrix>, WorkflowBuildError> add_distance_matrix(Workflow& graph,
                                                                                  Node<Positions> coordinates);
std::expected<Node<analysis::ContactTable>, WorkflowBuildError> add_atom_contacts(Workflow& graph,
                                                                                  Node<core::Structure> structure,
                                                                                  float cutoff);
std::expected<Node<double>, WorkflowBuildError> add_rmsd(Workflow& graph, Node<Positions> mobile,
                                                         Node<Positions> reference);

}  // namespace korvalin::engine::workflow
