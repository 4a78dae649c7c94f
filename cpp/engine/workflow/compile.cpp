/*
 * Turns a workflow graph into an execution plan and hands that plan to the runtime. Compilation
 * validates the dependencies, orders the nodes, maps duplicates to one representative, marks what
 * the outputs reach, and then emits the surviving nodes with use counts and a peak estimate. The
 * steps build on each other: ordering indexes by dependency and needs the validation, merging
 * needs the order, and all later steps go through the representatives. Slots remain graph indices
 * throughout, so the use counts have one entry per graph node, including nodes that are dropped.
 */
#include "engine/workflow/compile.hpp"

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <tuple>

#include "engine/workflow/runtime.hpp"

namespace korvalin::engine::workflow {

namespace {

// The nodes in the smallest topological order by index (Kahn's method, the
// ready node of lowest index first); nullopt for a cycle.
std::optional<std::vector<std::size_t>> topological_order(std::span<const GraphNode> nodes) {
    const std::size_t n = nodes.size();
    std::vector<std::size_t> in_degree(n);
    std::vector<std::vector<std::size_t>> dependents(n);
    for (std::size_t i = 0; i < n; ++i) {
        in_degree[i] = nodes[i].dependencies.size();
        // A node that lists the same dependency twice appears twice here and has an in-degree of
        // 2, so the two counts still cancel out.
        for (std::size_t d : nodes[i].dependencies) dependents[d].push_back(i);
    }
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < n; ++i) {
        if (in_degree[i] == 0) ready.push(i);
    }
    std::vector<std::size_t> order;
    order.reserve(n);
    while (!ready.empty()) {
        const std::size_t next = ready.top();
        ready.pop();
        order.push_back(next);
        for (std::size_t dependent : dependents[next]) {
            if (--in_degree[dependent] == 0) ready.push(dependent);
        }
    }
    // Nodes on a cycle, and those that depend on one, never reach an in-degree of 0 and are
    // missing from the order.
    if (order.size() < n) return std::nullopt;
    return order;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    // Compares `b` with the room left above `a`, because the sum itself would wrap. With `a` 5
    // below the maximum, b = 6 gives the maximum.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<CompiledWorkflow, WorkflowError> Workflow::compile() const {
    const std::span<const GraphNode> nodes = nodes_;
    const std::size_t n = nodes.size();
    if (outputs_.empty()) return std::unexpected(WorkflowError::no_outputs());

    for (std::size_t i = 0; i < n; ++i) {
        const GraphNode& node = nodes[i];
        if (node.dependencies.size() != node.dependency_types.size()) {
            return std::unexpected(WorkflowError::dependency_type(i));
        }
        for (std::size_t k = 0; k < node.dependencies.size(); ++k) {
            const std::size_t d = node.dependencies[k];
            // Must precede the `nodes[d]` read below and the ordering, which indexes its own
            // tables by dependency without a test.
            if (d >= n) return std::unexpected(WorkflowError::missing_dependency(i, d));
            if (nodes[d].output_type != node.dependency_types[k])
                return std::unexpected(WorkflowError::dependency_type(i));
        }
    }

    const auto order = topological_order(nodes);
    if (!order) return std::unexpected(WorkflowError::cycle());

    // Merge identical keyed computations: same key, same representatives of
    // the dependencies in order, same output type.
    std::vector<std::size_t> representative(n);
    for (std::size_t i = 0; i < n; ++i) representative[i] = i;
    std::map<std::tuple<std::string_view, std::vector<std::size_t>, TypeIdentity>, std::size_t> seen;
    // Topological order makes each dependency's representative final before it enters a key, so
    // merging cascades. If nodes 1 and 2 share a key over node 0, 2 maps to 1; if nodes 3 and 4
    // share another key over 1 and 2, both look up [1], and 4 maps to 3.
    for (std::size_t i : *order) {
        const GraphNode& node = nodes[i];
        if (!node.dedup_key) continue;
        std::vector<std::size_t> deps;
        deps.reserve(node.dependencies.size());
        for (std::size_t d : node.dependencies) deps.push_back(representative[d]);
        auto [it, inserted] = seen.try_emplace({*node.dedup_key, std::move(deps), node.output_type}, i);
        if (!inserted) representative[i] = it->second;
    }

    CompiledWorkflow compiled;
    compiled.graph_id_ = graph_id_;
    for (const WorkflowOutput& output : outputs_) {
        compiled.outputs_.push_back({output.name, representative[output.node], output.type});
    }

    // Live nodes: everything the outputs reach through representatives.
    std::vector<bool> live(n, false);
    std::deque<std::size_t> queue;
    for (const CompiledOutput& output : compiled.outputs_) queue.push_back(output.slot);
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        if (live[i]) continue;
        live[i] = true;
        for (std::size_t d : nodes[i].dependencies) queue.push_back(representative[d]);
    }

    compiled.use_counts_.assign(n, 0);
    Explanation& explanation = compiled.explanation_;
    for (std::size_t i : *order) {
        // A representative comes earlier in the order than its duplicates, so it also precedes
        // whatever consumed them, and skipping the duplicates keeps the plan executable.
        if (!live[i] || representative[i] != i) continue;
        const GraphNode& node = nodes[i];
        CompiledNode physical;
        physical.dependencies.reserve(node.dependencies.size());
        for (std::size_t d : node.dependencies) {
            physical.dependencies.push_back(representative[d]);
            // Counted per dependency entry, not per consumer: a node that uses one value twice
            // adds 2, matching the entry-by-entry decrements in the estimate below.
            ++compiled.use_counts_[representative[d]];
        }
        physical.operation_name = node.operation_name;
        physical.output_type_name = node.output_type_name;
        physical.slot = i;
        physical.input_name = node.input_name;
        physical.output_type = node.output_type;
        physical.operation = node.operation;
        explanation.nodes.push_back({physical.dependencies, node.operation_name, compiled.nodes_.size(), i,
                                     node.estimated_output_bytes, node.cost});
        if (node.spatial_consumer) ++explanation.spatial_consumers;
        compiled.nodes_.push_back(std::move(physical));
    }
    for (const CompiledOutput& output : compiled.outputs_) ++compiled.use_counts_[output.slot];

    // The peak estimate: a simulated run that adds each value when it is made
    // and removes it after its last consumer. An output counts as a consumer
    // that never finishes, so what an output keeps is never removed.
    std::vector<std::size_t> remaining = compiled.use_counts_;
    std::uint64_t running = 0;
    std::uint64_t peak = 0;
    for (const CompiledNode& node : compiled.nodes_) {
        // A new value is added before its inputs are removed, since both exist while the node
        // runs. For a chain of 10, 20 and 5 bytes with the last as output, the total goes 10, 30,
        // 20, 25, 5 and the peak is 30.
        running = saturating_add(running, nodes[node.slot].estimated_output_bytes);
        peak = std::max(peak, running);
        for (std::size_t d : node.dependencies) {
            if (remaining[d] == 0) continue;
            if (--remaining[d] == 0) {
                const std::uint64_t bytes = nodes[d].estimated_output_bytes;
                // Clamped at 0, because a saturated total no longer equals the sum of its parts.
                running = bytes > running ? 0 : running - bytes;
            }
        }
    }

    std::size_t merged = 0;
    for (std::size_t i = 0; i < n; ++i) merged += representative[i] != i ? 1 : 0;
    explanation.logical_node_count = n;
    explanation.physical_node_count = compiled.nodes_.size();
    explanation.common_subexpressions_eliminated = merged;
    // A duplicate counts as merged even if no output reaches it, so dead nodes are the rest: 6
    // nodes with 3 executed and 2 merged leave 1.
    explanation.dead_nodes_eliminated = n >= compiled.nodes_.size() + merged ? n - compiled.nodes_.size() - merged : 0;
    explanation.estimated_peak_bytes = peak;
    return compiled;
}

std::expected<WorkflowResults, WorkflowError> CompiledWorkflow::run(const WorkflowInputs& inputs,
                                                                    const core::ExecutionContext& context) const {
    return execute(*this, inputs, context);
}

}  // namespace korvalin::engine::workflow
