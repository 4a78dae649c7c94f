#pragma once

// The pool that recycles structure batches: a consumed batch's buffers wait
// in one spare slot (still charged to the budget) and are reused by the next
// acquire in the same execution context.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "core/execution/memory.hpp"
#include "core/io/batch.hpp"
#include "core/io/structure_batch.hpp"
#include "core/io/structure_batch_builder.hpp"

namespace korvalin::core {

class ExecutionContext;
class BatchLease;

// What a source asks of the pool: the batch's source words and its rows.
struct BatchRequest {
    BatchSourceWords source;
    std::uint32_t capacity = 0;
};

// A builder to fill and the reservation that pays for it.
struct AcquiredBatch {
    StructureBatchBuilder builder;
    MemoryReservation reservation;
};

// A shared handle to one pool; copies refer to the same spare slot.
class StructureBatchPool {
public:
    StructureBatchPool();

    // A builder with at least `request.capacity` rows and a reservation of at
    // least `bytes`: the spare when it belongs to this context's budget, has
    // room for the rows and retains at most `largest_retained` bytes, else a
    // fresh one. Nothing when the budget cannot cover `bytes` now.
    std::expected<std::optional<AcquiredBatch>, StructureBatchError> acquire(const BatchRequest& request,
                                                                             std::uint64_t bytes,
                                                                             std::uint64_t largest_retained,
                                                                             const ExecutionContext& context) const;

    // Hands a finished batch to a consumer, fitting the reservation to the
    // batch's retained bytes. A batch that outgrew its reservation is dropped
    // with the Memory error.
    std::expected<BatchLease, StructureBatchError> lease(StructureBatch batch, MemoryReservation reservation) const;

    // Keeps a batch that will not be leased as the spare, if it fits its
    // reservation and the slot is free.
    void recycle(StructureBatch batch, MemoryReservation reservation) const;

    bool holds_spare() const { return slot_->holds_spare(); }
    bool same_pool(const StructureBatchPool& other) const noexcept { return slot_ == other.slot_; }

private:
    friend class BatchLease;
    std::shared_ptr<BatchBufferPool<StructureBatch>> slot_;
};

// A finished batch handed to a consumer. Dropping it returns the batch and
// its reservation to the pool's spare slot (or releases the reservation when
// the slot is taken); the buffers are reused once every consumer has let go
// of the batch.
class BatchLease {
public:
    BatchLease(BatchLease&&) noexcept;
    BatchLease& operator=(BatchLease&&) noexcept;
    BatchLease(const BatchLease&) = delete;
    BatchLease& operator=(const BatchLease&) = delete;
    ~BatchLease();

    // Consumers may keep further references to the batch.
    std::shared_ptr<const StructureBatch> batch() const noexcept { return batch_; }
    const StructureBatch& operator*() const noexcept { return *batch_; }
    const StructureBatch* operator->() const noexcept { return batch_.get(); }
    // Retained bytes at lease time.
    std::uint64_t retained_bytes() const noexcept { return retained_bytes_; }
    // The reservation's bytes before it was fitted to the batch.
    std::uint64_t requested_bytes() const noexcept { return requested_bytes_; }
    const MemoryReservation& reservation() const noexcept { return *reservation_; }

private:
    friend class StructureBatchPool;
    BatchLease() = default;
    void release() noexcept;

    std::shared_ptr<StructureBatch> batch_;
    std::uint64_t retained_bytes_ = 0;
    std::uint64_t requested_bytes_ = 0;
    std::shared_ptr<MemoryState> lease_state_;
    std::optional<MemoryReservation> reservation_;
    std::optional<StructureBatchPool> pool_;
};

// The interface of streamed batch sources.
struct NoBatchRoom {};
struct EndOfBatches {};
using BatchOutcome = std::variant<BatchLease, NoBatchRoom, EndOfBatches, StructureBatchError>;

class BatchSource {
public:
    virtual ~BatchSource() = default;
    // A leased batch of at most `max_rows` rows within `max_bytes`; no room
    // (a zero limit, or a budget that cannot cover a batch now); the end of
    // the input; or a failure.
    virtual BatchOutcome next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                    const ExecutionContext& context) = 0;
};

}  // namespace korvalin::core
