#pragma once
// Ordered block windows: the one protocol by which long loops use the shared
// pool. Items are cut into blocks, blocks run in windows bounded by the
// context's workers, memory budget and admission gate, and block values
// reach the caller's consumer strictly in block order.
//
//   auto done = try_for_each_block_in(ctx, n, 4096, bytes_per_block,
//       [&](std::size_t begin, std::size_t end) -> std::expected<Part, MyError> { ... },
//       [&](Part&& part) { ... });

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/execution/context.hpp"
#include "core/execution/memory.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/util/assert.hpp"

namespace korvalin::core {

// The outcome of a failed block loop, in precedence order: memory budget
// exceeded, cancelled, a block function terminated abnormally, or the block
// function's own error.
template <class E>
struct BlockExecutionError {
    enum class Kind : std::uint8_t { Memory, Cancelled, WorkerPanicked, Block };

    Kind kind = Kind::Cancelled;
    MemoryBudgetError memory{};  // Memory: always the exceeded kind
    std::optional<E> block;      // Block: the block function's error

    static BlockExecutionError memory_exceeded(MemoryBudgetError error) {
        return BlockExecutionError{Kind::Memory, error, std::nullopt};
    }
    static BlockExecutionError cancelled() { return BlockExecutionError{Kind::Cancelled, {}, std::nullopt}; }
    static BlockExecutionError worker_panicked() { return BlockExecutionError{Kind::WorkerPanicked, {}, std::nullopt}; }
    static BlockExecutionError from_block(E error) {
        return BlockExecutionError{Kind::Block, {}, std::optional<E>(std::move(error))};
    }
};

namespace parallel_detail {

// Counts the block loops running on this thread; a loop started while
// another runs on the same thread (from a block function or a consumer) is
// nested and runs serially.
class BlockDepthGuard {
public:
    BlockDepthGuard() noexcept;
    ~BlockDepthGuard();
    BlockDepthGuard(const BlockDepthGuard&) = delete;
    BlockDepthGuard& operator=(const BlockDepthGuard&) = delete;
    bool nested() const noexcept { return nested_; }

private:
    bool nested_;
};

// Loops currently running on the calling thread.
std::size_t block_depth() noexcept;

template <class T, class E>
using Outcome = std::variant<T, E, WorkerPanicked>;

// One block of a parallel window: its outcome once the block has run.
template <class T, class E>
struct BlockSlot {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<Outcome<T, E>> outcome;
};

// The bytes charged for one block's result slot while it waits to be
// handed over: a fixed 72 bytes of bookkeeping plus the inline size of the
// result, counted as at least 16 bytes (88 for a 64-bit count, 96 for a
// vector). Fixed numbers, so a budget refusal names the same bytes on every
// platform.
template <class T>
inline constexpr std::uint64_t kResultSlotBytes = 72 + (std::max<std::uint64_t>(sizeof(T), 16) + 7) / 8 * 8;

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Runs blocks [first, first + count) and hands their outcomes over in block
// order; returns the stop value of the first outcome that ends the loop.
template <class T, class E, class Producer, class Consumer>
std::optional<BlockExecutionError<E>> consume_window(SharedPool& pool, std::size_t first, std::size_t count,
                                                     std::size_t parallelism, std::size_t n, std::size_t block_len,
                                                     std::uint64_t block_bytes, MemoryReservation& reservation,
                                                     const CancellationToken& token, Producer& producer,
                                                     Consumer& consumer) {
    using Error = BlockExecutionError<E>;
    using Result = Outcome<T, E>;

    auto run_block = [&](std::size_t block) -> Result {
        const std::size_t begin = block * block_len;
        const std::size_t end = begin + std::min(block_len, n - begin);
        try {
            auto value = producer(begin, end);
            if (value) return Result(std::in_place_index<0>, std::move(*value));
            return Result(std::in_place_index<1>, std::move(value.error()));
        } catch (...) {
            return Result(std::in_place_index<2>);
        }
    };

    auto hand_over = [&](Result&& outcome) -> std::optional<Error> {
        if (outcome.index() == 2) return Error::worker_panicked();
        if (token.is_cancelled()) return Error::cancelled();
        if (outcome.index() == 1) return Error::from_block(std::move(std::get<1>(outcome)));
        consumer(std::move(std::get<0>(outcome)));
        reservation.release(block_bytes);
        return std::nullopt;
    };

    if (!pool.has_workers() || parallelism < 2 || SharedPool::on_worker_thread()) {
        for (std::size_t block = first; block < first + count; ++block) {
            if (auto stop = hand_over(run_block(block))) return stop;
        }
        return std::nullopt;
    }

    std::unique_ptr<BlockSlot<T, E>[]> slots(new BlockSlot<T, E>[count]);
    std::atomic<std::size_t> next_claim{first};
    std::optional<Error> stop;
    JobGroup group;
    pool.spawn(group, std::min(count, parallelism), [&] {
        for (std::size_t block = next_claim.fetch_add(1); block < first + count; block = next_claim.fetch_add(1)) {
            Result outcome = run_block(block);
            BlockSlot<T, E>& slot = slots[block - first];
            std::lock_guard lock(slot.mutex);
            try {
                slot.outcome.emplace(std::move(outcome));
            } catch (...) {
                slot.outcome.emplace(std::in_place_index<2>);
            }
            slot.filled.notify_one();
        }
    });
    for (std::size_t i = 0; i < count && !stop; ++i) {
        BlockSlot<T, E>& slot = slots[i];
        std::unique_lock lock(slot.mutex);
        slot.filled.wait(lock, [&] { return slot.outcome.has_value(); });
        Result outcome = std::move(*slot.outcome);
        slot.outcome.reset();
        lock.unlock();
        stop = hand_over(std::move(outcome));
    }
    // Blocks still running finish; their outcomes are discarded with the slots.
    group.wait();
    return stop;
}

}  // namespace parallel_detail

// Runs producer(begin, end) over the blocks [b*S, min((b+1)*S, n)) of n items
// on the context's share of the pool and hands each value to consumer on the
// calling thread, in block order. `block_bytes` is the caller's estimate of
// what one block's value retains until it is consumed; each window reserves
// it (plus a fixed bookkeeping allowance) per block before computing, and
// each consumed block returns its share. Stops at the first failing block in
// block order, at cancellation (before each window, while waiting for
// admission and before each hand-over), or when not even one block fits the
// budget. A loop started on a pool worker or inside another loop on the same
// thread runs serially, one block per window, without admission units.
template <class Producer, class Consumer>
auto try_for_each_block_in(const ExecutionContext& context, std::size_t n, std::size_t block_len,
                           std::uint64_t block_bytes, Producer&& producer, Consumer&& consumer)
    -> std::expected<
        void, BlockExecutionError<typename std::invoke_result_t<Producer&, std::size_t, std::size_t>::error_type>> {
    using Result = std::invoke_result_t<Producer&, std::size_t, std::size_t>;
    using T = typename Result::value_type;
    using E = typename Result::error_type;
    using Error = BlockExecutionError<E>;

    parallel_detail::BlockDepthGuard depth;
    const bool nested = depth.nested() || SharedPool::on_worker_thread();
    if (n == 0) return {};
    KORVALIN_ASSERT(block_len > 0, "block length must be at least one item");

    const std::size_t blocks = n / block_len + (n % block_len != 0 ? 1 : 0);
    const std::size_t parallelism = nested ? 1 : std::min(blocks, std::max<std::size_t>(context.workers(), 1));
    const std::size_t window_limit = parallelism > std::numeric_limits<std::size_t>::max() / 2
                                         ? std::numeric_limits<std::size_t>::max()
                                         : 2 * parallelism;
    const std::uint64_t per_block = parallel_detail::saturating_add(block_bytes, parallel_detail::kResultSlotBytes<T>);
    const MemoryState& memory = *context.memory();
    const CancellationToken& token = context.cancellation();

    std::size_t next = 0;
    while (next < blocks) {
        if (token.is_cancelled()) return std::unexpected(Error::cancelled());
        const std::uint64_t free = memory.available();
        const std::uint64_t fitting = free / per_block;
        const std::size_t width = static_cast<std::size_t>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(window_limit), fitting, static_cast<std::uint64_t>(blocks - next)}));
        if (width == 0) return std::unexpected(Error::memory_exceeded(MemoryBudgetError::exceeded(per_block, free)));

        std::optional<AdmissionGuard> admitted;
        std::size_t granted = 1;
        if (!nested) {
            admitted = context.admission()->acquire(width, token);
            if (!admitted) return std::unexpected(Error::cancelled());
            granted = admitted->units();
        }
        const std::uint64_t window_bytes = static_cast<std::uint64_t>(granted) * per_block;
        std::optional<Error> stop;
        {
            auto reservation = context.try_reserve(window_bytes);
            if (!reservation) {
                return std::unexpected(
                    Error::memory_exceeded(MemoryBudgetError::exceeded(window_bytes, memory.available())));
            }
            stop = parallel_detail::consume_window<T, E>(*context.pool(), next, granted, parallelism, n, block_len,
                                                         block_bytes, *reservation, token, producer, consumer);
        }  // what is left of the window's reservation goes back here, then the admission units
        admitted.reset();
        if (stop) return std::unexpected(std::move(*stop));
        next += granted;
    }
    return {};
}

}  // namespace korvalin::core
