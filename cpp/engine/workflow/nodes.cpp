/*
 * Supplies the functions that workflow nodes run and the builders that attach them to a graph. The
 * two halves act at different times: a builder records a function, merge key and cost while the
 * graph grows, and execute() calls the function later with the values of the node's dependencies.
 * Node functions read those values by position, and the position comes from the order of the
 * handles given to map or map2, so a builder and its function must be changed together. A run's
 * data arrives through the arguments and the context; the contact cutoff alone is captured at
 * build time.
 */
#include "engine/workflow/nodes.hpp"

#include <bit>
#include <cstdio>

#include "core/selection/atom_selection.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/measure/sum.hpp"
#include "geom/superpose/superpose.hpp"

namespace korvalin::engine::workflow {

namespace {

// Input k read in place as a T, or the type mismatch naming T.
template <class T>
std::expected<const T*, WorkflowError> take(std::span<const Value> inputs, std::size_t k) {
    // get() gives null for an empty Value as well as for one of another type, so both end as a
    // mismatch. The pointer borrows from the Value in the span and must not outlive it; k is not
    // checked against the span's size.
    if (const T* value = inputs[k].get<T>()) return value;
    return std::unexpected(WorkflowError::type_mismatch(value_type<T>().name));
}

}  // namespace

std::expected<Value, WorkflowError> centroid_node(std::span<const Value> inputs, const core::ExecutionContext&) {
    auto positions = take<Positions>(inputs, 0);
    if (!positions) return std::unexpected(std::move(positions.error()));
    const Positions& list = **positions;
    const std::uint64_t n = list.size();
    // The zero test keeps the division below from running on no positions, and up to 2^53 the
    // count converts to double exactly. The result is an empty Centroid inside a filled Value:
    // has_value() is true for it, so nodes that depend on this one still run.
    if (n == 0 || n > geom::kMaxExactCount) return Value::make(Centroid{});
    const geom::Vec3 sum = geom::sum_positions(list);
    const double count = static_cast<double>(n);
    // Sums of (3, 6, 9) over three positions give (1, 2, 3).
    return Value::make(Centroid{geom::Vec3{sum[0] / count, sum[1] / count, sum[2] / count}});
}

std::expected<Value, WorkflowError> distance_matrix_node(std::span<const Value> inputs,
                                                         const core::ExecutionContext& context) {
    auto positions = take<Positions>(inputs, 0);
    if (!positions) return std::unexpected(std::move(positions.error()));
    auto matrix = geom::distance_matrix_with_context(**positions, context);
    // An error of kind Operation already names its node, so execute() passes it on without
    // wrapping it again.
    if (!matrix) return std::unexpected(WorkflowError::operation("geometry.distance_matrix", matrix.error().message()));
    // Moving hands the matrix's storage to the shared payload instead of duplicating the elements.
    return Value::make(std::move(*matrix));
}

std::expected<Value, WorkflowError> rmsd_node(std::span<const Value> inputs, const core::ExecutionContext&) {
    // Both inputs have the same type, so swapped handles would pass every type check; only the
    // argument order in add_rmsd tells mobile from reference.
    auto mobile = take<Positions>(inputs, 0);
    if (!mobile) return std::unexpected(std::move(mobile.error()));
    auto reference = take<Positions>(inputs, 1);
    if (!reference) return std::unexpected(std::move(reference.error()));
    auto value = geom::rmsd(**mobile, **reference);
    if (!value) return std::unexpected(WorkflowError::operation("geometry.rmsd", value.error().message()));
    return Value::make(*value);
}

Operation atom_contacts_operation(float cutoff) {
    // The cutoff is captured by value because the operation is stored in the node and called after
    // this function has returned.
    return [cutoff](std::span<const Value> inputs,
                    const core::ExecutionContext& context) -> std::expected<Value, WorkflowError> {
        auto structure = take<core::Structure>(inputs, 0);
        if (!structure) return std::unexpected(std::move(structure.error()));
        const core::Structure& handle = **structure;
        // The selection is built per run, since the atom count is known only once the structure
        // arrives. It serves as both sides of the contact search.
        const auto all = core::AtomSelection::all(handle->atom_count());
        auto contacts =
            analysis::collect_contacts(handle, all, all, spatial::SpatialBackend::Auto, nullptr, cutoff, context);
        if (!contacts)
            return std::unexpected(WorkflowError::operation("analysis.atom_contacts", contacts.error().message()));
        return Value::make(std::move(*contacts));
    };
}

std::string atom_contacts_key(float cutoff) {
    // Eight digits and the terminating null. A cutoff of 4.0 has the bits 0x40800000 and gives
    // "analysis.atom_contacts:40800000"; 0.0 and -0.0 compare equal but get different keys.
    char bits[9];
    std::snprintf(bits, sizeof bits, "%08x", static_cast<unsigned>(std::bit_cast<std::uint32_t>(cutoff)));
    return std::string("analysis.atom_contacts:") + bits;
}

std::expected<Node<Centroid>, WorkflowBuildError> add_centroid(Workflow& graph, Node<Positions> coordinates) {
    // The template argument must name the type centroid_node puts in its Value: Operation returns
    // an erased Value, so the compiler cannot compare the two.
    return graph.map<Centroid>(coordinates, {.dedup_key = "geometry.centroid", .operation_name = "geometry.centroid"},
                               centroid_node);
}

std::expected<Node<geom::DistanceMatrix>, WorkflowBuildError> add_distance_matrix(Workflow& graph,
                                                                                  Node<Positions> coordinates) {
    return graph.map<geom::DistanceMatrix>(coordinates,
                                           {.dedup_key = "geometry.distance_matrix",
                                            .operation_name = "geometry.distance_matrix",
                                            .cost = CostClass::Materialize},
                                           distance_matrix_node);
}

std::expected<Node<analysis::ContactTable>, WorkflowBuildError> add_atom_contacts(Workflow& graph,
                                                                                  Node<core::Structure> structure,
                                                                                  float cutoff) {
    // The key and the operation must receive the same cutoff, because the key is what tells apart
    // contact nodes that share an operation name.
    return graph.map<analysis::ContactTable>(structure,
                                             {.dedup_key = atom_contacts_key(cutoff),
                                              .operation_name = "analysis.atom_contacts",
                                              .cost = CostClass::Materialize,
                                              .spatial_consumer = true},
                                             atom_contacts_operation(cutoff));
}

std::expected<Node<double>, WorkflowBuildError> add_rmsd(Workflow& graph, Node<Positions> mobile,
                                                         Node<Positions> reference) {
    return graph.map2<double>(mobile, reference, {.dedup_key = "geometry.rmsd", .operation_name = "geometry.rmsd"},
                              rmsd_node);
}

}  // namespace korvalin::engine::workflow
