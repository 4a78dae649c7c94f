/*
 * Cuts the planned frames into numbered chunks that worker threads claim from a shared Ordered,
 * each decoding with its own reader, while the consumer takes results through next(). Opening runs
 * plan, then admit for each reopened reader, then start, so memory is reserved before a thread
 * exists. Failures inside a worker travel as the result of the chunk it claimed. Stopping closes
 * the Ordered first and joins the threads afterwards.
 */
#include "traj/streaming/stream_chunks.hpp"

#include <algorithm>
#include <system_error>

#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

namespace {

// The bytes one chunk may hold: its positions and a fixed allowance per frame.
std::uint64_t chunk_bytes(std::uint64_t atoms, std::uint64_t chunk_frames) noexcept {
    // Twelve bytes are three floats per atom. For 1000 atoms and 256 frames this is (12000 + 64) *
    // 256 = 3088384. Saturation keeps an enormous request enormous, where wrapping could make it
    // look small enough to reserve.
    return sat_mul(sat_add(sat_mul(atoms, 12), 64), chunk_frames);
}

// Releases the worker's place when it exits, however it exits.
class Retire {
public:
    explicit Retire(Ordered& ordered) noexcept : ordered_(ordered) {}
    // A copy would retire the same place twice.
    Retire(const Retire&) = delete;
    Retire& operator=(const Retire&) = delete;
    ~Retire() { ordered_.retire(); }

private:
    Ordered& ordered_;
};

void worker_loop(SelectedReader& reader, Ordered& ordered, std::uint64_t frames, std::uint64_t chunk_frames,
                 const core::CancellationToken& cancellation) {
    Timestep scratch;
    std::uint64_t at = 0;  // where the reader stands, in selected frames
    while (const auto claimed = ordered.claim()) {
        const std::uint64_t c = *claimed;
        // With 1000 frames in chunks of 256, chunk 3 covers selected frames 768 to 999, so the
        // last chunk holds 232.
        const std::uint64_t first = c * chunk_frames;
        const std::uint64_t end = std::min(frames, first + chunk_frames);
        // Consecutive chunks need no repositioning; a gap appears when other workers claimed the
        // chunks between.
        if (at != first) {
            if (reader.source().random_access() == RandomAccess::Sequential) {
                std::uint64_t offset = 0;
                std::uint64_t target = 0;
                // A Sequential reader can still skip forward to the chunk, but not back, so a
                // first source frame behind its position is refused.
                if (__builtin_mul_overflow(first, reader.stride(), &offset) ||
                    __builtin_add_overflow(reader.start(), offset, &target) || target < reader.position()) {
                    ordered.complete(c, std::unexpected(TrajectoryError::random_access_unsupported()));
                    return;
                }
            }
            // Only changes the count; the seek or forward skip happens in the next read.
            reader.set_delivered(first);
        }
        // Looked at once per chunk, after the claim, so that the claimed chunk is completed with
        // an error and not left open. A chunk being decoded is finished first.
        if (cancellation.is_cancelled()) {
            ordered.complete(c, std::unexpected(TrajectoryError::cancelled()));
            return;
        }
        ShortChunk read = read_dense_chunk_until_error(reader, scratch, end - first);
        if (read.error) {
            // The frames before the one that failed are delivered, then the error.
            if (read.chunk.n_frames() > 0) {
                ordered.complete_short(c, std::move(read.chunk), std::move(*read.error));
            } else {
                ordered.complete(c, std::unexpected(std::move(*read.error)));
            }
            return;
        }
        auto chunk = std::optional<DenseChunk>(std::move(read.chunk));
        // Too few frames without an error means that the source ended early. This also meets a
        // source with an unknown frame count, for which plan took max_frames as the number to
        // deliver.
        if (chunk->n_frames() != end - first) {
            ordered.complete(
                c, std::unexpected(TrajectoryError::invalid_record("source ended inside the requested frame range")));
            return;
        }
        ordered.complete(c, std::move(*chunk));
        at = end;
    }
}

}  // namespace

// Settles everything that must be known before more readers are opened. An empty optional means no
// frames, which open turns into an iterator that yields nothing.
std::expected<std::optional<ParallelChunks::Plan>, TrajectoryError> ParallelChunks::plan(
    SelectedReader& first, const core::ExecutionContext& context, std::uint64_t chunk_frames,
    std::uint64_t max_frames) {
    const bool sequential = first.source().random_access() == RandomAccess::Sequential;
    Plan plan;
    const auto selected = first.selected_frames();
    plan.frames = selected ? std::min(*selected, max_frames) : max_frames;
    if (!sequential) first.set_delivered(0);
    if (plan.frames == 0) return std::optional<Plan>();
    // Avoids dividing by zero; start applies the same minimum, so both work with one chunk size.
    const std::uint64_t per_chunk = std::max<std::uint64_t>(chunk_frames, 1);
    plan.chunks = plan.frames / per_chunk + (plan.frames % per_chunk != 0 ? 1 : 0);
    // Such a source cannot jump to a later chunk, so one thread reads it from front to back.
    if (sequential) {
        plan.workers = 1;
        plan.window = 2;
    } else {
        // No more workers than chunks: 4 chunks on a context of 16 workers give 4 workers and a
        // window of 8.
        plan.workers = static_cast<std::size_t>(
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(plan.chunks, context.workers())));
        plan.window = sat_mul(2, plan.workers);
    }
    // Budgets one chunk per worker plus a full window: 4 workers and a window of 8 reserve 12
    // chunks.
    const std::uint64_t bytes = sat_mul(chunk_bytes(first.n_atoms(), per_chunk), sat_add(plan.workers, plan.window));
    auto reserved = context.try_reserve(bytes);
    if (!reserved) {
        const auto& memory = context.memory();
        return std::unexpected(TrajectoryError::storage_limit(bytes, memory ? memory->available() : 0));
    }
    plan.reservation = std::move(*reserved);
    plan.index = first.source().share_index();
    return std::optional<Plan>(std::move(plan));
}

std::expected<void, TrajectoryError> ParallelChunks::admit(SelectedReader& reader,
                                                           const std::optional<FrameIndex>& index) {
    // A refused index is not an error in itself. The access test follows the adoption, so it
    // judges the reader in the state in which it will be used.
    if (index) (void)reader.source().adopt_index(*index);
    if (reader.source().random_access() == RandomAccess::Sequential && reader.position() > reader.start()) {
        return std::unexpected(TrajectoryError::random_access_unsupported());
    }
    reader.set_delivered(0);
    return {};
}

std::expected<ParallelChunks, TrajectoryError> ParallelChunks::start(std::vector<SelectedReader> readers, Plan plan,
                                                                     const core::ExecutionContext& context,
                                                                     std::uint64_t chunk_frames) {
    ParallelChunks out;
    // Created with one place per reader, so each place has to be retired once: by Retire in a
    // running thread, or by the loop below for a thread that never started.
    out.ordered_ = std::make_shared<Ordered>(readers.size(), plan.chunks, plan.window);
    out.reservation_ = std::move(plan.reservation);
    out.window_ = plan.window;
    out.total_chunks_ = plan.chunks;
    const std::uint64_t per_chunk = std::max<std::uint64_t>(chunk_frames, 1);
    const core::CancellationToken cancellation = context.cancellation();
    for (std::size_t k = 0; k < readers.size(); ++k) {
        try {
            // The closure owns its reader and shares the Ordered, and refers to nothing in `out`,
            // so the iterator can be moved while threads run.
            out.threads_.emplace_back([reader = std::move(readers[k]), ordered = out.ordered_, frames = plan.frames,
                                       per_chunk, cancellation]() mutable {
                // Stands outside the try block, so the place is given up after either outcome. An
                // exception leaving the thread function would end the process, hence the
                // catch-all.
                Retire retire(*ordered);
                try {
                    worker_loop(reader, *ordered, frames, per_chunk, cancellation);
                } catch (...) {
                    // The claimed chunk stays a gap; the consumer reports it.
                }
            });
        } catch (const std::system_error&) {
            // The threads already started still hold their places; those never
            // started are retired here.
            for (std::size_t unstarted = k; unstarted < readers.size(); ++unstarted) out.ordered_->retire();
            out.stop();
            return std::unexpected(TrajectoryError::worker_panicked());
        }
    }
    return out;
}

// Closing comes before joining, since a join waits until the worker has left its claim loop. May
// be repeated, and does nothing on an empty or moved-from iterator.
void ParallelChunks::stop() noexcept {
    if (ordered_) ordered_->close();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

ParallelChunks& ParallelChunks::operator=(ParallelChunks&& other) noexcept {
    if (this != &other) {
        // The old threads must be joined first: destroying a joinable std::thread terminates the
        // process. Their reservation is replaced only once they have ended.
        stop();
        threads_ = std::move(other.threads_);
        ordered_ = std::move(other.ordered_);
        reservation_ = std::move(other.reservation_);
        window_ = other.window_;
        total_chunks_ = other.total_chunks_;
    }
    return *this;
}

// Runs before the members are destroyed, so the reservation is returned when no worker is left
// using the memory.
ParallelChunks::~ParallelChunks() { stop(); }

std::optional<ChunkResult> ParallelChunks::next() {
    // Null after empty() or once moved from; the sequence is then simply over.
    if (!ordered_) return std::nullopt;
    return ordered_->next();
}

}  // namespace korvalin::traj
