#pragma once
// Decoding a selected trajectory range on background threads, one reader per
// thread, and handing the chunks to one consumer strictly in chunk order.
// The memory the chunks may occupy is reserved from the execution context's
// budget before any thread starts; dropping the iterator stops and joins
// the threads and returns the reservation.
//
//   auto chunks = ParallelChunks::open(std::move(first), reopen, context, 256, frames);
//   while (auto chunk = chunks->next()) { ... }  // a DenseChunk or an error

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "traj/streaming/ordered_blocks.hpp"
#include "traj/streaming/selected.hpp"

namespace korvalin::traj {

class ParallelChunks {
public:
    // Yields nothing: no threads, no reservation.
    static ParallelChunks empty() { return ParallelChunks(); }

    // `first` is positioned at the start of its range; `reopen()` opens one
    // more SelectedReader over the same source, selection and range, or fails
    // with its own error type E (constructible from TrajectoryError, in which
    // this call's own failures are reported). `chunk_frames` is at least 1;
    // at most `max_frames` selected frames are delivered.
    template <class Reopen>
    static auto open(SelectedReader first, Reopen reopen, const core::ExecutionContext& context,
                     std::uint64_t chunk_frames, std::uint64_t max_frames)
        -> std::expected<ParallelChunks, typename std::invoke_result_t<Reopen&>::error_type>;

    ParallelChunks(ParallelChunks&& other) noexcept = default;
    ParallelChunks& operator=(ParallelChunks&& other) noexcept;
    ParallelChunks(const ParallelChunks&) = delete;
    ParallelChunks& operator=(const ParallelChunks&) = delete;
    ~ParallelChunks();

    // The next chunk in order, an error (the sequence then ends), or none.
    std::optional<ChunkResult> next();

    std::size_t workers() const noexcept { return threads_.size(); }
    std::uint64_t window() const noexcept { return window_; }
    std::uint64_t total_chunks() const noexcept { return total_chunks_; }
    std::uint64_t reserved_bytes() const noexcept { return reservation_.bytes(); }

private:
    // What open settles before any reader is reopened.
    struct Plan {
        std::uint64_t frames = 0;
        std::uint64_t chunks = 0;
        std::size_t workers = 1;
        std::uint64_t window = 1;
        core::MemoryReservation reservation;
        std::optional<FrameIndex> index;
    };

    ParallelChunks() = default;
    // Steps of open that do not depend on the reopen step: frame count,
    // workers and window, the reservation, the shared index. None: nothing to
    // deliver.
    static std::expected<std::optional<Plan>, TrajectoryError> plan(SelectedReader& first,
                                                                    const core::ExecutionContext& context,
                                                                    std::uint64_t chunk_frames,
                                                                    std::uint64_t max_frames);
    // Prepares a reopened reader: adopts the shared index, refuses a
    // Sequential reader past the start of its range, resets its count.
    static std::expected<void, TrajectoryError> admit(SelectedReader& reader, const std::optional<FrameIndex>& index);
    // Starts one thread per reader.
    static std::expected<ParallelChunks, TrajectoryError> start(std::vector<SelectedReader> readers, Plan plan,
                                                                const core::ExecutionContext& context,
                                                                std::uint64_t chunk_frames);
    void stop() noexcept;

    std::vector<std::thread> threads_;
    std::shared_ptr<Ordered> ordered_;
    core::MemoryReservation reservation_;
    std::uint64_t window_ = 1;
    std::uint64_t total_chunks_ = 0;
};

template <class Reopen>
auto ParallelChunks::open(SelectedReader first, Reopen reopen, const core::ExecutionContext& context,
                          std::uint64_t chunk_frames, std::uint64_t max_frames)
    -> std::expected<ParallelChunks, typename std::invoke_result_t<Reopen&>::error_type> {
    using Error = typename std::invoke_result_t<Reopen&>::error_type;
    auto planned = plan(first, context, chunk_frames, max_frames);
    if (!planned) return std::unexpected(Error(planned.error()));
    if (!*planned) return empty();
    Plan settled = std::move(**planned);
    std::vector<SelectedReader> readers;
    readers.reserve(settled.workers);
    readers.push_back(std::move(first));
    while (readers.size() < settled.workers) {
        auto more = reopen();
        if (!more) return std::unexpected(std::move(more.error()));
        if (auto admitted = admit(*more, settled.index); !admitted) return std::unexpected(Error(admitted.error()));
        readers.push_back(std::move(*more));
    }
    auto started = start(std::move(readers), std::move(settled), context, chunk_frames);
    if (!started) return std::unexpected(Error(started.error()));
    return std::move(*started);
}

}  // namespace korvalin::traj
