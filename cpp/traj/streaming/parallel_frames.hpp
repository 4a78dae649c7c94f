#pragma once
// Reading the selected frames of a trajectory on several readers at once:
// each worker of the context has its own reader of the same file (sharing
// the first one's frame index) and decodes runs of consecutive frames, in
// order, handing each frame to a visit that may store it where it belongs.
// Used by the whole read of a streamed format and by the streamed analyses,
// so that decoding, and not only the analysis of a frame, uses the workers.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "core/execution/context.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct ParallelVisit {
    // Where frame k of the selection keeps its positions (n_atoms entries):
    // the reader decodes straight into that storage. An empty function, or an
    // empty span, reads into the worker's own frame record.
    std::function<std::span<Vec3f>(std::uint64_t)> slot;
    // Called once for every frame read, with its index in the selection, the
    // frame record (time, cell, step: the source frame) and its positions. It
    // runs on several threads at once, never twice for one frame.
    std::function<std::expected<void, TrajectoryError>(std::uint64_t, const Timestep&, std::span<const Vec3f>)> visit;
    // When set, every read into the worker's own frame record is bounded by
    // this many bytes (the reader's bounded read).
    std::optional<std::uint64_t> memory_limit;
};

// How a parallel read ended: the number of leading frames visited (every
// frame the source held, or those before the earliest failure) and that
// failure, if any.
struct VisitEnd {
    std::uint64_t complete = 0;
    std::optional<TrajectoryError> error;
};

// Reads the selected frames [0, total) on `readers` (one or more readers of
// the same source, selection and range, none Sequential; the later ones
// should have adopted the first one's frame index), split into contiguous
// runs (four per reader, fewer when there are fewer frames) that the
// context's pool hands out in order, each to a free reader, as many at once
// as there are readers. Every frame is read by the reader of its run, which
// checks the context's cancellation token before each frame; a run past the
// earliest failure stops.
//
// Every frame before the end (`total`, or where the source ended early) is
// visited unless one fails: then every frame before the earliest failure is,
// and the failure is the read's error.
VisitEnd visit_frames(std::span<SelectedReader* const> readers, const core::ExecutionContext& context,
                      std::uint64_t total, const ParallelVisit& visit);

// The selected frames [0, total) as one dense chunk, decoded on `readers`
// straight into the chunk's arrays (visit_frames), which are allocated once
// (large position storage on huge pages where the system offers them). A
// source that ends early gives the frames before the end; storage that
// cannot be had is StorageLimit with limit 0.
std::expected<DenseChunk, TrajectoryError> read_dense_frames(std::span<SelectedReader* const> readers,
                                                             const core::ExecutionContext& context,
                                                             std::uint64_t total);

}  // namespace korvalin::traj
