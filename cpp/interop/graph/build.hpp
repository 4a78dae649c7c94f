#pragma once
// Builds the molecular graph of one structure: nodes, edges in ascending
// (source, target) order, the node and edge feature matrices and the COO edge
// index. Runs on the calling thread; only the neighbour searches use the
// shared pool, under `context` (its workers, budget and cancellation).

#include <expected>

#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "interop/graph/model.hpp"

namespace korvalin::interop::graph {

std::expected<Graph, GraphError> graph(const core::Structure& structure, const GraphOptions& options,
                                       const core::ExecutionContext& context);

}  // namespace korvalin::interop::graph
