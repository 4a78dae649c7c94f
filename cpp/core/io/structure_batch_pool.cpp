/*
 * Reuses the buffers of one spare batch across acquires, with a memory reservation travelling
 * beside each batch. A builder and its reservation go out through acquire; the finished batch
 * comes back through lease, or through recycle when no consumer gets it. Releasing a lease offers
 * both to the shared slot, where a later acquire can find them.
 */
#include "core/io/structure_batch_pool.hpp"

#include "core/execution/context.hpp"

namespace korvalin::core {

StructureBatchPool::StructureBatchPool() : slot_(std::make_shared<BatchBufferPool<StructureBatch>>()) {}

std::expected<std::optional<AcquiredBatch>, StructureBatchError> StructureBatchPool::acquire(
    const BatchRequest& request, std::uint64_t bytes, std::uint64_t largest_retained,
    const ExecutionContext& context) const {
    const std::shared_ptr<MemoryState>& state = context.memory();
    if (auto spare = slot_->take_unshared()) {
        StructureBatch& batch = *spare->batch;
        // Reservation states are compared because a spare charged to another budget cannot pay for
        // a batch in this one.
        const bool reusable = spare->reservation.state() == state && batch.row_capacity() >= request.capacity &&
                              batch.retained_bytes() <= largest_retained;
        if (reusable) {
            if (spare->reservation.bytes() < bytes) {
                // Only the shortfall is requested: with 600 bytes held and 1000 wanted, that is
                // 400. If the budget refuses, the spare goes back to the slot and the caller gets
                // an empty optional, not an error.
                if (!spare->reservation.try_grow(bytes - spare->reservation.bytes())) {
                    if (auto put = slot_->put(std::move(batch), std::move(spare->reservation)); !put) {
                        return std::unexpected(put.error());
                    }
                    return std::optional<AcquiredBatch>();
                }
            }
            return std::optional<AcquiredBatch>(AcquiredBatch{
                StructureBatchBuilder::reuse(std::move(batch), request.source), std::move(spare->reservation)});
        }
        // Not reusable here: the spare and its reservation are dropped.
    }
    // A rejected spare has left scope by now, so its reservation is gone before the new one is
    // tried.
    auto reservation = MemoryReservation::try_reserve(state, bytes);
    if (!reservation) return std::optional<AcquiredBatch>();
    return std::optional<AcquiredBatch>(
        AcquiredBatch{StructureBatchBuilder(request.source, request.capacity), std::move(*reservation)});
}

std::expected<BatchLease, StructureBatchError> StructureBatchPool::lease(StructureBatch batch,
                                                                         MemoryReservation reservation) const {
    const std::uint64_t retained = batch.retained_bytes();
    const std::uint64_t reserved = reservation.bytes();
    // With 1000 bytes reserved, a batch retaining 900 shrinks the reservation to 900, while
    // requested_bytes_ still reports 1000; one retaining 1100 fails here.
    if (retained > reserved) return std::unexpected(MemoryBudgetError::exceeded(retained, reserved));
    reservation.shrink_to(retained);

    BatchLease lease;
    lease.lease_state_ = reservation.state();
    if (lease.lease_state_) {
        const std::uint64_t live = lease.lease_state_->live_leases.fetch_add(1) + 1;
        std::uint64_t peak = lease.lease_state_->peak_leases.load();
        // A failed exchange reloads peak, so the loop ends as soon as another thread has recorded
        // a peak of at least live.
        while (peak < live && !lease.lease_state_->peak_leases.compare_exchange_weak(peak, live)) {
        }
    }
    lease.batch_ = std::make_shared<StructureBatch>(std::move(batch));
    lease.retained_bytes_ = retained;
    lease.requested_bytes_ = reserved;
    lease.reservation_ = std::move(reservation);
    lease.pool_ = *this;
    return lease;
}

void StructureBatchPool::recycle(StructureBatch batch, MemoryReservation reservation) const {
    // put drops a batch that outgrew its reservation; nothing to report here.
    (void)slot_->put(std::move(batch), std::move(reservation));
}

BatchLease::BatchLease(BatchLease&& other) noexcept
    : batch_(std::move(other.batch_)),
      retained_bytes_(other.retained_bytes_),
      requested_bytes_(other.requested_bytes_),
      lease_state_(std::move(other.lease_state_)),
      reservation_(std::move(other.reservation_)),
      pool_(std::move(other.pool_)) {
    // A moved-from optional stays engaged, so both are cleared explicitly; otherwise the source
    // would still appear to hold a reservation and a pool.
    other.reservation_.reset();
    other.pool_.reset();
}

BatchLease& BatchLease::operator=(BatchLease&& other) noexcept {
    if (this != &other) {
        // The lease held so far must go back to its pool and leave the live count before its
        // fields are overwritten.
        release();
        batch_ = std::move(other.batch_);
        retained_bytes_ = other.retained_bytes_;
        requested_bytes_ = other.requested_bytes_;
        lease_state_ = std::move(other.lease_state_);
        reservation_ = std::move(other.reservation_);
        pool_ = std::move(other.pool_);
        other.reservation_.reset();
        other.pool_.reset();
    }
    return *this;
}

BatchLease::~BatchLease() { release(); }

void BatchLease::release() noexcept {
    // Clearing lease_state_ keeps a second release, such as the destructor's after a move, from
    // lowering the count twice.
    if (lease_state_) {
        lease_state_->live_leases.fetch_sub(1);
        lease_state_.reset();
    }
    if (pool_ && reservation_ && batch_) pool_->slot_->store(batch_, std::move(*reservation_));
    reservation_.reset();
    pool_.reset();
    batch_.reset();
}

}  // namespace korvalin::core
