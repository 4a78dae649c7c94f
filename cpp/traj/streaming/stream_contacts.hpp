#pragma once
// Streamed contact counts: the number of unique pairs of distinct streamed
// atoms within a cutoff in every frame, under the frame's periodic cell when
// it has one.

#include <cstdint>
#include <expected>
#include <span>

#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/stream_pipeline.hpp"

namespace korvalin::traj::streaming {

// Before any frame: 2^32 streamed atoms or more is IdentityOverflow; a
// cutoff that is NaN, infinite or below zero (-0.0 passes) and options that
// do not validate are the Spatial error. Per frame: a degenerate cell or a
// failed count is the Spatial error. Runs through `pipeline`, with `more`
// readers of the same selection when given (decoding on the workers too).
std::expected<void, TrajectoryError> contact_counts_stream(SelectedReader& reader, float cutoff,
                                                           const spatial::SpatialOptions& options,
                                                           std::uint64_t memory_limit,
                                                           const core::ExecutionContext& context,
                                                           const FrameSink<std::uint64_t>& sink,
                                                           std::span<SelectedReader* const> more = {});

}  // namespace korvalin::traj::streaming
