#include "traj/streaming/parallel_frames.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "geom/superpose/superpose.hpp"

namespace korvalin::traj {

namespace {

constexpr std::uint64_t kRunsPerReader = 4;

// How one run ended: every frame read, the source ended at a frame, or a
// frame failed.
struct RunEnd {
    std::optional<std::uint64_t> ended_at;
    std::optional<std::pair<std::uint64_t, TrajectoryError>> failed;
};

// Frames [begin, end) on `reader`, stopping before a frame at or past
// `needed` (lowered by the runs that fail or meet the end); `frame` is the
// reader's scratch, kept from run to run.
RunEnd read_run(SelectedReader& reader, Timestep& frame, std::uint64_t begin, std::uint64_t end,
                const std::atomic<std::uint64_t>& needed, const core::ExecutionContext& context,
                const ParallelVisit& visit) {
    RunEnd out;
    reader.set_delivered(begin);
    for (std::uint64_t k = begin; k < end; ++k) {
        if (k >= needed.load(std::memory_order_relaxed)) return out;
        if (context.is_cancelled()) {
            out.failed.emplace(k, TrajectoryError::cancelled());
            return out;
        }
        const std::span<Vec3f> slot = visit.slot ? visit.slot(k) : std::span<Vec3f>();
        auto got = !slot.empty()        ? reader.read_selected_into(frame, slot)
                   : visit.memory_limit ? reader.read_selected(frame, *visit.memory_limit, true)
                                        : reader.read_selected(frame, 0, false);
        if (!got) {
            out.failed.emplace(k, std::move(got.error()));
            return out;
        }
        if (!*got) {
            out.ended_at = k;
            return out;
        }
        const std::span<const Vec3f> positions = slot.empty() ? std::span<const Vec3f>(frame.positions) : slot;
        if (auto visited = visit.visit(k, frame, positions); !visited) {
            out.failed.emplace(k, std::move(visited.error()));
            return out;
        }
    }
    return out;
}

}  // namespace

VisitEnd visit_frames(std::span<SelectedReader* const> readers, const core::ExecutionContext& context,
                      std::uint64_t total, const ParallelVisit& visit) {
    VisitEnd out;
    if (total == 0 || readers.empty()) return out;
    // Several short runs per reader, handed out in order to whichever reader
    // is free: a worker the system slows down holds up one short run only.
    const std::uint64_t runs = std::min<std::uint64_t>(readers.size() * kRunsPerReader, total);
    const auto begin_of = [&](std::uint64_t run) { return run * (total / runs) + std::min(run, total % runs); };
    // Free readers by index, each with its scratch frame: the storage of a
    // frame's other lists (velocities, forces) is made once per reader, not
    // once per run.
    std::mutex free_mutex;
    std::vector<std::size_t> free(readers.size());
    for (std::size_t k = 0; k < free.size(); ++k) free[k] = k;
    std::vector<Timestep> scratch(readers.size());
    std::atomic<std::uint64_t> needed{total};
    const auto run = [&](std::size_t r) -> RunEnd {
        const std::uint64_t begin = begin_of(r);
        if (begin >= needed.load(std::memory_order_relaxed)) return RunEnd{};
        // At most readers.size() runs at once: a reader is always free.
        std::size_t reader = 0;
        {
            std::lock_guard lock(free_mutex);
            reader = free.back();
            free.pop_back();
        }
        struct Giveback {
            std::mutex& mutex;
            std::vector<std::size_t>& free;
            std::size_t reader;
            ~Giveback() {
                std::lock_guard lock(mutex);
                free.push_back(reader);
            }
        } giveback{free_mutex, free, reader};
        RunEnd end = read_run(*readers[reader], scratch[reader], begin, begin_of(r + 1), needed, context, visit);
        const std::uint64_t at = end.failed ? end.failed->first : end.ended_at.value_or(total);
        std::uint64_t seen = needed.load(std::memory_order_relaxed);
        while (at < seen && !needed.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
        }
        return end;
    };

    auto ends = context.pool()->map_window(static_cast<std::size_t>(runs), readers.size(), run);
    if (!ends) {
        out.error = TrajectoryError::worker_panicked();
        return out;
    }
    out.complete = total;
    for (const RunEnd& end : *ends) {
        if (end.ended_at) out.complete = std::min(out.complete, *end.ended_at);
    }
    for (RunEnd& end : *ends) {
        if (end.failed && end.failed->first < out.complete) {
            out.complete = end.failed->first;
            out.error = std::move(end.failed->second);
        }
    }
    return out;
}

std::expected<DenseChunk, TrajectoryError> read_dense_frames(std::span<SelectedReader* const> readers,
                                                             const core::ExecutionContext& context,
                                                             std::uint64_t total) {
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    DenseChunk chunk;
    if (readers.empty()) return chunk;
    chunk.n_atoms = readers.front()->n_atoms();
    std::uint64_t floats = 0;
    if (__builtin_mul_overflow(chunk.n_atoms, total, &floats) || __builtin_mul_overflow(floats, 3, &floats) ||
        floats > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        return std::unexpected(TrajectoryError::storage_limit(std::numeric_limits<std::uint64_t>::max(), 0));
    }
    try {
        chunk.positions.reserve(static_cast<std::size_t>(floats));
        chunk.positions.resize(static_cast<std::size_t>(floats));
        chunk.steps.resize(static_cast<std::size_t>(total));
        chunk.times.resize(static_cast<std::size_t>(total));
        chunk.cells.emplace(static_cast<std::size_t>(6 * total), kMissing);
    } catch (...) {
        return std::unexpected(TrajectoryError::storage_limit(floats * sizeof(float) + total * 64, 0));
    }
    std::atomic<bool> any_cell{false};
    // The first position that is not finite, looked for in each frame as it
    // is decoded (the earliest frame wins whatever the order of the workers).
    std::mutex watch_mutex;
    const std::uint64_t atoms = chunk.n_atoms;
    ParallelVisit visit;
    visit.slot = [&](std::uint64_t k) {
        return std::span<Vec3f>(reinterpret_cast<Vec3f*>(chunk.positions.data()) + k * atoms, atoms);
    };
    visit.visit = [&](std::uint64_t k, const Timestep& frame,
                      std::span<const Vec3f> positions) -> std::expected<void, TrajectoryError> {
        if (const auto at = geom::first_non_finite(positions)) {
            std::lock_guard lock(watch_mutex);
            if (!chunk.non_finite || chunk.non_finite->frame > k) chunk.non_finite = NonFinitePosition{k, *at};
        }
        chunk.steps[k] = frame.step;
        chunk.times[k] = frame.time.value_or(kMissing);
        if (frame.cell) {
            std::copy(frame.cell->begin(), frame.cell->end(),
                      chunk.cells->begin() + static_cast<std::ptrdiff_t>(6 * k));
            any_cell.store(true, std::memory_order_relaxed);
        }
        return {};
    };
    VisitEnd end = visit_frames(readers, context, total, visit);
    if (end.error) return std::unexpected(std::move(*end.error));
    const std::uint64_t held = end.complete;
    if (held < total) {
        chunk.positions.resize(static_cast<std::size_t>(held * atoms * 3));
        chunk.steps.resize(static_cast<std::size_t>(held));
        chunk.times.resize(static_cast<std::size_t>(held));
        chunk.cells->resize(static_cast<std::size_t>(6 * held));
        if (chunk.non_finite && chunk.non_finite->frame >= held) chunk.non_finite.reset();
    }
    if (!any_cell.load()) chunk.cells.reset();
    return chunk;
}

}  // namespace korvalin::traj
