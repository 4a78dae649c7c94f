#pragma once
// The ordered completion map shared by the chunk workers and their one
// consumer: workers claim chunk numbers within a look-ahead window and post
// their results; the consumer takes chunk 0, 1, 2, ... as they arrive. One
// mutex guards all of it; every change that can unblock someone wakes all
// waiters on the one condition variable.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>

#include "traj/streaming/error.hpp"
#include "traj/streaming/selected.hpp"

namespace korvalin::traj {

using ChunkResult = std::expected<DenseChunk, TrajectoryError>;

class Ordered {
public:
    Ordered(std::uint64_t workers, std::uint64_t total, std::uint64_t window) noexcept
        : live_workers_(workers), total_(total), window_(window) {}

    // The next chunk number a worker may work on, waiting while the window is
    // full; none when the consumer has gone or every chunk is claimed.
    std::optional<std::uint64_t> claim();
    // Records the result of chunk `c` and wakes all waiters.
    void complete(std::uint64_t c, ChunkResult result);
    // Records chunk `c` cut short by `error`: the frames read before it are
    // delivered as chunk c, then the error, after which nothing more is.
    void complete_short(std::uint64_t c, DenseChunk frames, TrajectoryError error);
    // A worker has exited (normally or not).
    void retire();
    // The consumer has gone: workers stop claiming.
    void close();
    // The next chunk in order: a chunk, an error (after which nothing more is
    // delivered), or none when the sequence is over. A gap that no worker is
    // left to fill is WorkerPanicked.
    std::optional<ChunkResult> next();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_claim_ = 0;
    std::uint64_t next_delivery_ = 0;
    std::uint64_t live_workers_;
    std::map<std::uint64_t, ChunkResult> completed_;
    std::map<std::uint64_t, TrajectoryError> cut_after_;  // the errors after short chunks
    bool closed_ = false;
    std::uint64_t total_;
    std::uint64_t window_;
};

}  // namespace korvalin::traj
