#pragma once
// The pieces of a Cartesian PCA between the observation matrix and the
// result: a read-only view of the observations that centres blocks on
// demand, and the mapping of a block-loop failure to the ensemble error. The
// dense linear algebra itself stays in pca_linalg.cpp.

#include <cstddef>
#include <span>
#include <vector>

#include "core/parallel/ordered.hpp"
#include "traj/ensembles/ensemble.hpp"

namespace korvalin::traj {

// The observations (rows x columns, row-major) and their column means,
// borrowed; shared read-only by every worker. The centred matrix is never
// stored whole.
struct Observations {
    std::span<const double> values;
    std::span<const double> mean;
    std::size_t rows = 0;
    std::size_t columns = 0;

    // Rows [row_begin, row_end) x columns [column_begin, column_end), each value
    // minus its column mean, row-major.
    std::vector<double> centred(std::size_t row_begin, std::size_t row_end, std::size_t column_begin,
                                std::size_t column_end) const;
};

// Budget exhaustion: MemoryLimitExceeded; the block's own error unchanged;
// a cancelled window: Cancelled; a panicked one: WorkerFailed.
EnsembleGeometryError window_failure(const core::BlockExecutionError<EnsembleGeometryError>& error) noexcept;

}  // namespace korvalin::traj
