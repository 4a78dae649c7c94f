#pragma once
// Streamed RMSD and RMSF: one value per frame against a fixed reference, and
// one fluctuation per atom folded over every frame, each in the memory of one
// frame (or one window of frames for the RMSD) however long the trajectory.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/stream_pipeline.hpp"

namespace korvalin::traj::streaming {

// The RMSD of every frame against `reference` (one point per streamed atom),
// after the optimal rigid fit when `align`, else as the frames stand. A
// reference whose length is not the streamed atom count is AtomCountMismatch
// (streamed atoms, reference points) before any frame is read; a frame the
// routine cannot measure is RigidFitUndefined. Runs through `pipeline`,
// with `more` readers of the same selection when given (decoding on the
// workers too).
std::expected<void, TrajectoryError> rmsd_stream(SelectedReader& reader, std::span<const Vec3f> reference, bool align,
                                                 std::uint64_t memory_limit, const core::ExecutionContext& context,
                                                 const FrameSink<double>& sink,
                                                 std::span<SelectedReader* const> more = {});

// The root-mean-square fluctuation of every streamed atom about its mean
// position, without any fit, on the calling thread alone. 32 bytes per atom
// and one frame are reserved from the budget. No frame at all is the
// InvalidRecord "empty RMSF stream"; a frame of another atom count is
// AtomCountMismatch.
std::expected<std::vector<double>, TrajectoryError> rmsf_stream(SelectedReader& reader, std::uint64_t memory_limit,
                                                                const core::ExecutionContext& context);

}  // namespace korvalin::traj::streaming
