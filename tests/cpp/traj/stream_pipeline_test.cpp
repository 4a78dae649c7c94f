// The streamed per-frame driver: frame order, mode choice, errors in frame
// order, cancellation and the budget it returns, over an in-memory source.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/stream_metrics.hpp"
#include "traj/streaming/stream_pipeline.hpp"

namespace korvalin::traj::streaming {
namespace {

// Frame k holds atom a at (k + a, 2a, 0); no times, no cells.
class CountingReader final : public TrajectoryReader {
public:
    CountingReader(std::uint64_t atoms, std::uint64_t frames) : atoms_(atoms), frames_(frames) {}
    std::string_view format() const noexcept override { return "fake"; }
    std::uint64_t n_atoms() const noexcept override { return atoms_; }
    std::optional<std::uint64_t> n_frames() const noexcept override { return frames_; }
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override { return RandomAccess::Indexed; }
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override {
        if (cursor_ >= frames_) return false;
        const std::uint64_t k = cursor_++;
        frame.positions.resize(atoms_);
        for (std::uint64_t a = 0; a < atoms_; ++a) {
            // Frame 5 puts atom 1 at (6, 2, 0). Consecutive frames differ by exactly 1 in x, which
            // the RMSF test relies on.
            frame.positions[a] = {static_cast<float>(k + a), static_cast<float>(2 * a), 0.0f};
        }
        // The Timestep is reused between reads, so time and cell are cleared explicitly. The sink
        // in `run` expects a NaN time for every frame.
        frame.time.reset();
        frame.cell.reset();
        frame.step = static_cast<std::int64_t>(k);
        return true;
    }
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t) override {
        return read_next(frame);
    }
    // Any index is accepted; one past the end makes the next read return false.
    std::expected<void, TrajectoryError> seek(std::uint64_t index) override {
        cursor_ = index;
        return {};
    }

private:
    std::uint64_t atoms_;
    std::uint64_t frames_;
    std::uint64_t cursor_ = 0;
};

SelectedReader open(std::uint64_t atoms, std::uint64_t frames, std::uint64_t step = 1,
                    std::optional<std::vector<std::uint64_t>> selection = std::nullopt) {
    // Each call builds a source of its own, so readers opened with equal arguments share no
    // cursor.
    SelectedReaderBuilder builder(std::make_unique<CountingReader>(atoms, frames));
    builder.range(0, UINT64_MAX, step);
    if (selection) builder.atoms(*selection);
    return *builder.finish();
}

// A context of exactly `workers` workers, on a pool of its own.
core::ExecutionContext context(std::size_t workers, std::uint64_t budget = 1ull << 30) {
    // Every test context gets its own budget object, so `used` and `peak_used` reflect the runs on
    // that context alone.
    return *core::ExecutionContext::builder()
                .pool(core::SharedPool::with_workers(workers))
                .workers(workers)
                .scratch_bytes(0)
                .memory_budget(*core::MemoryBudget::create(budget))
                .build();
}

// What one run left behind: frames and values in the order the sink got them, and the threads on
// which the kernel ran.
struct Streamed {
    std::vector<std::uint64_t> frames;
    std::vector<double> values;
    std::set<std::thread::id> threads;
    std::expected<void, TrajectoryError> outcome;
};

// Runs a kernel worth frame k + first x, spinning `spin` per frame and
// failing on frame `fail` when given.
// With `more` readers, through the pipeline that decodes on them too.
Streamed run(SelectedReader reader, const core::ExecutionContext& ctx, std::chrono::microseconds spin,
             std::optional<std::uint64_t> fail = std::nullopt, std::uint64_t memory_limit = 1'000'000,
             std::vector<SelectedReader> more = {}) {
    Streamed out;
    // The mutex guards only the set of thread ids. The sink appends without it, so it relies on
    // sink calls never overlapping.
    std::mutex mutex;
    const FrameKernel<double> kernel = [&](const Timestep& frame) -> std::expected<double, TrajectoryError> {
        {
            std::lock_guard lock(mutex);
            out.threads.insert(std::this_thread::get_id());
        }
        // The spin happens after the lock is released. Holding the lock here would force the
        // kernels to run one after another.
        const auto until = std::chrono::steady_clock::now() + spin;
        while (std::chrono::steady_clock::now() < until) {
        }
        // The comparison uses the source frame index, so with a stride `fail` has to name a frame
        // that is actually selected.
        if (fail && static_cast<std::uint64_t>(frame.step) == *fail)
            return std::unexpected(TrajectoryError::omitted_frame(*fail));
        // Atom 0 has x = k in frame k, so the value is 2k, for example 74 for frame 37. A kernel
        // given the wrong positions for its step would break that sum.
        return static_cast<double>(frame.step) + frame.positions[0][0];
    };
    const FrameSink<double> sink = [&](std::uint64_t ordinal, double time, double value) {
        EXPECT_TRUE(std::isnan(time));
        // The ordinal is the source frame index and not a running count: a stride of 3 gives 0, 3,
        // 6.
        out.frames.push_back(ordinal);
        out.values.push_back(value);
    };
    // The pointers refer to elements of `more`, a parameter that outlives the pipeline call and
    // does not grow any more. `reader` is passed separately and is not among them.
    std::vector<SelectedReader*> pointers;
    for (SelectedReader& r : more) pointers.push_back(&r);
    out.outcome = more.empty() ? pipeline<double>(reader, memory_limit, ctx, kernel, sink)
                               : pipeline<double>(reader, pointers, memory_limit, ctx, kernel, sink);
    return out;
}

TEST(StreamPipeline, SameSeriesInEveryModeAndFrameOrder) {
    std::vector<double> expected;
    std::vector<std::uint64_t> ordinals;
    // The selection holds 50 frames, 0 to 147, and each is worth 2k.
    for (std::uint64_t k = 0; k < 150; k += 3) {
        ordinals.push_back(k);
        expected.push_back(2.0 * k);
    }
    const auto one = context(1);
    const auto four = context(4);
    // The three runs differ only in worker count and kernel cost, which is what decides the mode.
    // The results must not reveal which mode was used.
    const Streamed sequential = run(open(4, 150, 3), one, std::chrono::microseconds(0));
    const Streamed fast = run(open(4, 150, 3), four, std::chrono::microseconds(0));
    const Streamed windowed = run(open(4, 150, 3), four, std::chrono::microseconds(60));
    for (const Streamed* r : {&sequential, &fast, &windowed}) {
        ASSERT_TRUE(r->outcome.has_value());
        EXPECT_EQ(r->frames, ordinals);
        EXPECT_EQ(r->values, expected);
    }
    // A slow kernel leaves the calling thread; a fast one never does.
    EXPECT_EQ(sequential.threads.size(), 1u);
    EXPECT_EQ(fast.threads.size(), 1u);
    // At 60 microseconds a frame the kernel is worth handing to workers, so more than one thread
    // id must appear.
    EXPECT_GT(windowed.threads.size(), 1u);
    EXPECT_EQ(one.memory()->used(), 0u);
    EXPECT_EQ(four.memory()->used(), 0u);
    // Each held frame is charged the full memory limit of 1,000,000 bytes, so a peak above
    // 2,000,000 means more than two were held at once.
    EXPECT_GT(four.memory()->peak_used(), 2'000'000u);  // a window of buffers was held
}

// Makes the additional readers for decoding. They must use the same atoms, frames and step as the
// main reader, since the pipeline treats them as views of one selection.
std::vector<SelectedReader> several(std::size_t count, std::uint64_t atoms, std::uint64_t frames,
                                    std::uint64_t step = 1) {
    std::vector<SelectedReader> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(open(atoms, frames, step));
    return out;
}

TEST(StreamPipeline, DecodedOnSeveralReadersInFrameOrder) {
    const auto four = context(4);
    const Streamed sequential = run(open(4, 150, 3), context(1), std::chrono::microseconds(0));
    // Three additional readers and the main one make four, matching the four workers.
    const Streamed decoded =
        run(open(4, 150, 3), four, std::chrono::microseconds(0), std::nullopt, 1'000'000, several(3, 4, 150, 3));
    ASSERT_TRUE(decoded.outcome.has_value());
    EXPECT_EQ(decoded.frames, sequential.frames);
    EXPECT_EQ(decoded.values, sequential.values);
    EXPECT_EQ(four.memory()->used(), 0u);
    EXPECT_GE(four.memory()->peak_used(), 4'000'000u);  // one frame per reader was held, even for a fast kernel

    // Frames before the earliest failure reach the sink first.
    const auto ctx = context(4);
    // The kernel fails on frame 37 while other readers may already have decoded later frames.
    const Streamed failed = run(open(2, 100), ctx, std::chrono::microseconds(0), 37, 1'000'000, several(3, 2, 100));
    ASSERT_FALSE(failed.outcome.has_value());
    EXPECT_EQ(failed.outcome.error(), TrajectoryError::omitted_frame(37));
    // Frames 0 to 36 reach the sink, 37 in all, and nothing after the failure does.
    EXPECT_EQ(failed.frames.size(), 37u);
    EXPECT_EQ(ctx.memory()->used(), 0u);

    // One worker, or a budget without a frame per reader: the reader alone,
    // holding one frame.
    for (const auto& alone : {context(1), context(4, 3'000'000)}) {
        // The second context has 4 workers, but its 3,000,000 bytes hold only three frames of
        // 1,000,000 and four readers would need four.
        const Streamed r =
            run(open(2, 20), alone, std::chrono::microseconds(0), std::nullopt, 1'000'000, several(3, 2, 20));
        ASSERT_TRUE(r.outcome.has_value());
        EXPECT_EQ(r.frames.size(), 20u);
        // The peak is exactly one frame, so falling back to a single reader must not leave an
        // attempted larger reservation in the count.
        EXPECT_EQ(alone.memory()->peak_used(), 1'000'000u);
    }
}

TEST(StreamPipeline, ShortStreamsEndInsideTheProbe) {
    const auto four = context(4);
    // The kernel is slow enough for workers, but three frames are over before the driver leaves
    // the calling thread.
    const Streamed r = run(open(2, 3), four, std::chrono::microseconds(60));
    ASSERT_TRUE(r.outcome.has_value());
    EXPECT_EQ(r.frames, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(r.threads.size(), 1u);
}

TEST(StreamPipeline, EarliestFailureWinsAfterEarlierFramesAreDelivered) {
    // One worker runs the frames in sequence and four run them through the window. Both must
    // report the same error after the same 37 frames.
    for (std::size_t workers : {1u, 4u}) {
        const auto ctx = context(workers);
        const Streamed r = run(open(2, 100), ctx, std::chrono::microseconds(60), 37);
        ASSERT_FALSE(r.outcome.has_value());
        EXPECT_EQ(r.outcome.error(), TrajectoryError::omitted_frame(37));
        ASSERT_EQ(r.frames.size(), 37u) << workers;
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
}

TEST(StreamPipeline, CancelledContextStopsBeforeTheFirstFrameAndReturnsTheBudget) {
    for (std::size_t workers : {1u, 4u}) {
        auto ctx = context(workers);
        // The flag is set before the run starts, so even frame 0 must not reach the sink,
        // whichever mode the worker count would lead to.
        ctx.cancellation().cancel();
        const Streamed r = run(open(2, 20), ctx, std::chrono::microseconds(0));
        ASSERT_FALSE(r.outcome.has_value());
        EXPECT_EQ(r.outcome.error(), TrajectoryError::cancelled());
        EXPECT_TRUE(r.frames.empty());
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
}

TEST(StreamPipeline, StorageLimits) {
    // The frame itself over memory_limit, with a selection: need and limit.
    const auto one = context(1);
    const Streamed small =
        run(open(100, 5, 1, std::vector<std::uint64_t>{0, 1}), one, std::chrono::microseconds(0), std::nullopt, 1000);
    ASSERT_FALSE(small.outcome.has_value());
    // The need covers all 100 decoded atoms as well as the 2 selected ones: 102 * 12 + 384 = 1608
    // bytes, above the limit of 1000. Selecting few atoms does not avoid the cost of the full
    // frame.
    EXPECT_EQ(small.outcome.error(), TrajectoryError::storage_limit((100 + 2) * 12 + 384, 1000));
    // The sequential reservation over the budget names the free bytes.
    const auto tight = context(1, 4096);
    // The small frame fits the memory limit of 5000, but that whole limit is reserved, and the
    // budget has only 4096 bytes.
    const Streamed over = run(open(2, 5), tight, std::chrono::microseconds(0), std::nullopt, 5000);
    ASSERT_FALSE(over.outcome.has_value());
    EXPECT_EQ(over.outcome.error(), TrajectoryError::storage_limit(5000, 4096));
}

TEST(StreamMetrics, RmsdReferenceMustMatchTheStreamedAtoms) {
    auto reader = open(4, 5);
    // Three reference atoms are set against a stream of four.
    const std::vector<Vec3f> reference(3);
    // The sink records a failure if it is called at all, so the size check has to come before the
    // first frame is analysed.
    auto done = rmsd_stream(reader, reference, false, 1'000'000, context(1),
                            [](std::uint64_t, double, double) { ADD_FAILURE() << "no frame may be analysed"; });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), TrajectoryError::atom_count_mismatch(4, 3));
}

TEST(StreamMetrics, RmsfOfAShiftedFrameIsHalfTheShift) {
    // Frame k moves every atom by (1, 0, 0) per frame: two frames give 1/2.
    auto two = open(3, 2);
    // An atom at x = a and then a + 1 has its mean at a + 0.5. Both deviations are 0.5, and the
    // root of their mean square is 0.5.
    auto values = rmsf_stream(two, 1'000'000, context(1));
    ASSERT_TRUE(values.has_value());
    for (double v : *values) EXPECT_DOUBLE_EQ(v, 0.5);
    // A source without frames opens normally. The error comes from the RMSF, which has no mean
    // position to measure from.
    auto none = open(3, 0);
    auto empty = rmsf_stream(none, 1'000'000, context(1));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "invalid empty RMSF stream trajectory record");
    EXPECT_EQ(empty.error().code(), 7101);
}

}  // namespace
}  // namespace korvalin::traj::streaming
