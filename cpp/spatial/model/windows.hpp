#pragma once
// How the spatial searches report the failures of an ordered block window.

#include <utility>

#include "core/parallel/ordered.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// A refused window is MemoryBudgetExceeded, a cancelled one
// OperationCancelled, an abnormal block end WorkerPanicked, and a failed
// block its own error.
inline SpatialError from_window_error(core::BlockExecutionError<SpatialError> error) {
    using Kind = core::BlockExecutionError<SpatialError>::Kind;
    switch (error.kind) {
        case Kind::Memory: return SpatialError::memory_budget_exceeded(error.memory);
        case Kind::Cancelled: return SpatialError::cancelled();
        case Kind::WorkerPanicked: return SpatialError::worker_panicked();
        case Kind::Block: break;
    }
    return error.block ? std::move(*error.block) : SpatialError::worker_panicked();
}

}  // namespace korvalin::spatial
