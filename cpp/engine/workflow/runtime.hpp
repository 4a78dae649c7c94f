#pragma once
// The run loop of compiled workflows: sequential on the calling thread, one
// node after another in compiled order; parallelism lives inside operations,
// which receive the run's context.

#include <expected>

#include "core/execution/context.hpp"
#include "engine/workflow/compile.hpp"

namespace korvalin::engine::workflow {

// Checks the plan's peak estimate against what the context's budget has
// left, then runs every node (cancellation is read before each), binding
// input nodes to `inputs` by name and type; the first failure ends the run
// and releases every value made so far.
std::expected<WorkflowResults, WorkflowError> execute(const CompiledWorkflow& workflow, const WorkflowInputs& inputs,
                                                      const core::ExecutionContext& context);

}  // namespace korvalin::engine::workflow
