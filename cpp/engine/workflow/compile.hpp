#pragma once
// A compiled workflow: the nodes that outputs need, identical computations
// merged, in a fixed execution order, with the use counts that let a run free
// each value after its last consumer and a peak-memory estimate that a run
// checks against its context before doing any work. Immutable; any number of
// runs, also concurrent ones, may share it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/execution/context.hpp"
#include "engine/workflow/graph.hpp"
#include "engine/workflow/value.hpp"
#include "engine/workflow/workflow_error.hpp"

namespace korvalin::engine::workflow {

struct CompiledNode {
    std::vector<std::size_t> dependencies;  // slots of surviving nodes
    std::string operation_name;
    std::string output_type_name;
    std::size_t slot = 0;  // the node's index in the graph
    std::optional<std::string> input_name;
    TypeIdentity output_type;
    std::shared_ptr<const Operation> operation;
};

struct CompiledOutput {
    std::string name;
    std::size_t slot = 0;
    TypeIdentity type;
};

// One executed node as explanations show it.
struct PhysicalNode {
    std::vector<std::size_t> dependencies;
    std::string operation_name;
    std::size_t ordinal = 0;  // position in execution order, from 0
    std::size_t slot = 0;
    std::uint64_t estimated_output_bytes = 0;
    CostClass cost = CostClass::Borrow;
};

struct Explanation {
    std::size_t logical_node_count = 0;
    std::size_t physical_node_count = 0;
    std::size_t common_subexpressions_eliminated = 0;
    std::size_t dead_nodes_eliminated = 0;
    std::uint64_t estimated_peak_bytes = 0;
    std::size_t spatial_consumers = 0;
    std::vector<PhysicalNode> nodes;
};

// Named run inputs, in byte-wise order of their names.
using WorkflowInputs = std::map<std::string, Value, std::less<>>;

struct WorkflowResults {
    std::uint64_t graph_id = 0;
    std::map<std::string, Value, std::less<>> values;

    // The output `name` as a T: ResultUnavailable when absent, ResultType when
    // it holds another type.
    template <class T>
    std::expected<std::shared_ptr<const T>, WorkflowError> get(std::string_view name) const {
        auto found = values.find(name);
        if (found == values.end()) return std::unexpected(WorkflowError::result_unavailable(name));
        auto value = found->second.template shared<T>();
        if (!value) return std::unexpected(WorkflowError::result_type(name));
        return value;
    }
};

class CompiledWorkflow {
public:
    std::uint64_t graph_id() const noexcept { return graph_id_; }
    const std::vector<CompiledNode>& nodes() const noexcept { return nodes_; }
    const std::vector<CompiledOutput>& outputs() const noexcept { return outputs_; }
    // One per graph node index: the consumers of that slot (dependency entries
    // of compiled nodes plus outputs naming it).
    const std::vector<std::size_t>& use_counts() const noexcept { return use_counts_; }
    const Explanation& explanation() const noexcept { return explanation_; }

    // Runs the plan once (engine/workflow/runtime.hpp): memory admission, then
    // each node in order, values freed after their last use.
    std::expected<WorkflowResults, WorkflowError> run(const WorkflowInputs& inputs,
                                                      const core::ExecutionContext& context) const;

private:
    friend class Workflow;

    std::uint64_t graph_id_ = 0;
    std::vector<CompiledNode> nodes_;
    std::vector<CompiledOutput> outputs_;
    std::vector<std::size_t> use_counts_;
    Explanation explanation_;
};

}  // namespace korvalin::engine::workflow
