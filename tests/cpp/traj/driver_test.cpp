#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "traj/analysis/driver.hpp"

namespace korvalin::traj {
namespace {

// The stand-in analyses' error: a driver error, or the analysis's own
// failure at one frame.
struct StandInError {
    std::optional<TrajectoryError> trajectory;
    std::uint64_t failed_frame = 0;

    StandInError(TrajectoryError error) : trajectory(std::move(error)) {}  // NOLINT: implicit on purpose
    static StandInError at(std::uint64_t frame) {
        StandInError e(TrajectoryError{});
        // There is no default constructor, so a blank driver error is put in and taken out again.
        // Left in place, it would make message() report it instead of the frame.
        e.trajectory.reset();
        e.failed_frame = frame;
        return e;
    }
    std::string message() const {
        return trajectory ? trajectory->message() : "frame " + std::to_string(failed_frame) + " failed";
    }
};

// What one frame looked like to the analysis.
struct Seen {
    std::int64_t step = 0;
    std::vector<Vec3f> positions;
    bool bare = false;  // no time, dt, cell, velocities, forces or scalars

    // Compares positions exactly, float by float; comparing whole record lists of two runs relies
    // on it.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Shared by every window of a run: which frames were analysed, and what
// merge was given.
struct Tracker {
    // Atomics can be neither copied nor moved, so the counters are sized once here and the vector
    // cannot grow later.
    explicit Tracker(std::size_t frames) : analysed(frames) {}
    std::vector<std::atomic<int>> analysed;
    int merges = 0;
    // Size of the list given to the latest merge. It is 0 both before any merge and after an empty
    // one, so the zero-frame test checks merges as well.
    std::size_t merged = 0;
    // Frame `hold.first` waits (on a pool worker only) until frame
    // `hold.second` has been analysed.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> hold;
    std::mutex mutex;
    std::condition_variable done;

    // Tells whether a frame was analysed, not how often: a count of 2 still gives one entry.
    std::set<std::uint64_t> frames_analysed() const {
        std::set<std::uint64_t> out;
        for (std::size_t f = 0; f < analysed.size(); ++f) {
            if (analysed[f].load() > 0) out.insert(f);
        }
        return out;
    }
};

struct Probe {
    using Record = Seen;
    using Error = StandInError;

    std::shared_ptr<Tracker> tracker;
    std::set<std::uint64_t> fail;    // frames whose analysis fails
    std::set<std::uint64_t> silent;  // frames that yield no record
    std::optional<std::uint64_t> throw_at;
    bool all_silent = false;

    std::expected<std::optional<Seen>, StandInError> analyse_frame(std::uint64_t f, const Timestep& frame,
                                                                   const core::ExecutionContext&) const {
        // A thread that takes the windows in order would wait here for a frame it has yet to reach
        // itself, so only pool workers wait.
        if (tracker->hold && tracker->hold->first == f && core::SharedPool::on_worker_thread()) {
            std::unique_lock lock(tracker->mutex);
            // The predicate is tested before sleeping, so a frame already analysed causes no wait.
            // After 20 seconds the analysis goes on regardless, which keeps a test from hanging.
            tracker->done.wait_for(lock, std::chrono::seconds(20),
                                   [&] { return tracker->analysed[tracker->hold->second].load() > 0; });
        }
        {
            // The counter is atomic, yet it is raised under the mutex: otherwise it could change
            // between the waiter's test and its sleep, and the notification would be lost.
            std::lock_guard lock(tracker->mutex);
            // Counted before any outcome is chosen, so frames that throw, fail or stay silent also
            // appear in frames_analysed().
            tracker->analysed[f].fetch_add(1);
        }
        tracker->done.notify_all();
        // An empty throw_at is unequal to every frame number, so by default nothing throws.
        if (throw_at == f) throw std::runtime_error("stand-in failure");
        if (fail.contains(f)) return std::unexpected(StandInError::at(f));
        // A silent frame is a success with an empty optional. Failures are checked first, so an
        // all_silent probe still fails at the frames in fail.
        if (all_silent || silent.contains(f)) return std::optional<Seen>();
        const bool bare =
            !frame.time && !frame.dt && !frame.cell && !frame.velocities && !frame.forces && frame.scalars.empty();
        return Seen{frame.step, frame.positions, bare};
    }

    // Hands the records back untouched, so tests see them in the order the driver gave them.
    FrameRecordList<Seen> merge(FrameRecordList<Seen> records) const {
        ++tracker->merges;
        tracker->merged = records.size();
        return records;
    }
};

// Stores positions frame after frame, with the frame number as x and the atom number as y: atom 1
// of frame 64 is (64, 1, 0.5). A position thus tells where it came from.
Trajectory numbered(std::size_t frames, std::size_t atoms) {
    Trajectory t;
    t.n_frames = frames;
    t.n_atoms = atoms;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t a = 0; a < atoms; ++a) {
            t.positions.push_back({static_cast<float>(f), static_cast<float>(a), 0.5f});
        }
    }
    return t;
}

// The tracker gets one counter per declared frame, so a test that changes n_frames must do so
// before calling this.
Probe probe_for(const Trajectory& t) {
    Probe probe;
    probe.tracker = std::make_shared<Tracker>(t.n_frames);
    return probe;
}

core::ExecutionContext one_worker() { return core::ExecutionContext::builder().workers(1).finish(); }
core::ExecutionContext all_workers() { return core::ExecutionContext::builder().finish(); }

// Half-open: range(0, 65) holds 0 to 64.
std::set<std::uint64_t> range(std::uint64_t first, std::uint64_t end) {
    std::set<std::uint64_t> out;
    for (std::uint64_t f = first; f < end; ++f) out.insert(f);
    return out;
}

std::set<std::uint64_t> both(std::set<std::uint64_t> a, const std::set<std::uint64_t>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

class DriverByWorkers : public ::testing::TestWithParam<int> {
protected:
    core::ExecutionContext context() const { return GetParam() == 1 ? one_worker() : all_workers(); }
};

TEST_P(DriverByWorkers, ZeroFramesOnlyMerge) {
    const Trajectory empty;
    const Probe probe = probe_for(empty);
    const auto result = run_analysis(empty, probe, context());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(probe.tracker->merges, 1);
    EXPECT_EQ(probe.tracker->merged, 0u);
}

TEST_P(DriverByWorkers, FramesArriveAsBareTimesteps) {
    // 130 frames fill windows 0-63 and 64-127 and leave two frames for a third.
    for (std::size_t frames : {1u, 3u, 130u}) {
        const auto built = Trajectory::from_frames([&] {
            std::vector<Frame> list;
            for (std::size_t f = 0; f < frames; ++f) list.push_back({{f * 1.0f, 2.0f, 3.0f}, {4.0f, f * 5.0f, 6.0f}});
            return list;
        }());
        ASSERT_TRUE(built);
        const Probe probe = probe_for(*built);
        const auto result = run_analysis(*built, probe, context());
        ASSERT_TRUE(result) << frames;
        ASSERT_EQ(result->size(), frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const auto& [index, seen] = (*result)[f];
            EXPECT_EQ(index, f);
            EXPECT_EQ(seen.step, static_cast<std::int64_t>(f));
            EXPECT_EQ(seen.positions, (std::vector<Vec3f>{{f * 1.0f, 2.0f, 3.0f}, {4.0f, f * 5.0f, 6.0f}}));
            EXPECT_TRUE(seen.bare);
        }
        EXPECT_EQ(probe.tracker->merged, frames);
    }
}

TEST_P(DriverByWorkers, ZeroAtomFramesPassWithEmptyPositions) {
    // No positions are stored at all, but a frame of zero atoms needs none, so none of the 70
    // counts as omitted.
    const Trajectory hollow = numbered(70, 0);
    const Probe probe = probe_for(hollow);
    const auto result = run_analysis(hollow, probe, context());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 70u);
    for (const auto& [index, seen] : *result) EXPECT_TRUE(seen.positions.empty()) << index;
}

TEST_P(DriverByWorkers, WindowsHold64Frames) {
    struct Case {
        std::size_t frames;
        std::uint64_t failing;
        std::set<std::uint64_t> analysed;
    };
    const Case cases[] = {
        {64, 0, {0}},                          // one window: frames 1-63 are skipped after the failure
        {65, 0, {0, 64}},                      // the second window holds frame 64 alone
        {65, 64, range(0, 65)},                // and fails on its own
        {129, 64, both(range(0, 65), {128})},  // window 2 starts at frame 128
    };
    for (const Case& c : cases) {
        const Trajectory t = numbered(c.frames, 1);
        Probe probe = probe_for(t);
        probe.fail = {c.failing};
        probe.all_silent = true;
        const auto result = run_analysis(t, probe, context());
        ASSERT_FALSE(result) << c.frames;
        EXPECT_EQ(result.error().message(), "frame " + std::to_string(c.failing) + " failed");
        EXPECT_EQ(probe.tracker->frames_analysed(), c.analysed) << c.frames << " frames, failing " << c.failing;
        // A failed run does not reach merge.
        EXPECT_EQ(probe.tracker->merges, 0);
    }
}

TEST_P(DriverByWorkers, LowestFailedWindowWinsAndEveryWindowRuns) {
    const Trajectory t = numbered(192, 2);
    Probe probe = probe_for(t);
    probe.fail = {10, 70};
    // With several workers, window 1 reaches its failure before window 0 does.
    probe.tracker->hold = std::pair<std::uint64_t, std::uint64_t>{10, 70};
    const auto result = run_analysis(t, probe, context());
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().trajectory);
    EXPECT_EQ(result.error().failed_frame, 10u);
    // Each window stops at its own failure only: window 0 runs 0-10, window 1 runs 64-70, and
    // window 2, with no failure, runs all of 128-191.
    EXPECT_EQ(probe.tracker->frames_analysed(), both(both(range(0, 11), range(64, 71)), range(128, 192)));
    EXPECT_EQ(probe.tracker->merges, 0);
}

TEST_P(DriverByWorkers, StoredPositionsEndingEarlyOmitFrames) {
    struct Case {
        const char* name;
        std::size_t declared;
        std::size_t stored;  // frames whose positions are present
        std::set<std::uint64_t> fail;
        bool silent;
        std::string error;
    };
    // With 200 declared frames the windows are 0-63, 64-127, 128-191 and 192-199. With 70 stored,
    // window 1 meets the gap at frame 70 and later windows lie wholly inside it, so 70 is
    // reported. Frame 66 fails before window 1 gets that far.
    const Case cases[] = {
        {"last frame missing, nothing yielded", 3, 2, {}, true, "trajectory omitted declared frame 2"},
        {"first missing frame of the lowest window", 200, 70, {}, true, "trajectory omitted declared frame 70"},
        {"a later window's failure loses", 200, 70, {150}, false, "trajectory omitted declared frame 70"},
        {"an earlier window's failure wins", 200, 70, {5}, false, "frame 5 failed"},
        {"a failure before the gap in one window wins", 200, 70, {66}, false, "frame 66 failed"},
    };
    for (const Case& c : cases) {
        Trajectory t = numbered(c.stored, 2);
        // Declares more frames than are stored; set before probe_for so that the tracker covers
        // the declared ones.
        t.n_frames = c.declared;
        t.positions.push_back({9.0f, 9.0f, 9.0f});  // half of the first missing frame
        Probe probe = probe_for(t);
        probe.fail = c.fail;
        probe.all_silent = c.silent;
        const auto result = run_analysis(t, probe, context());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.error) << c.name;
        if (result.error().trajectory) {
            EXPECT_EQ(result.error().trajectory->code(), 7101) << c.name;
        }
    }
}

TEST_P(DriverByWorkers, ThrowingAnalysisIsWorkerPanicked) {
    struct Case {
        std::size_t frames;
        std::uint64_t throw_at;
        std::set<std::uint64_t> fail;
    };
    // A panic decides the run even beside an ordinary failure in a lower window.
    const Case cases[] = {{10, 3, {}}, {300, 3, {}}, {300, 200, {1}}};
    for (const Case& c : cases) {
        const Trajectory t = numbered(c.frames, 1);
        Probe probe = probe_for(t);
        probe.throw_at = c.throw_at;
        probe.fail = c.fail;
        const auto result = run_analysis(t, probe, context());
        ASSERT_FALSE(result) << c.frames;
        ASSERT_TRUE(result.error().trajectory);
        EXPECT_EQ(result.error().trajectory->kind, TrajectoryError::Kind::WorkerPanicked);
        EXPECT_EQ(result.error().message(), "frame-analysis worker panicked");
        EXPECT_EQ(result.error().trajectory->to_diagnostic().code, core::Code::error(9001));
        EXPECT_EQ(probe.tracker->merges, 0);
    }
}

// The value 0 selects all_workers(); it is not a worker count.
INSTANTIATE_TEST_SUITE_P(Workers, DriverByWorkers, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? "OneWorker" : "AllWorkers"; });

TEST(Driver, SameOutcomeForOneWorkerAndAll) {
    // 2577 frames: 40 full windows and one of 17.
    const Trajectory t = numbered(64 * 40 + 17, 3);
    std::set<std::uint64_t> silent;
    for (std::uint64_t f = 0; f < t.n_frames; f += 7) silent.insert(f);

    Probe one = probe_for(t);
    one.silent = silent;
    Probe all = probe_for(t);
    all.silent = silent;
    const auto serial = run_analysis(t, one, one_worker());
    const auto parallel = run_analysis(t, all, all_workers());
    ASSERT_TRUE(serial);
    ASSERT_TRUE(parallel);
    EXPECT_EQ(*serial, *parallel);
    // Frames 0, 7, up to 2576 are silent, 369 in all, which leaves 2208 records.
    ASSERT_EQ(serial->size(), t.n_frames - silent.size());
    for (std::size_t i = 1; i < serial->size(); ++i) EXPECT_LT((*serial)[i - 1].first, (*serial)[i].first);

    // New probes drop the silent set and the counts of the first runs.
    for (auto* probe : {&one, &all}) {
        *probe = probe_for(t);
        // Frame 900 lies in window 14, 2000 in window 31 and 2500 in window 39, so 900 must win
        // whichever is reached first.
        probe->fail = {2000, 900, 2500};
    }
    const auto serial_error = run_analysis(t, one, one_worker());
    const auto parallel_error = run_analysis(t, all, all_workers());
    ASSERT_FALSE(serial_error);
    ASSERT_FALSE(parallel_error);
    EXPECT_EQ(serial_error.error().failed_frame, 900u);
    EXPECT_EQ(parallel_error.error().failed_frame, 900u);
    EXPECT_EQ(one.tracker->frames_analysed(), all.tracker->frames_analysed());
}

TEST(Driver, WindowFunctionOnItsOwn) {
    const Trajectory t = numbered(65, 2);
    const Probe probe = probe_for(t);
    // The bounds are half-open, and records keep their number in the whole trajectory: 64, not 0.
    const auto last = analyse_window(t, probe, one_worker(), 64, 65);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(last->front().first, 64u);
    EXPECT_EQ(last->front().second.positions, (std::vector<Vec3f>{{64.0f, 0.0f, 0.5f}, {64.0f, 1.0f, 0.5f}}));

    // The tracker has counters for frames 0 to 64, so frame 65 must be refused without reaching
    // the probe.
    const auto past = analyse_window(t, probe, one_worker(), 65, 66);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "trajectory omitted declared frame 65");
}

TEST(Driver, RunFromAPoolWorkerRunsSerially) {
    // A run started inside another parallel loop must not wait on the pool it
    // occupies.
    const Trajectory t = numbered(300, 1);
    auto pool = core::SharedPool::global();
    std::vector<std::size_t> sizes;
    auto outer = pool->map_window(2, 2, [&](std::size_t) {
        const Probe probe = probe_for(t);
        // value() throws if the run failed, so an error cannot pass for a size.
        return run_analysis(t, probe, all_workers()).value().size();
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, (std::vector<std::size_t>{300, 300}));
}

}  // namespace
}  // namespace korvalin::traj
