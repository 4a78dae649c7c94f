#pragma once
// The observation matrix of a Cartesian PCA: one row of 3 x atoms 64-bit
// values per frame, each frame optionally fitted onto a reference first, and
// their mean (column sums folded in frame order, times 1 / frames).

#include <optional>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "traj/ensembles/ensemble.hpp"
#include "traj/ensembles/frame_view.hpp"

namespace korvalin::traj {

struct Fitted {
    std::vector<double> observations;  // frames x F, row-major, in frame order
    std::vector<double> mean;          // F values, the column means
};

// Builds the rows in blocks of 32 frames on the context's pool (each
// in-flight block reserved from its budget). Without a reference every
// coordinate is widened; with one, each frame is superposed onto it and its
// points become R p + t rounded to 32 bits. A failed fit is
// RigidFitUndefined; the budget failing a block, MemoryLimitExceeded; a
// cancelled or failed window, or a frame count with no exact 64-bit float,
// InvalidParameter.
std::expected<Fitted, EnsembleGeometryError> fitted_observations(const FrameView& view,
                                                                 std::optional<std::span<const Vec3f>> reference,
                                                                 const core::ExecutionContext& context);

}  // namespace korvalin::traj
