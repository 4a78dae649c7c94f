#pragma once
// A workflow graph as it is built: named inputs, operation nodes that each
// compute one value from the values of earlier nodes, and named outputs.
// Handles to nodes are typed, so a node's dependencies have the types its
// operation expects from the moment it is added; compile() validates the
// graph again (graphs may also be assembled from their parts) and plans its
// runs (engine/workflow/compile.hpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/execution/context.hpp"
#include "engine/workflow/value.hpp"
#include "engine/workflow/workflow_error.hpp"

namespace korvalin::engine::workflow {

// How a node's value relates to its inputs; shown by explanations only.
enum class CostClass : std::uint8_t { Borrow = 0, Adopt = 1, Decode = 2, Copy = 3, Materialize = 4 };
// "borrow", "adopt", "decode", "copy", "materialize".
std::string_view cost_word(CostClass cost) noexcept;

// A node's computation: the values of its dependencies, in dependency order,
// and the run's context, to its value.
using Operation =
    std::function<std::expected<Value, WorkflowError>(std::span<const Value>, const core::ExecutionContext&)>;

// One node of a graph; its position in the node list is its index.
struct GraphNode {
    std::vector<std::size_t> dependencies;       // node indices, in argument order, repeats allowed
    std::vector<TypeIdentity> dependency_types;  // the type expected of each dependency
    std::optional<std::string> dedup_key;        // only keyed nodes are merged with equal ones
    std::string operation_name;                  // "input" for inputs, "geometry.centroid", ...
    std::uint64_t estimated_output_bytes = 0;
    CostClass cost = CostClass::Borrow;
    bool spatial_consumer = false;
    std::string output_type_name;
    TypeIdentity output_type;
    std::optional<std::string> input_name;       // inputs only
    std::shared_ptr<const Operation> operation;  // operation nodes only
};

struct WorkflowOutput {
    std::string name;
    std::size_t node = 0;
    TypeIdentity type;
};

// The process-wide source of graph ids: 1 first, advanced atomically.
extern std::atomic<std::uint64_t> NEXT_GRAPH_ID;

// A handle to a node holding a T, valid for the graph that made it.
template <class T>
class Node {
public:
    std::uint64_t graph_id() const noexcept { return graph_id_; }
    std::size_t index() const noexcept { return index_; }

private:
    friend class Workflow;
    Node(std::uint64_t graph_id, std::size_t index) noexcept : graph_id_(graph_id), index_(index) {}
    std::uint64_t graph_id_;
    std::size_t index_;
};

// What an operation node records besides its dependencies and function.
struct NodeSpec {
    std::optional<std::string> dedup_key;
    std::string operation_name;
    std::uint64_t estimated_output_bytes = 0;
    CostClass cost = CostClass::Borrow;
    bool spatial_consumer = false;
};

class CompiledWorkflow;

class Workflow {
public:
    // An empty graph with a new id.
    Workflow();
    // A graph assembled from its parts, with a new id; nothing is checked here
    // (compile() checks dependencies, their types and cycles).
    Workflow(std::vector<GraphNode> nodes, std::vector<WorkflowOutput> outputs);

    std::uint64_t graph_id() const noexcept { return graph_id_; }
    std::span<const GraphNode> nodes() const noexcept { return nodes_; }
    std::span<const WorkflowOutput> outputs() const noexcept { return outputs_; }

    // A named input holding a T. Refuses an empty name and the name of an
    // existing input.
    template <class T>
    std::expected<Node<T>, WorkflowBuildError> input(std::string_view name, CostClass cost = CostClass::Borrow) {
        auto index = add_input(name, value_type<T>(), cost);
        if (!index) return std::unexpected(std::move(index.error()));
        return Node<T>(graph_id_, *index);
    }

    // An operation node of one (two) dependencies producing an Out. Refuses a
    // handle of another graph.
    template <class Out, class In>
    std::expected<Node<Out>, WorkflowBuildError> map(Node<In> input, NodeSpec spec, Operation operation) {
        const Dependency deps[] = {{input.graph_id(), input.index(), value_type<In>().identity}};
        auto index = add_operation(deps, std::move(spec), value_type<Out>(), std::move(operation));
        if (!index) return std::unexpected(std::move(index.error()));
        return Node<Out>(graph_id_, *index);
    }
    template <class Out, class A, class B>
    std::expected<Node<Out>, WorkflowBuildError> map2(Node<A> first, Node<B> second, NodeSpec spec,
                                                      Operation operation) {
        const Dependency deps[] = {{first.graph_id(), first.index(), value_type<A>().identity},
                                   {second.graph_id(), second.index(), value_type<B>().identity}};
        auto index = add_operation(deps, std::move(spec), value_type<Out>(), std::move(operation));
        if (!index) return std::unexpected(std::move(index.error()));
        return Node<Out>(graph_id_, *index);
    }

    // Publishes a node under a name. Refuses a handle of another graph, an
    // empty name and the name of an existing output (a node may be published
    // under several names, and an output may share an input's name).
    template <class T>
    std::expected<void, WorkflowBuildError> output(std::string_view name, Node<T> node) {
        return add_output(name, node.graph_id(), node.index(), value_type<T>().identity);
    }

    // The handle of node `index` when it exists and holds a T: for callers that
    // keep node indices rather than handles.
    template <class T>
    std::optional<Node<T>> node_at(std::size_t index) const {
        if (index >= nodes_.size() || nodes_[index].output_type != value_type<T>().identity) return std::nullopt;
        return Node<T>(graph_id_, index);
    }

    // Validates the graph and plans its runs; the graph is not changed, so it
    // may grow and be compiled again (engine/workflow/compile.hpp).
    std::expected<CompiledWorkflow, WorkflowError> compile() const;

private:
    struct Dependency {
        std::uint64_t graph_id;
        std::size_t index;
        TypeIdentity type;
    };

    std::expected<std::size_t, WorkflowBuildError> add_input(std::string_view name, const ValueType& type,
                                                             CostClass cost);
    std::expected<std::size_t, WorkflowBuildError> add_operation(std::span<const Dependency> dependencies,
                                                                 NodeSpec spec, const ValueType& output,
                                                                 Operation operation);
    std::expected<void, WorkflowBuildError> add_output(std::string_view name, std::uint64_t graph_id, std::size_t index,
                                                       TypeIdentity type);

    std::uint64_t graph_id_;
    std::vector<GraphNode> nodes_;
    std::vector<WorkflowOutput> outputs_;
};

}  // namespace korvalin::engine::workflow
