#pragma once
// The per-frame analysis driver: runs one FrameAnalysis over every frame of
// an in-memory Trajectory and returns what the analysis's merge makes of the
// records, which come in frame order.
//
// Frames run in windows of 64 consecutive frames; windows run on the
// context's share of the shared pool (several at a time when the context has
// workers and the caller is not itself a pool worker), each with one working
// Timestep reused for its frames. Every window runs to its end or to its
// first error, whatever the others do; the error of the lowest failed window
// decides the run, so the outcome never depends on the worker count. A
// window that throws makes the run fail with WorkerPanicked.
//
//   struct Lengths {
//     using Record = float;
//     using Error = MyError;  // constructible from a TrajectoryError
//     std::expected<std::optional<float>, MyError> analyse_frame(
//         std::uint64_t frame, const Timestep& step, const core::ExecutionContext& context) const;
//     std::vector<std::pair<std::uint64_t, float>> merge(FrameRecordList<float> records) const;
//   };
//   auto result = run_analysis(trajectory, Lengths{}, context);

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/timestep.hpp"
#include "traj/trajectory/trajectory.hpp"

namespace korvalin::traj {

// Frames per window of a run.
inline constexpr std::size_t kFramesPerWindow = 64;

// (frame index, record) pairs in ascending frame order.
template <class Record>
using FrameRecordList = std::vector<std::pair<std::uint64_t, Record>>;

// A per-frame analysis. One object serves every window of a run at once,
// from several threads, and is only read meanwhile.
//   Record: what one analysed frame yields.
//   Error: the analysis's error, constructible from a TrajectoryError.
//   analyse_frame(frame index, frame, context): an error, one record, or
//     none (the frame yields no record).
//   merge(every (frame index, record) pair of the run, in frame order): the
//     run's result.
template <class A>
concept FrameAnalysis =
    std::move_constructible<typename A::Record> && std::constructible_from<typename A::Error, TrajectoryError> &&
    std::move_constructible<typename A::Error> &&
    requires(const A& analysis, std::uint64_t frame, const Timestep& timestep, const core::ExecutionContext& context,
             FrameRecordList<typename A::Record> records) {
        {
            analysis.analyse_frame(frame, timestep, context)
        } -> std::same_as<std::expected<std::optional<typename A::Record>, typename A::Error>>;
        analysis.merge(std::move(records));
    };

// What run_analysis returns on success: the result of the analysis's merge.
template <FrameAnalysis A>
using AnalysisOutput = decltype(std::declval<const A&>().merge(std::declval<FrameRecordList<typename A::Record>>()));

namespace driver_detail {

// How the windows of a run go to the pool: batches of twice the usable
// workers (at most the windows), each batch shared by up to that many jobs.
struct WindowPlan {
    std::shared_ptr<core::SharedPool> pool;
    std::size_t batch = 1;
    std::size_t parallelism = 1;
};

WindowPlan plan_windows(const core::ExecutionContext& context, std::size_t windows);

}  // namespace driver_detail

// The window function: analyses frames [start, end) in order with one
// working frame (step = frame index, the frame's positions, nothing else).
// A frame outside the stored positions ends the window with OmittedFrame, an
// analysis error ends it with that error; either way the window's records
// are dropped and its later frames are not analysed.
template <FrameAnalysis A>
std::expected<FrameRecordList<typename A::Record>, typename A::Error> analyse_window(
    const Trajectory& trajectory, const A& analysis, const core::ExecutionContext& context, std::uint64_t start,
    std::uint64_t end) {
    using Error = typename A::Error;
    FrameRecordList<typename A::Record> records;
    Timestep frame;
    for (std::uint64_t f = start; f < end; ++f) {
        const auto stored = stored_frame(trajectory, f);
        if (!stored) return std::unexpected(Error(TrajectoryError::omitted_frame(f)));
        frame.step = static_cast<std::int64_t>(f);
        frame.positions.assign(stored->begin(), stored->end());
        auto outcome = analysis.analyse_frame(f, std::as_const(frame), context);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (*outcome) records.emplace_back(f, std::move(**outcome));
    }
    return records;
}

// Runs `analysis` over every frame of `trajectory` on the context's pool and
// workers; the context is handed unchanged to every analyse_frame call. No
// frames: merge receives an empty list and analyse_frame is never called.
template <FrameAnalysis A>
std::expected<AnalysisOutput<A>, typename A::Error> run_analysis(const Trajectory& trajectory, const A& analysis,
                                                                 const core::ExecutionContext& context) {
    using Error = typename A::Error;
    using Records = FrameRecordList<typename A::Record>;
    using WindowResult = std::expected<Records, Error>;

    const std::uint64_t n = trajectory.n_frames;
    const std::size_t windows = static_cast<std::size_t>(n / kFramesPerWindow + (n % kFramesPerWindow != 0 ? 1 : 0));
    Records records;
    std::optional<Error> first_failure;
    bool panicked = false;

    if (windows > 0) {
        const driver_detail::WindowPlan plan = driver_detail::plan_windows(context, windows);
        for (std::size_t first = 0; first < windows; first += plan.batch) {
            const std::size_t count = std::min(plan.batch, windows - first);
            // An empty outcome: the window threw.
            auto batch =
                plan.pool->map_window(count, plan.parallelism, [&](std::size_t k) -> std::optional<WindowResult> {
                    const std::uint64_t start = static_cast<std::uint64_t>(first + k) * kFramesPerWindow;
                    const std::uint64_t end = std::min<std::uint64_t>(start + kFramesPerWindow, n);
                    try {
                        return analyse_window(trajectory, analysis, context, start, end);
                    } catch (...) {
                        return std::nullopt;
                    }
                });
            if (!batch || batch->size() != count) {
                panicked = true;
                continue;
            }
            // Once a window has failed, the records of every later window are
            // dropped as they arrive; the windows themselves still ran.
            for (std::optional<WindowResult>& outcome : *batch) {
                if (!outcome) {
                    panicked = true;
                } else if (first_failure) {
                    continue;
                } else if (!*outcome) {
                    first_failure.emplace(std::move(outcome->error()));
                    Records().swap(records);
                } else if (records.empty()) {
                    records = std::move(**outcome);
                } else {
                    records.insert(records.end(), std::make_move_iterator((*outcome)->begin()),
                                   std::make_move_iterator((*outcome)->end()));
                }
            }
        }
    }

    if (panicked) return std::unexpected(Error(TrajectoryError::worker_panicked()));
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return analysis.merge(std::move(records));
}

}  // namespace korvalin::traj
