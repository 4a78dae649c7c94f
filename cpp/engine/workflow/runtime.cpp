/*
 * Runs a compiled plan over a table of value slots. After the memory check, each node fills its
 * slot from the caller's inputs or from its operation, and dependencies name the slots it reads,
 * so the plan must list a node after those it depends on. Use counts decide when a slot is
 * emptied, and the slots that outputs name are gathered into the results at the end.
 */
#include "engine/workflow/runtime.hpp"

#include <algorithm>
#include <vector>

namespace korvalin::engine::workflow {

std::expected<WorkflowResults, WorkflowError> execute(const CompiledWorkflow& workflow, const WorkflowInputs& inputs,
                                                      const core::ExecutionContext& context) {
    // Admission against the limit less what is already reserved; the message
    // names the limit itself.
    const std::uint64_t limit = context.memory_budget().bytes();
    const std::uint64_t used = context.memory()->used();
    // Guards the unsigned subtraction, which would wrap to a huge allowance. With a limit of 100,
    // 130 in use leaves 0, while 30 in use leaves 70: an estimate of 70 is admitted and 71
    // refused.
    const std::uint64_t available = used > limit ? 0 : limit - used;
    const std::uint64_t estimate = workflow.explanation().estimated_peak_bytes;
    if (estimate > available) return std::unexpected(WorkflowError::memory_estimate(estimate, limit));

    std::size_t table_size = 0;
    // Sized by the highest slot rather than the node count: slots 0 and 2 need a table of three.
    for (const CompiledNode& node : workflow.nodes()) table_size = std::max(table_size, node.slot + 1);
    std::vector<Value> values(table_size);
    // A copy, since the counts are lowered during the run and the const plan must keep its own for
    // the next one.
    std::vector<std::size_t> remaining = workflow.use_counts();
    std::vector<Value> arguments;

    for (const CompiledNode& node : workflow.nodes()) {
        if (context.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
        if (node.input_name) {
            auto found = inputs.find(*node.input_name);
            if (found == inputs.end()) return std::unexpected(WorkflowError::missing_input(*node.input_name));
            if (found->second.type() != node.output_type) {
                return std::unexpected(WorkflowError::input_type(*node.input_name, node.output_type_name));
            }
            // Shares the caller's payload, so emptying this slot later does not free an input the
            // caller still holds.
            values[node.slot] = found->second;
        } else {
            arguments.clear();
            for (std::size_t d : node.dependencies) {
                if (!values[d].has_value()) return std::unexpected(WorkflowError::type_mismatch("()"));
                arguments.push_back(values[d]);
            }
            if (!node.operation) return std::unexpected(WorkflowError::type_mismatch(node.output_type_name));
            auto produced = (*node.operation)(arguments, context);
            // The arguments hold their own references; left in place, they would keep a payload
            // alive after its slot is emptied below.
            arguments.clear();
            if (!produced) {
                // Other kinds gain the node's name here: a mismatch in the centroid node becomes a
                // failure of "geometry.centroid" with the mismatch text as its detail.
                if (produced.error().kind == WorkflowError::Kind::Operation)
                    return std::unexpected(std::move(produced.error()));
                return std::unexpected(WorkflowError::operation(node.operation_name, produced.error().message()));
            }
            values[node.slot] = std::move(*produced);
        }
        // The use counts include the outputs, which are never counted down here:
        // a value an output names is never released.
        for (std::size_t d : node.dependencies) {
            // A dependency listed twice is visited twice; this test keeps the unsigned count from
            // wrapping below zero.
            if (remaining[d] == 0) continue;
            if (--remaining[d] == 0) values[d] = Value();
        }
    }

    WorkflowResults results;
    results.graph_id = workflow.graph_id();
    for (const CompiledOutput& output : workflow.outputs()) {
        if (output.slot >= values.size() || !values[output.slot].has_value()) {
            return std::unexpected(WorkflowError::result_unavailable(output.name));
        }
        // Outputs naming one slot share its payload, and for a repeated name the later output
        // wins.
        results.values.insert_or_assign(output.name, values[output.slot]);
    }
    return results;
}

}  // namespace korvalin::engine::workflow
