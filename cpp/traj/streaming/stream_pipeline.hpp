#pragma once
// The streamed per-frame driver: reads the frames of a SelectedReader one by
// one and applies a per-frame kernel, either on the calling thread or, when
// the kernel is slow enough and the context has workers and budget, in
// windows of frames computed on the shared pool while the next window is
// read (double buffering). Values reach the sink strictly in frame order, so
// the result does not depend on the mode or the worker count.
//
// Every buffer the driver holds is reserved from the context's memory budget
// in units of `memory_limit` (the bound of one frame's storage) and returned
// before the driver returns. The cancellation token is read between frames.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "core/execution/context.hpp"
#include "core/execution/memory.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj::streaming {

// Kernels whose mean cost over the probed frames is below this never leave
// the calling thread.
inline constexpr std::uint64_t kWindowedKernelNanos = 40'000;
// Frames timed before the mode is settled.
inline constexpr std::uint64_t kProbeFrames = 4;
// The largest window, in frames.
inline constexpr std::uint64_t kMaxWindow = 64;

// The storage one selected frame needs beside the reader's own frame:
// (source atoms + selected atoms) x 12 + 384 bytes, saturating.
std::uint64_t selected_frame_bytes(std::uint64_t source_atoms, std::uint64_t selected_atoms) noexcept;

// The frame step: with a selection, the storage check against
// `memory_limit`; then the next selected frame, read with the reader's
// bounded read. True: a frame; false: the range or the source has ended.
std::expected<bool, TrajectoryError> next_frame(SelectedReader& reader, Timestep& frame, std::uint64_t memory_limit);

// `bytes` from the context's budget, or the storage error naming `bytes`
// and `limit`.
std::expected<core::MemoryReservation, TrajectoryError> reserve_storage(const core::ExecutionContext& context,
                                                                        std::uint64_t bytes, std::uint64_t limit);
// The bytes still free in the context's budget, and its whole limit.
std::uint64_t budget_available(const core::ExecutionContext& context) noexcept;
std::uint64_t budget_limit(const core::ExecutionContext& context) noexcept;

// One frame's work in the sequential loop; an error ends the stream.
using FrameVisit = std::function<std::expected<void, TrajectoryError>(const Timestep&)>;

// The sequential loop: reserves `memory_limit` (storage error naming the
// free bytes), refuses an already cancelled context, then for every frame
// runs the frame step and `visit`, counts the frame and checks the token.
// Returns the number of frames visited.
std::expected<std::uint64_t, TrajectoryError> for_each_frame(SelectedReader& reader, std::uint64_t memory_limit,
                                                             const core::ExecutionContext& context,
                                                             const FrameVisit& visit);

// A per-frame kernel: reads the frame and its captured parameters only, so
// several pool threads may run it at once on different frames.
template <class T>
using FrameKernel = std::function<std::expected<T, TrajectoryError>(const Timestep&)>;
// Receives (source ordinal, time or NaN, value) in frame order, on the
// calling thread.
template <class T>
using FrameSink = std::function<void(std::uint64_t, double, T)>;

// Runs `kernel` over every frame of `reader` and hands the values to `sink`
// in frame order. The mode (sequential, probe then sequential or windowed)
// is chosen once from the context's workers and free budget and the
// kernel's measured cost. The first failure in frame order is returned;
// frames read before a read failure or a cancellation are computed and
// delivered first. Instantiated for double and std::uint64_t.
template <class T>
std::expected<void, TrajectoryError> pipeline(SelectedReader& reader, std::uint64_t memory_limit,
                                              const core::ExecutionContext& context, const FrameKernel<T>& kernel,
                                              const FrameSink<T>& sink);

// As pipeline, with `more` readers of the same source, selection and range
// (before their first frame, each having taken `reader`'s frame index).
// When the context has two workers or more, the selection's frame count is
// known, the source can seek and the budget holds one frame per reader
// beside 24 bytes per frame, the frames are read by visit_frames on as many
// readers as workers, each run of frames decoded and its kernel applied on
// the worker that holds the run's reader; the values reach the sink in frame order
// once every run has ended, those before the earliest failure delivered
// before the failure is returned. Otherwise as pipeline on `reader` alone.
template <class T>
std::expected<void, TrajectoryError> pipeline(SelectedReader& reader, std::span<SelectedReader* const> more,
                                              std::uint64_t memory_limit, const core::ExecutionContext& context,
                                              const FrameKernel<T>& kernel, const FrameSink<T>& sink);

}  // namespace korvalin::traj::streaming
