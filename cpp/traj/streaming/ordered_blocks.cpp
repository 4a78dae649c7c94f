/*
 * Hands out chunk numbers to workers and gives their results back in numeric order, whatever order
 * they finish in. A worker alternates between claiming and posting and retires when it exits,
 * while the consumer pulls until it gets an error or none. Each delivery moves the window forward,
 * which lets waiting workers claim again.
 */
#include "traj/streaming/ordered_blocks.hpp"

#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

std::optional<std::uint64_t> Ordered::claim() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_ || next_claim_ >= total_) return std::nullopt;
        // With a window of 4 and chunk 2 next to be delivered, chunks up to 5 can be claimed;
        // chunk 6 waits until 2 is delivered.
        if (next_claim_ < sat_add(next_delivery_, window_)) return next_claim_++;
        changed_.wait(lock);
    }
}

void Ordered::complete(std::uint64_t c, ChunkResult result) {
    {
        std::lock_guard lock(mutex_);
        completed_.insert_or_assign(c, std::move(result));
    }
    changed_.notify_all();
}

void Ordered::complete_short(std::uint64_t c, DenseChunk frames, TrajectoryError error) {
    {
        std::lock_guard lock(mutex_);
        completed_.insert_or_assign(c, std::move(frames));
        // Stored under the same lock as the frames, so the consumer cannot take the short chunk
        // and miss the error behind it.
        cut_after_.insert_or_assign(c, std::move(error));
    }
    changed_.notify_all();
}

void Ordered::retire() {
    {
        std::lock_guard lock(mutex_);
        if (live_workers_ > 0) --live_workers_;
    }
    changed_.notify_all();
}

void Ordered::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::optional<ChunkResult> Ordered::next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A short chunk delivered: its error comes next, even after the last chunk.
        if (auto cut = cut_after_.find(next_delivery_ - 1); next_delivery_ > 0 && cut != cut_after_.end()) {
            TrajectoryError error = std::move(cut->second);
            cut_after_.clear();
            next_delivery_ = total_;
            lock.unlock();
            changed_.notify_all();
            return ChunkResult(std::unexpected(std::move(error)));
        }
        if (next_delivery_ >= total_) return std::nullopt;
        if (auto found = completed_.find(next_delivery_); found != completed_.end()) {
            ChunkResult result = std::move(found->second);
            completed_.erase(found);
            ++next_delivery_;
            if (!result) {
                // An error ends the sequence: later calls find the delivery position at the total
                // and return none.
                next_delivery_ = total_;
                cut_after_.clear();
            }
            lock.unlock();
            changed_.notify_all();
            return result;
        }
        if (live_workers_ > 0 && !closed_) {
            changed_.wait(lock);
            continue;
        }
        // Once the last worker has retired, waiting for this chunk would never end, so the gap
        // becomes an error.
        next_delivery_ = total_;
        cut_after_.clear();
        return ChunkResult(std::unexpected(TrajectoryError::worker_panicked()));
    }
}

}  // namespace korvalin::traj
