#pragma once

// Batches of rows handed from streamed sources to consumers, and the one-slot
// pool that keeps a consumed batch's buffers for the next one.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/execution/memory.hpp"

namespace korvalin::core {

// A value whose buffers are charged to a memory budget.
class Batch {
public:
    virtual ~Batch() = default;
    // Bytes the value's buffers hold (capacity, not length).
    virtual std::uint64_t retained_bytes() const noexcept = 0;
};

// A mutex-guarded slot holding at most one spare batch and the reservation
// that pays for it; the spare stays charged to the budget while it waits.
template <typename B>
class BatchBufferPool {
public:
    struct Spare {
        std::shared_ptr<B> batch;
        MemoryReservation reservation;
    };

    // Keeps `batch` as the spare when the slot is empty; otherwise drops it
    // and its reservation. A batch that outgrew its reservation is dropped
    // and refused.
    std::expected<void, MemoryBudgetError> put(B batch, MemoryReservation reservation) {
        const std::uint64_t retained = batch.retained_bytes();
        if (retained > reservation.bytes()) {
            const std::uint64_t reserved = reservation.bytes();
            return std::unexpected(MemoryBudgetError::exceeded(retained, reserved));
        }
        store(std::make_shared<B>(std::move(batch)), std::move(reservation));
        return {};
    }

    // Stores a shared batch when the slot is empty; otherwise the reservation
    // is released.
    void store(std::shared_ptr<B> batch, MemoryReservation reservation) {
        std::lock_guard lock(mutex_);
        if (!spare_) spare_ = Spare{std::move(batch), std::move(reservation)};
    }

    // Takes the spare out of the slot when no consumer still holds it.
    std::optional<Spare> take_unshared() {
        std::lock_guard lock(mutex_);
        if (!spare_ || spare_->batch.use_count() != 1) return std::nullopt;
        std::optional<Spare> taken = std::move(spare_);
        spare_.reset();
        return taken;
    }

    bool holds_spare() const {
        std::lock_guard lock(mutex_);
        return spare_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::optional<Spare> spare_;
};

}  // namespace korvalin::core
