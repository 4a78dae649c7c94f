/*
 * Drives a per-frame kernel over a stream and hands its values to the sink in frame order. With
 * one reader it either loops on the calling thread or times the kernel on the first frames and
 * then picks that loop or a double buffer, where one window is computed while the next is read.
 * With several readers it lets workers decode and compute, stores the values by frame number and
 * delivers them at the end. All modes reserve memory before they read, and the kernel must
 * tolerate concurrent calls.
 */
#include "traj/streaming/stream_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "traj/streaming/parallel_frames.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj::streaming {

namespace {

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// Counts one more processed frame.
std::expected<void, TrajectoryError> count_frame(std::uint64_t& count) {
    // Tested before the increment, so the count never wraps to zero.
    if (count == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(TrajectoryError::identity_overflow());
    ++count;
    return {};
}

template <class T>
void deliver(const FrameSink<T>& sink, const Timestep& frame, T value) {
    sink(static_cast<std::uint64_t>(frame.step), frame.time.value_or(kNoTime), std::move(value));
}

// One side of the double buffer: up to W frames and why its fill stopped
// early, if it did.
struct Window {
    // Sized once and then reused, so the frames' lists keep their storage from window to window.
    // Only the first `filled` entries belong to the current fill; later ones may hold old data.
    std::vector<Timestep> frames;
    std::size_t filled = 0;
    std::optional<TrajectoryError> status;
};

// Stops in one of three ways: the window is full, the source has ended (short window, no
// `status`), or a read failed or was cancelled (`status` set). In each case the first `filled`
// frames are complete and can still be computed.
void fill(Window& window, SelectedReader& reader, std::uint64_t memory_limit, const core::ExecutionContext& context) {
    window.filled = 0;
    window.status.reset();
    while (window.filled < window.frames.size()) {
        if (context.is_cancelled()) {
            window.status = TrajectoryError::cancelled();
            return;
        }
        auto got = next_frame(reader, window.frames[window.filled], memory_limit);
        if (!got) {
            window.status = std::move(got.error());
            return;
        }
        if (!*got) return;
        ++window.filled;
    }
}

// Needs the probe's reservation to be released first, and continues the caller's `count`. The
// reader is used only on the calling thread. With a width of 8 and 20 frames left, it handles
// windows of 8, 8 and 4.
template <class T>
std::expected<void, TrajectoryError> windowed(SelectedReader& reader, std::uint64_t memory_limit,
                                              const core::ExecutionContext& context, std::uint64_t width,
                                              const FrameKernel<T>& kernel, const FrameSink<T>& sink,
                                              std::uint64_t& count) {
    // Covers both windows for the whole call: a width of 8 takes 16 times `memory_limit`.
    const std::uint64_t request = sat_mul(sat_mul(2, width), memory_limit);
    auto reservation = reserve_storage(context, request, budget_limit(context));
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    Window a, b;
    a.frames.resize(width);
    b.frames.resize(width);
    fill(a, reader, memory_limit, context);
    using Results = std::vector<std::expected<T, TrajectoryError>>;
    while (a.filled > 0) {
        std::optional<std::expected<Results, core::WorkerPanicked>> computed;
        std::exception_ptr thrown;
        // A separate thread waits on the pool so that the calling thread is free to read into `b`.
        // It only reads `a`, which must stay unchanged until the join. An exception leaving a
        // `std::thread` would end the process, so it is carried over and rethrown after the join.
        std::thread compute([&] {
            try {
                computed.emplace(context.pool()->map_window(a.filled, context.workers(),
                                                            [&](std::size_t i) { return kernel(a.frames[i]); }));
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        // Reading on makes sense only after a full window without an error. Otherwise `b` is
        // emptied, since it may still hold counts from before the last swap, and the loop ends
        // after this window.
        if (a.filled == a.frames.size() && !a.status) {
            fill(b, reader, memory_limit, context);
        } else {
            b.filled = 0;
            b.status.reset();
        }
        compute.join();
        if (thrown) std::rethrow_exception(thrown);
        if (!computed || !*computed) return std::unexpected(TrajectoryError::worker_panicked());
        Results& results = **computed;
        // Results are taken in frame order, so the earliest failure is the one returned; later
        // values of the window are dropped although they were computed.
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i]) return std::unexpected(std::move(results[i].error()));
            deliver(sink, a.frames[i], std::move(*results[i]));
            if (auto counted = count_frame(count); !counted) return counted;
        }
        // Comes after the delivery, so frames read before the failure still reach the sink.
        if (a.status) return std::unexpected(std::move(*a.status));
        std::swap(a, b);
    }
    // Reached with a status when the first read of a window failed: no frame was filled, so the
    // loop did not run for it.
    if (a.status) return std::unexpected(std::move(*a.status));
    return {};
}

}  // namespace

std::uint64_t selected_frame_bytes(std::uint64_t source_atoms, std::uint64_t selected_atoms) noexcept {
    // 1000 source and 200 selected atoms give 1200 x 12 + 384 = 14784 bytes. Saturation turns an
    // overflow into a huge need that the limit check refuses, where wrapping could let it pass.
    return sat_add(sat_mul(sat_add(source_atoms, selected_atoms), 12), 384);
}

std::expected<bool, TrajectoryError> next_frame(SelectedReader& reader, Timestep& frame, std::uint64_t memory_limit) {
    if (reader.selection()) {
        const std::uint64_t need = selected_frame_bytes(reader.source().n_atoms(), reader.selection()->size());
        // Returned before the read, so `frame` is left untouched.
        if (need > memory_limit) return std::unexpected(TrajectoryError::storage_limit(need, memory_limit));
    }
    return reader.read_selected(frame, memory_limit, true);
}

std::uint64_t budget_available(const core::ExecutionContext& context) noexcept {
    // A context without a memory budget counts as having no free bytes, which makes `room` zero in
    // the single-reader `pipeline` and keeps it sequential.
    return context.memory() ? context.memory()->available() : 0;
}

std::uint64_t budget_limit(const core::ExecutionContext& context) noexcept {
    return context.memory() ? context.memory()->budget() : 0;
}

std::expected<core::MemoryReservation, TrajectoryError> reserve_storage(const core::ExecutionContext& context,
                                                                        std::uint64_t bytes, std::uint64_t limit) {
    // `try_reserve` alone decides; `limit` only goes into the error.
    auto reserved = context.try_reserve(bytes);
    if (!reserved) return std::unexpected(TrajectoryError::storage_limit(bytes, limit));
    return std::move(*reserved);
}

std::expected<std::uint64_t, TrajectoryError> for_each_frame(SelectedReader& reader, std::uint64_t memory_limit,
                                                             const core::ExecutionContext& context,
                                                             const FrameVisit& visit) {
    auto reservation = reserve_storage(context, memory_limit, budget_available(context));
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    if (context.is_cancelled()) return std::unexpected(TrajectoryError::cancelled());
    // One frame is refilled on each pass, so a visitor must not keep references into it.
    Timestep frame;
    std::uint64_t count = 0;
    while (true) {
        auto got = next_frame(reader, frame, memory_limit);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return count;
        if (auto visited = visit(frame); !visited) return std::unexpected(std::move(visited.error()));
        if (auto counted = count_frame(count); !counted) return std::unexpected(std::move(counted.error()));
        // Checked after the visit, so the current frame is already delivered and counted. A
        // cancellation during the last frame is still reported as cancelled.
        if (context.is_cancelled()) return std::unexpected(TrajectoryError::cancelled());
    }
}

template <class T>
std::expected<void, TrajectoryError> pipeline(SelectedReader& reader, std::uint64_t memory_limit,
                                              const core::ExecutionContext& context, const FrameKernel<T>& kernel,
                                              const FrameSink<T>& sink) {
    // Joins kernel and sink for the sequential loop: each value is delivered before the next frame
    // is read.
    const FrameVisit apply = [&](const Timestep& frame) -> std::expected<void, TrajectoryError> {
        auto value = kernel(frame);
        if (!value) return std::unexpected(std::move(value.error()));
        deliver(sink, frame, std::move(*value));
        return {};
    };
    const std::uint64_t workers = context.workers();
    const std::uint64_t lanes = sat_mul(4, workers);
    // Halved because two windows are held at once; the `max` avoids a division by zero. With 100
    // units of `memory_limit` free, `room` is 50, and 8 workers give 32 lanes, so the width is 32
    // and 64 units get reserved.
    const std::uint64_t room = budget_available(context) / std::max<std::uint64_t>(memory_limit, 1) / 2;
    if (std::min(lanes, room) < 2 || workers <= 1) {
        auto done = for_each_frame(reader, memory_limit, context, apply);
        if (!done) return std::unexpected(std::move(done.error()));
        return {};
    }
    const std::uint64_t width = std::min({lanes, room, kMaxWindow});

    // The probe: up to four frames, the kernel timed without the read.
    std::uint64_t count = 0;
    std::uint64_t nanos = 0;
    {
        // Scoped to this block so that it is returned before the next stage reserves: with 10
        // units free the width can be 5, whose two windows need all 10.
        auto reservation = reserve_storage(context, memory_limit, budget_limit(context));
        if (!reservation) return std::unexpected(std::move(reservation.error()));
        Timestep frame;
        for (std::uint64_t probed = 0; probed < kProbeFrames; ++probed) {
            if (context.is_cancelled()) return std::unexpected(TrajectoryError::cancelled());
            auto got = next_frame(reader, frame, memory_limit);
            if (!got) return std::unexpected(std::move(got.error()));
            // A stream shorter than the probe is complete here, its values already delivered.
            if (!*got) return {};
            const auto began = std::chrono::steady_clock::now();
            auto value = kernel(frame);
            const auto took = std::chrono::steady_clock::now() - began;
            nanos = sat_add(
                nanos, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
            if (!value) return std::unexpected(std::move(value.error()));
            // Probed frames are delivered like all others, and the later stages go on from the
            // reader's current position.
            deliver(sink, frame, std::move(*value));
            if (auto counted = count_frame(count); !counted) return counted;
        }
    }
    // A total of 159999 ns gives a mean of 39999 and stays sequential; 160000 ns gives 40000 and
    // goes to windows.
    if (nanos / kProbeFrames < kWindowedKernelNanos) {
        auto done = for_each_frame(reader, memory_limit, context, apply);
        if (!done) return std::unexpected(std::move(done.error()));
        // `for_each_frame` counts from zero, so the probed frames are added here to apply the
        // overflow rule to the whole stream.
        if (sat_add(count, *done) == kSaturated) return std::unexpected(TrajectoryError::identity_overflow());
        return {};
    }
    return windowed(reader, memory_limit, context, width, kernel, sink, count);
}

template <class T>
std::expected<void, TrajectoryError> pipeline(SelectedReader& reader, std::span<SelectedReader* const> more,
                                              std::uint64_t memory_limit, const core::ExecutionContext& context,
                                              const FrameKernel<T>& kernel, const FrameSink<T>& sink) {
    const std::optional<std::uint64_t> total = reader.selected_frames();
    // 8 workers, 3 extra readers and 100 frames give min(8, 4, 100) = 4 runs. An unknown frame
    // count gives 0, which selects the single-reader path below.
    const std::uint64_t runs =
        total ? std::min({static_cast<std::uint64_t>(context.workers()), sat_add(more.size(), 1), *total}) : 0;
    if (runs < 2 || reader.source().random_access() == RandomAccess::Sequential) {
        return pipeline<T>(reader, memory_limit, context, kernel, sink);
    }
    // The same check as in `next_frame`, made once before any worker starts.
    if (reader.selection()) {
        const std::uint64_t need = selected_frame_bytes(reader.source().n_atoms(), reader.selection()->size());
        if (need > memory_limit) return std::unexpected(TrajectoryError::storage_limit(need, memory_limit));
    }
    // The 24 bytes per frame are the value, step and time slots below, 8 bytes each. A refusal is
    // no error here, since the single-reader path may need less.
    auto reservation = context.try_reserve(sat_add(sat_mul(runs, memory_limit), sat_mul(*total, 24)));
    if (!reservation) return pipeline<T>(reader, memory_limit, context, kernel, sink);
    if (context.is_cancelled()) return std::unexpected(TrajectoryError::cancelled());

    std::vector<SelectedReader*> readers{&reader};
    // `runs` is at most `more.size() + 1`, so this range stays inside `more`.
    readers.insert(readers.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(runs - 1));
    // Sized up front so that workers can write without a lock: each frame has its own index `k`,
    // and no vector grows while they run.
    std::vector<T> values(static_cast<std::size_t>(*total));
    std::vector<std::int64_t> steps(static_cast<std::size_t>(*total));
    std::vector<double> times(static_cast<std::size_t>(*total));
    ParallelVisit visit;
    visit.memory_limit = memory_limit;
    visit.visit = [&](std::uint64_t k, const Timestep& frame,
                      std::span<const Vec3f>) -> std::expected<void, TrajectoryError> {
        auto value = kernel(frame);
        if (!value) return std::unexpected(std::move(value.error()));
        values[k] = std::move(*value);
        steps[k] = frame.step;
        times[k] = frame.time.value_or(kNoTime);
        return {};
    };
    VisitEnd end = visit_frames(readers, context, *total, visit);
    // Only the first `complete` slots are delivered; those behind them may be unset or lie past a
    // failure.
    for (std::uint64_t k = 0; k < end.complete; ++k) {
        sink(static_cast<std::uint64_t>(steps[k]), times[k], std::move(values[k]));
    }
    if (end.error) return std::unexpected(std::move(*end.error));
    return {};
}

// The template bodies exist only in this source file, so a kernel with another value type needs
// its own instantiations here or it will not link.
template std::expected<void, TrajectoryError> pipeline<double>(SelectedReader&, std::uint64_t,
                                                               const core::ExecutionContext&,
                                                               const FrameKernel<double>&, const FrameSink<double>&);
template std::expected<void, TrajectoryError> pipeline<std::uint64_t>(SelectedReader&, std::uint64_t,
                                                                      const core::ExecutionContext&,
                                                                      const FrameKernel<std::uint64_t>&,
                                                                      const FrameSink<std::uint64_t>&);
template std::expected<void, TrajectoryError> pipeline<double>(SelectedReader&, std::span<SelectedReader* const>,
                                                               std::uint64_t, const core::ExecutionContext&,
                                                               const FrameKernel<double>&, const FrameSink<double>&);
template std::expected<void, TrajectoryError> pipeline<std::uint64_t>(SelectedReader&, std::span<SelectedReader* const>,
                                                                      std::uint64_t, const core::ExecutionContext&,
                                                                      const FrameKernel<std::uint64_t>&,
                                                                      const FrameSink<std::uint64_t>&);

}  // namespace korvalin::traj::streaming
