// Selected-atom reading, dense chunks and the ordered parallel chunk reader,
// over an in-memory source whose behaviour each test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "traj/streaming/parallel_frames.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/stream_chunks.hpp"

namespace korvalin::traj {
namespace {

// Frame k holds atom a at (k, a, 0.5); times k / 2 unless the frame is in
// `untimed`; a cell only on the frames in `cells`.
struct FakeSpec {
    std::uint64_t atoms = 3;
    std::uint64_t frames = 10;                // frames the source really has
    // When this is set higher than `frames`, the source promises frames that its reads then fail
    // to give, which is how a truncated trajectory is imitated.
    std::optional<std::uint64_t> reported{};  // frame count it reports (default: frames)
    bool knows_count = true;
    RandomAccess access = RandomAccess::Indexed;
    std::set<std::uint64_t> cells{};
    std::set<std::uint64_t> untimed{};
    // `n_atoms()` still reports `atoms` for these, so the size change shows up only once the frame
    // itself has been read.
    std::set<std::uint64_t> five_atoms{};  // frames that come with 5 atoms
};

// One log is shared by all the readers a test opens, including those driven by worker threads, so
// the counters are atomic and add up over readers.
struct FakeLog {
    std::atomic<int> reads{0};
    std::atomic<int> seeks{0};
    std::atomic<int> opened{0};
};

// Each reader owns its cursor and its copy of the spec, so several readers of one spec move
// independently. Only the log is common to them.
class FakeReader final : public TrajectoryReader {
public:
    // Counting here lets a test tell how many readers an open really built, the first one
    // included.
    FakeReader(FakeSpec spec, std::shared_ptr<FakeLog> log) : spec_(std::move(spec)), log_(std::move(log)) {
        ++log_->opened;
    }

    std::string_view format() const noexcept override { return "fake"; }
    std::uint64_t n_atoms() const noexcept override { return spec_.atoms; }
    // An unknown count takes precedence over `reported`. A known one is `reported` when set,
    // otherwise the true number of frames.
    std::optional<std::uint64_t> n_frames() const noexcept override {
        if (!spec_.knows_count) return std::nullopt;
        return spec_.reported.value_or(spec_.frames);
    }
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override { return spec_.access; }
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override {
        // The call is counted before the end check, so a read that finds no frame left also adds
        // one.
        ++log_->reads;
        if (cursor_ >= spec_.frames) return false;
        const std::uint64_t k = cursor_++;
        // The resize below follows this number, so a listed frame really carries 5 positions,
        // while every other frame carries `spec_.atoms`.
        const std::uint64_t atoms = spec_.five_atoms.count(k) ? 5 : spec_.atoms;
        frame.positions.resize(atoms);
        for (std::uint64_t a = 0; a < atoms; ++a)
            frame.positions[a] = {static_cast<float>(k), static_cast<float>(a), 0.5f};
        // The time is assigned on both branches because callers reuse the Timestep. Leaving it
        // alone would let the previous frame's time leak into an untimed one.
        frame.time = spec_.untimed.count(k) ? std::nullopt : std::optional<double>(0.5 * static_cast<double>(k));
        // The first cell length encodes the frame, so frame 2 has 12.0 there and a cell stored
        // under the wrong frame is noticed.
        frame.cell = spec_.cells.count(k) ? std::optional<Cell>(Cell{10.0 + k, 20, 30, 90, 90, 90}) : std::nullopt;
        // Velocities and a scalar are filled in on every frame so that a test can check that
        // selected reading drops them.
        frame.velocities.emplace(atoms);
        frame.scalars["fake.k"] = static_cast<std::int64_t>(k);
        frame.step = static_cast<std::int64_t>(k);
        return true;
    }
    // The bound is ignored, so no test here can see a frame refused by its size through this call.
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t) override {
        return read_next(frame);
    }
    // A Sequential source refuses before the counter moves, so `seeks` counts successful seeks
    // only. The index is not checked against the frame count; a cursor past the end simply makes
    // the next read return false.
    std::expected<void, TrajectoryError> seek(std::uint64_t index) override {
        if (spec_.access == RandomAccess::Sequential)
            return std::unexpected(TrajectoryError::random_access_unsupported());
        ++log_->seeks;
        cursor_ = index;
        return {};
    }

private:
    FakeSpec spec_;
    std::shared_ptr<FakeLog> log_;
    std::uint64_t cursor_ = 0;
};

// Builds the reader most tests start from. The defaults select every atom of every frame, and
// UINT64_MAX as `stop` leaves the end to the source.
SelectedReader selected(const FakeSpec& spec, std::shared_ptr<FakeLog> log, std::uint64_t start = 0,
                        std::uint64_t stop = UINT64_MAX, std::uint64_t stride = 1,
                        std::optional<std::vector<std::uint64_t>> atoms = std::nullopt) {
    SelectedReaderBuilder builder(std::make_unique<FakeReader>(spec, std::move(log)));
    builder.range(start, stop, stride);
    if (atoms) builder.atoms(*atoms);
    auto reader = builder.finish();
    // ASSERT macros need a function returning void, so a failed build is thrown here and gtest
    // reports it as a failure of the test.
    if (!reader) throw std::runtime_error(reader.error().message());
    return std::move(*reader);
}

// Reads to the end and keeps only the step, which the fake sets to the source frame index. The
// result therefore names exactly which frames came out, and in which order.
std::vector<std::int64_t> delivered_steps(SelectedReader& reader) {
    std::vector<std::int64_t> steps;
    Timestep frame;
    while (true) {
        auto got = reader.read_selected(frame, 0, false);
        if (!got) throw std::runtime_error(got.error().message());
        if (!*got) return steps;
        steps.push_back(frame.step);
    }
}

TEST(SelectedReader, RangesStridesAndAtoms) {
    auto log = std::make_shared<FakeLog>();
    // Frames 0, 3, 6 and 9 lie in [0, 10) with stride 3. The next candidate, 12, is past the stop.
    SelectedReader strided = selected({}, log, 0, 10, 3);
    EXPECT_EQ(delivered_steps(strided), (std::vector<std::int64_t>{0, 3, 6, 9}));
    // Frame 0 needs no seek because the cursor starts there. The jumps to 3, 6 and 9 take one seek
    // each, which makes 3.
    EXPECT_EQ(log->seeks.load(), 3);  // strides skip frames without reading them
    Timestep frame;
    // The end is stable: asking again after the last frame gives false once more, not an error or
    // another frame.
    EXPECT_EQ(strided.read_selected(frame, 0, false), false);

    // A start of 5 in a source of 3 frames is an empty selection and not an error.
    SelectedReader past = selected({.frames = 3}, log, 5);
    EXPECT_TRUE(delivered_steps(past).empty());

    // The atoms are listed out of order on purpose, to show that the output follows the list and
    // not the source order.
    SelectedReader picked = selected({.cells = {1}}, log, 1, 3, 1, std::vector<std::uint64_t>{2, 0});
    ASSERT_EQ(picked.read_selected(frame, 0, false), true);
    // Frame 1 places atom 2 at (1, 2, 0.5) and atom 0 at (1, 0, 0.5), and they arrive in that
    // order.
    EXPECT_EQ(frame.positions, (std::vector<Vec3f>{{1, 2, 0.5f}, {1, 0, 0.5f}}));
    EXPECT_EQ(frame.step, 1);
    EXPECT_EQ(frame.time, 0.5);
    EXPECT_TRUE(frame.cell.has_value());
    // The source filled both velocities and scalars, and `frame` is passed in again from the reads
    // above, so these two checks show that neither survives a selected read.
    EXPECT_FALSE(frame.velocities.has_value());
    EXPECT_TRUE(frame.scalars.empty());

    // A Sequential source reads and discards the frames before its start.
    auto seq_log = std::make_shared<FakeLog>();
    // A separate log keeps the read count exact, since the readers above have already added to the
    // other one.
    SelectedReader sequential = selected({.access = RandomAccess::Sequential}, seq_log, 4, 6);
    ASSERT_EQ(sequential.read_selected(frame, 0, false), true);
    EXPECT_EQ(frame.step, 4);
    // Frames 0 to 3 are read and dropped, then frame 4 is read and delivered: 5 reads in all.
    EXPECT_EQ(seq_log->reads.load(), 5);
    EXPECT_EQ(seq_log->seeks.load(), 0);

    // A source without a frame count ends when its reads do.
    SelectedReader uncounted = selected({.frames = 4, .knows_count = false}, log, 1, UINT64_MAX, 2);
    // The start is 1 and the stride 2, so frames 1 and 3 are delivered. The next would be 5, past
    // the 4 frames the source holds, and that ends the stream without an error.
    EXPECT_EQ(delivered_steps(uncounted), (std::vector<std::int64_t>{1, 3}));
}

TEST(SelectedReader, BuilderChecks) {
    auto log = std::make_shared<FakeLog>();
    // The zero stride is accepted by `range` and reported by `finish`, so a caller has one place
    // to look for errors in a chained build.
    auto zero = SelectedReaderBuilder(std::make_unique<FakeReader>(FakeSpec{}, log)).range(0, 10, 0).finish();
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message(), "invalid frame stride must be positive trajectory record");
    // With 3 atoms the valid indices are 0 to 2, so 3 is the smallest index that must be refused.
    // Index 0 beside it is valid and does not rescue the list.
    auto outside = SelectedReaderBuilder(std::make_unique<FakeReader>(FakeSpec{}, log)).atoms({0, 3}).finish();
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error(), TrajectoryError::selected_atom_out_of_range(3, 3));
}

TEST(DenseChunk, ChunksCellsAndTimes) {
    auto log = std::make_shared<FakeLog>();
    // Six frames taken at most 4 at a time give chunks of 4, 2 and 0. Frame 1 has no time, to
    // exercise the gap in `times`.
    SelectedReader reader = selected({.frames = 6, .untimed = {1}}, log);
    Timestep scratch;
    std::vector<std::uint64_t> sizes;
    for (int k = 0; k < 3; ++k) {
        // The same scratch frame serves every call, so a chunk must hold its own copy of what it
        // read.
        auto chunk = read_dense_chunk(reader, scratch, 4);
        ASSERT_TRUE(chunk.has_value());
        sizes.push_back(chunk->n_frames());
        if (k == 0) {
            EXPECT_EQ(chunk->n_atoms, 3u);
            // Positions are one flat array: 4 frames of 3 atoms with 3 coordinates, 36 floats.
            EXPECT_EQ(chunk->positions.size(), 4u * 3 * 3);
            // Two whole frames take 2 * 9 = 18 floats and atom 0 takes 3 more, so index 21 is the
            // x of atom 1 in frame 2. The fake stores the frame number as x, hence 2.
            EXPECT_EQ(chunk->positions[3 * 3 * 2 + 3], 2.0f);  // frame 2, atom 1, x
            // No frame of this source has a cell, so the whole array is absent instead of being
            // filled with NaN.
            EXPECT_FALSE(chunk->cells.has_value());
            EXPECT_EQ(chunk->times[0], 0.0);
            EXPECT_TRUE(std::isnan(chunk->times[1]));
            // `isnan` accepts a NaN of either sign, so the sign bit is checked separately: a
            // missing time is stored as a NaN with the sign clear.
            EXPECT_FALSE(std::signbit(chunk->times[1]));
        }
    }
    // The third call finds nothing left and succeeds with an empty chunk. Callers detect the end
    // by a frame count of 0.
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{4, 2, 0}));

    // Only the last frame has a cell, so the array has to come into being after two frames without
    // one were already stored.
    SelectedReader celled = selected({.frames = 3, .cells = {2}}, log);
    auto chunk = read_dense_chunk(celled, scratch, 10);
    ASSERT_TRUE(chunk.has_value());
    ASSERT_TRUE(chunk->cells.has_value());
    // Each frame takes 6 values, three lengths and three angles, so 3 frames give 18. The first 12
    // belong to frames 0 and 1 and must be NaN.
    ASSERT_EQ(chunk->cells->size(), 18u);
    for (std::size_t k = 0; k < 12; ++k) EXPECT_TRUE(std::isnan((*chunk->cells)[k])) << k;
    // Index 12 opens frame 2, whose first cell length is 10 + 2.
    EXPECT_EQ((*chunk->cells)[12], 12.0);

    // Here the chunk is pushed to directly, with its atom count fixed beforehand at 4, so the size
    // check is tested without any reader.
    DenseChunk four;
    four.n_atoms = 4;
    Timestep five;
    five.positions.resize(5);
    auto pushed = four.push(five);
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().message(), "trajectory atom-count mismatch: expected 4, found 5");
    // A refused push must leave no trace: the chunk still equals one that was never pushed to.
    // Storing a step or time before the size check would break this.
    EXPECT_EQ(four, DenseChunk{.n_atoms = 4});

    // A frame of another size met while reading fails the chunk.
    SelectedReader odd = selected({.frames = 4, .five_atoms = {2}}, log);
    // Frames 0 and 1 have the right size, but the call returns the error alone and not a chunk of
    // the two frames already read.
    EXPECT_EQ(read_dense_chunk(odd, scratch, 4).error(), TrajectoryError::atom_count_mismatch(3, 5));
}

// A context of exactly `workers` workers, on a pool of its own.
core::ExecutionContext context_with(std::size_t workers, std::uint64_t budget = 1ull << 34,
                                    core::CancellationToken token = {}) {
    // The budget defaults to 2^34 bytes, ample for these small sources, so only tests that pass
    // their own figure can run into the limit.
    auto b = core::MemoryBudget::create(budget);
    return core::ExecutionContext::builder()
        .pool(core::SharedPool::with_workers(workers))
        .workers(workers)
        .memory_budget(*b)
        .cancellation(token)
        .finish();
}

// The steps of every chunk, in delivery order, and the error that ended them.
struct Drained {
    // Chunks are kept apart instead of being joined, so a test sees both the order and where the
    // chunk boundaries fall.
    std::vector<std::vector<std::int64_t>> chunks;
    std::optional<TrajectoryError> error;
};

// Takes chunks until `next` returns an empty optional, which is the normal end, or an error, which
// is kept in `error`.
Drained drain(ParallelChunks& chunks) {
    Drained out;
    while (auto next = chunks.next()) {
        if (!*next) {
            out.error = next->error();
            // An error is the last item of the stream. Asking once more must give the empty
            // optional, not the same error or a later chunk.
            EXPECT_FALSE(chunks.next().has_value());
            break;
        }
        out.chunks.push_back((*next)->steps);
    }
    return out;
}

// Makes the callable that opens further readers for the workers. Its range and stride must match
// those of the first reader, or the workers would disagree on which frames a chunk holds.
template <class Spec>
auto reopener(Spec spec, std::shared_ptr<FakeLog> log, std::uint64_t start = 0, std::uint64_t stop = UINT64_MAX,
              std::uint64_t stride = 1) {
    // Everything is captured by value, so the callable owns its spec and shares the log, and may
    // be called any number of times after this function returns.
    return [=]() -> std::expected<SelectedReader, TrajectoryError> { return selected(spec, log, start, stop, stride); };
}

TEST(ParallelChunks, OrderWorkersAndWindow) {
    const core::ExecutionContext context = context_with(3);
    const std::size_t workers = 3;
    auto log = std::make_shared<FakeLog>();
    const FakeSpec spec{.frames = 10};
    // Chunks hold at most 4 frames, and the cap of 100 is above the 10 available, so it has no
    // effect here.
    auto chunks = ParallelChunks::open(selected(spec, log), reopener(spec, log), context, 4, 100);
    ASSERT_TRUE(chunks.has_value());
    // Ten frames in chunks of 4 round up to 3, the last one holding 2.
    EXPECT_EQ(chunks->total_chunks(), 3u);
    EXPECT_EQ(chunks->workers(), workers);
    // The window depends on the worker count alone: it is 6 here although only 3 chunks exist.
    EXPECT_EQ(chunks->window(), 2 * workers);
    // The reader handed in counts as one of the three, so the callable was used for the other two.
    EXPECT_EQ(log->opened.load(), static_cast<int>(workers));
    const Drained drained = drain(*chunks);
    EXPECT_FALSE(drained.error.has_value());
    // Three workers may finish their chunks in any order, yet delivery follows the frame order and
    // the short chunk comes last.
    EXPECT_EQ(drained.chunks, (std::vector<std::vector<std::int64_t>>{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}}));

    // A strided range with a cap on the frames delivered.
    auto strided = ParallelChunks::open(selected(spec, log, 1, 10, 2), reopener(spec, log, 1, 10, 2), context, 2, 4);
    ASSERT_TRUE(strided.has_value()) << strided.error().message();
    // The range selects 1, 3, 5, 7 and 9. The cap of 4 frames cuts off 9, which leaves two full
    // chunks.
    EXPECT_EQ(drain(*strided).chunks, (std::vector<std::vector<std::int64_t>>{{1, 3}, {5, 7}}));

    // Nothing to deliver: no threads, no reservation.
    auto none = ParallelChunks::open(selected(spec, log, 20), reopener(spec, log, 20), context, 4, 100);
    ASSERT_TRUE(none.has_value());
    // A start of 20 lies past the 10 frames, so the open succeeds and the stream is at its end
    // from the first call.
    EXPECT_EQ(none->workers(), 0u);
    EXPECT_EQ(none->reserved_bytes(), 0u);
    EXPECT_FALSE(none->next().has_value());
}

TEST(ParallelChunks, SequentialSourceRunsOneWorker) {
    const core::ExecutionContext context = context_with(4);
    auto log = std::make_shared<FakeLog>();
    // The context offers 4 workers, but this source cannot seek, so workers could not each jump to
    // a chunk of their own.
    const FakeSpec spec{.frames = 9, .access = RandomAccess::Sequential};
    auto chunks = ParallelChunks::open(selected(spec, log), reopener(spec, log), context, 2, 100);
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->workers(), 1u);
    // The window is still twice the workers, now 2 * 1.
    EXPECT_EQ(chunks->window(), 2u);
    const Drained drained = drain(*chunks);
    EXPECT_FALSE(drained.error.has_value());
    // Nine frames in pairs give 5 chunks, and the last one holds frame 8 alone.
    EXPECT_EQ(drained.chunks.size(), 5u);
    EXPECT_EQ(drained.chunks.back(), (std::vector<std::int64_t>{8}));
}

TEST(ParallelChunks, MemoryReservation) {
    auto log = std::make_shared<FakeLog>();
    const FakeSpec spec{.atoms = 1000, .frames = 600};
    // The factor 2 + 4 is the workers plus the window: 12,064 bytes a frame, times 256 frames a
    // chunk, times 6 chunks. The budget below is set to exactly this sum.
    constexpr std::uint64_t kReserved = 18'530'304;  // (1000 * 12 + 64) * 256 * (2 + 4)
    const core::ExecutionContext context = context_with(2, kReserved);
    {
        // The inner block ends the life of `chunks` before the budget is checked again, since the
        // reservation is held as long as the object lives.
        auto chunks = ParallelChunks::open(selected(spec, log), reopener(spec, log), context, 256, 600);
        ASSERT_TRUE(chunks.has_value());
        EXPECT_EQ(chunks->workers(), 2u);
        EXPECT_EQ(chunks->window(), 4u);
        EXPECT_EQ(chunks->reserved_bytes(), kReserved);
        EXPECT_EQ(context.memory()->used(), kReserved);
        // 600 frames in chunks of 256 give 256, 256 and 88.
        EXPECT_EQ(drain(*chunks).chunks.size(), 3u);
    }
    EXPECT_EQ(context.memory()->used(), 0u);

    // One byte less than needed has to refuse the open. The error carries the need first and then
    // the bytes available.
    const core::ExecutionContext tight = context_with(2, kReserved - 1);
    auto refused = ParallelChunks::open(selected(spec, log), reopener(spec, log), tight, 256, 600);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), TrajectoryError::storage_limit(kReserved, kReserved - 1));
    // A refused open must not keep part of the reservation.
    EXPECT_EQ(tight.memory()->used(), 0u);
}

TEST(ParallelChunks, FailuresArriveInOrder) {
    const core::ExecutionContext context = context_with(3);
    auto log = std::make_shared<FakeLog>();
    // Reports 10 frames but holds 6.
    const FakeSpec short_spec{.frames = 6, .reported = 10};
    auto chunks = ParallelChunks::open(selected(short_spec, log), reopener(short_spec, log), context, 4, 100);
    ASSERT_TRUE(chunks.has_value());
    const Drained drained = drain(*chunks);
    // The second chunk would need frames 4 to 7 but the source stops after 5. The two frames it
    // did read are not delivered; the error takes that chunk's place.
    EXPECT_EQ(drained.chunks, (std::vector<std::vector<std::int64_t>>{{0, 1, 2, 3}}));
    ASSERT_TRUE(drained.error.has_value());
    EXPECT_EQ(drained.error->message(), "invalid source ended inside the requested frame range trajectory record");

    // Cancelled before the first chunk.
    core::CancellationToken token;
    const core::ExecutionContext cancelled = context_with(3, 1ull << 34, token);
    // The context was built with a copy of the token, and cancelling this one reaches it because
    // copies share their state.
    token.cancel();
    const FakeSpec spec{.frames = 10};
    auto stopped = ParallelChunks::open(selected(spec, log), reopener(spec, log), cancelled, 4, 100);
    // Cancellation does not fail the open. It arrives through the first `next`, where callers
    // already handle errors.
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
    const Drained none = drain(*stopped);
    EXPECT_TRUE(none.chunks.empty());
    ASSERT_TRUE(none.error.has_value());
    EXPECT_EQ(none.error->message(), "trajectory batch source was cancelled");

    // A reopen failure fails the open and returns the reservation.
    const core::ExecutionContext two = context_with(2);
    auto failing = []() -> std::expected<SelectedReader, TrajectoryError> {
        return std::unexpected(TrajectoryError::io("fake", IoErrorKind::NotFound));
    };
    // Two workers need one reader besides the one passed in, so the failing callable is really
    // called.
    auto refused = ParallelChunks::open(selected(spec, log), failing, two, 4, 100);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), TrajectoryError::io("fake", IoErrorKind::NotFound));
    EXPECT_EQ(two.memory()->used(), 0u);
}

TEST(ParallelChunks, DroppedEarlyJoinsItsWorkers) {
    const core::ExecutionContext context = context_with(4);
    auto log = std::make_shared<FakeLog>();
    // One frame per chunk makes 5000 chunks, far more than the window, so the workers are still
    // busy or waiting when the stream is dropped.
    const FakeSpec spec{.atoms = 2, .frames = 5000};
    auto chunks = ParallelChunks::open(selected(spec, log), reopener(spec, log), context, 1, 5000);
    ASSERT_TRUE(chunks.has_value());
    auto first = chunks->next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->steps, (std::vector<std::int64_t>{0}));
    chunks = ParallelChunks::empty();  // closes, joins and releases
    EXPECT_EQ(context.memory()->used(), 0u);
    // The window bounds the work done for chunks never taken.
    EXPECT_LE(log->reads.load(), static_cast<int>(1 + 4 * 3));
}

// Frames [0, total) read by read_dense_frames on `readers` readers of one
// selection (the later ones open the same spec and range).
std::expected<DenseChunk, TrajectoryError> dense_on(std::size_t readers, const FakeSpec& spec, std::uint64_t start,
                                                    std::uint64_t stride,
                                                    std::optional<std::vector<std::uint64_t>> atoms,
                                                    const core::ExecutionContext& context) {
    auto log = std::make_shared<FakeLog>();
    // The readers are all in place before any pointer is taken, because growing the vector could
    // move them and leave the pointers dangling.
    std::vector<SelectedReader> opened;
    for (std::size_t k = 0; k < readers; ++k) opened.push_back(selected(spec, log, start, UINT64_MAX, stride, atoms));
    std::vector<SelectedReader*> pointers;
    for (SelectedReader& r : opened) pointers.push_back(&r);
    // The total is the number of frames the first reader says it selects, which can be more than
    // the source really holds.
    return read_dense_frames(pointers, context, *opened.front().selected_frames());
}

TEST(DenseFrames, SeveralReadersGiveTheChunkOfOneReader) {
    struct Case {
        const char* name;
        FakeSpec spec;
        std::uint64_t start;
        std::uint64_t stride;
        std::optional<std::vector<std::uint64_t>> atoms;
    };
    // The strided case selects frames 1, 4 and 7 with the only cell on 4, so NaN cells are needed
    // on both sides of it. In the third case 13 frames are requested and 10 exist, and the read
    // succeeds with those 10.
    const std::vector<Case> cases = {
        {"every frame, cells and a frame without time", {.frames = 10, .cells = {2, 7}, .untimed = {4}}, 0, 1, {}},
        {"strided, atoms reordered and repeated",
         {.frames = 10, .cells = {4}},
         1,
         3,
         std::vector<std::uint64_t>{2, 0, 2}},
        {"a source that ends before the count it reports", {.frames = 10, .reported = 13}, 0, 1, {}},
        {"fewer frames than readers", {.frames = 2}, 0, 1, {}},
    };
    const core::ExecutionContext context = context_with(4);
    for (const Case& c : cases) {
        auto log = std::make_shared<FakeLog>();
        SelectedReader alone = selected(c.spec, log, c.start, UINT64_MAX, c.stride, c.atoms);
        Timestep scratch;
        // An unlimited chunk on a single reader gives the reference result that every reader count
        // has to reproduce.
        const auto expected = read_dense_chunk(alone, scratch, UINT64_MAX);
        ASSERT_TRUE(expected.has_value()) << c.name;
        // Ten frames divide evenly among neither 3 nor 4 readers, so runs of unequal length are
        // covered as well.
        for (std::size_t readers : {1u, 3u, 4u}) {
            const auto got = dense_on(readers, c.spec, c.start, c.stride, c.atoms, context);
            ASSERT_TRUE(got.has_value()) << c.name << ", " << readers << " readers: " << got.error().message();
            EXPECT_EQ(got->n_atoms, expected->n_atoms) << c.name;
            EXPECT_EQ(got->steps, expected->steps) << c.name << ", " << readers << " readers";
            EXPECT_EQ(got->positions, expected->positions) << c.name << ", " << readers << " readers";
            EXPECT_EQ(got->cells.has_value(), expected->cells.has_value()) << c.name;
            if (got->cells && expected->cells) {
                for (std::size_t k = 0; k < got->cells->size(); ++k) {
                    const double a = (*got->cells)[k], b = (*expected->cells)[k];
                    // A NaN never equals itself, so a missing value on both sides has to be
                    // accepted explicitly. Comparing the vectors directly would fail on it.
                    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.name << " cell value " << k;
                }
            }
            // This check stops the test on a difference, because the loop below indexes both
            // vectors with one length.
            ASSERT_EQ(got->times.size(), expected->times.size()) << c.name;
            for (std::size_t k = 0; k < got->times.size(); ++k) {
                const double a = got->times[k], b = expected->times[k];
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.name << " time " << k;
            }
        }
    }
    // A frame of another size fails the read, as it fails the one reader.
    EXPECT_EQ(dense_on(3, {.frames = 10, .five_atoms = {6}}, 0, 1, {}, context).error(),
              TrajectoryError::atom_count_mismatch(3, 5));
    // A cancelled context stops every reader before its first frame.
    core::CancellationToken token;
    // Unlike the earlier cancellation test, the token is cancelled before the context is even
    // built.
    token.cancel();
    EXPECT_EQ(dense_on(3, {.frames = 10}, 0, 1, {}, context_with(3, 1ull << 34, token)).error(),
              TrajectoryError::cancelled());
}

TEST(DenseFrames, EarliestFailureEndsTheVisitedFrames) {
    // Frames 2 and 8 fail, in different runs: every frame before 2 is
    // visited, and frame 2's error is the read's.
    auto log = std::make_shared<FakeLog>();
    std::vector<SelectedReader> opened;
    for (int k = 0; k < 3; ++k) opened.push_back(selected({.frames = 10}, log));
    std::vector<SelectedReader*> pointers;
    for (SelectedReader& r : opened) pointers.push_back(&r);
    // Atomics can be neither copied nor moved, so the vector gets its final size at construction,
    // with one zero counter per frame.
    std::vector<std::atomic<int>> seen(10);
    ParallelVisit visit;
    // The visitor runs on several threads at once. It writes only to the atomic counters, apart
    // from gtest's own checks.
    visit.visit = [&](std::uint64_t k, const Timestep& frame,
                      std::span<const Vec3f> positions) -> std::expected<void, TrajectoryError> {
        EXPECT_EQ(static_cast<std::uint64_t>(frame.step), k);
        EXPECT_EQ(positions[1], (Vec3f{static_cast<float>(k), 1.0f, 0.5f}));
        // A failing frame returns before its counter moves, so `seen` counts successful visits
        // only.
        if (k == 2 || k == 8) return std::unexpected(TrajectoryError::omitted_frame(k));
        ++seen[k];
        return {};
    };
    const VisitEnd end = visit_frames(pointers, context_with(3), 10, visit);
    // Frames 0 and 1 are the unbroken run before the failure, so 2 frames are complete, even if
    // later frames were visited too.
    EXPECT_EQ(end.complete, 2u);
    EXPECT_EQ(end.error, TrajectoryError::omitted_frame(2));
    // Only the frames before the failure are certain to be visited. Whether frame 3 or 9 was
    // reached depends on timing, so they are not checked.
    EXPECT_EQ(seen[0].load() + seen[1].load(), 2);
}

}  // namespace
}  // namespace korvalin::traj
