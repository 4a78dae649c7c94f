/*
 * Builds the workflow graph node by node and ties each handle to the graph that issued it. Each
 * graph draws a number from a shared counter, and dependencies or outputs that carry another
 * graph's number are refused, because a bare index would silently name a different node. Nodes are
 * only appended here, so an index once returned stays valid. Dependency indices and types are
 * stored as given and checked at compilation.
 */
#include "engine/workflow/graph.hpp"

#include <algorithm>

namespace korvalin::engine::workflow {

// Atomic, so graphs created on different threads get different numbers. The first graph gets 1,
// which keeps it apart from the 0 of a default-initialised `graph_id_` in a compiled workflow.
std::atomic<std::uint64_t> NEXT_GRAPH_ID{1};

std::string_view cost_word(CostClass cost) noexcept {
    switch (cost) {
        case CostClass::Borrow: return "borrow";
        case CostClass::Adopt: return "adopt";
        case CostClass::Decode: return "decode";
        case CostClass::Copy: return "copy";
        // Leaves the switch for the final return, which also covers a value outside the
        // enumerators.
        case CostClass::Materialize: break;
    }
    return "materialize";
}

Workflow::Workflow() : graph_id_(NEXT_GRAPH_ID.fetch_add(1)) {}

Workflow::Workflow(std::vector<GraphNode> nodes, std::vector<WorkflowOutput> outputs)
    : graph_id_(NEXT_GRAPH_ID.fetch_add(1)), nodes_(std::move(nodes)), outputs_(std::move(outputs)) {}

std::expected<std::size_t, WorkflowBuildError> Workflow::add_input(std::string_view name, const ValueType& type,
                                                                   CostClass cost) {
    if (name.empty()) return std::unexpected(WorkflowBuildError::empty_name());
    // Nodes without an input name hold an empty optional, which never equals `name`, so only
    // inputs are compared.
    if (std::ranges::any_of(nodes_, [&](const GraphNode& node) { return node.input_name == name; })) {
        return std::unexpected(WorkflowBuildError::duplicate_input(name));
    }
    GraphNode node;
    node.operation_name = "input";
    node.cost = cost;
    node.output_type_name = std::string(type.name);
    node.output_type = type.identity;
    node.input_name = std::string(name);
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

std::expected<std::size_t, WorkflowBuildError> Workflow::add_operation(std::span<const Dependency> dependencies,
                                                                       NodeSpec spec, const ValueType& output,
                                                                       Operation operation) {
    GraphNode node;
    for (const Dependency& dependency : dependencies) {
        // The node is still local at this point, so a refusal leaves the graph unchanged even
        // after earlier dependencies were accepted.
        if (dependency.graph_id != graph_id_) return std::unexpected(WorkflowBuildError::foreign_node());
        node.dependencies.push_back(dependency.index);
        node.dependency_types.push_back(dependency.type);
    }
    node.dedup_key = std::move(spec.dedup_key);
    node.operation_name = std::move(spec.operation_name);
    node.estimated_output_bytes = spec.estimated_output_bytes;
    node.cost = spec.cost;
    node.spatial_consumer = spec.spatial_consumer;
    node.output_type_name = std::string(output.name);
    node.output_type = output.identity;
    // Held through a shared pointer so that compiled plans can share the operation with the graph
    // instead of copying it.
    node.operation = std::make_shared<const Operation>(std::move(operation));
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

std::expected<void, WorkflowBuildError> Workflow::add_output(std::string_view name, std::uint64_t graph_id,
                                                             std::size_t index, TypeIdentity type) {
    if (graph_id != graph_id_) return std::unexpected(WorkflowBuildError::foreign_node());
    if (name.empty()) return std::unexpected(WorkflowBuildError::empty_name());
    if (std::ranges::any_of(outputs_, [&](const WorkflowOutput& output) { return output.name == name; })) {
        return std::unexpected(WorkflowBuildError::duplicate_output(name));
    }
    // Only names must be unique; one node may serve several outputs, and each adds to its use
    // count at compilation.
    outputs_.push_back({std::string(name), index, type});
    return {};
}

}  // namespace korvalin::engine::workflow
