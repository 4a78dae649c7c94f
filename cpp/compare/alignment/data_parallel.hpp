#pragma once
// The inner parallel loops of a single comparison: chunks of a range run on
// the process's default pool, or serially on the calling thread when asked,
// when the range is small or when the caller is itself a pool worker.

#include <algorithm>
#include <cstddef>

#include "core/parallel/shared_pool.hpp"

namespace korvalin::compare::detail {

// Calls chunk(begin, end) over [0, count) in pieces; every index is covered
// once. Each call may keep its own work area.
template <class Chunk>
void for_chunks(std::size_t count, bool serial, const Chunk& chunk) {
    const auto& pool = core::SharedPool::global();
    const std::size_t threads = pool->threads();
    if (serial || count < 2 || threads < 2 || !pool->has_workers() || core::SharedPool::on_worker_thread()) {
        chunk(std::size_t{0}, count);
        return;
    }
    const std::size_t pieces = std::min(count, threads * 4);
    const std::size_t size = (count + pieces - 1) / pieces;
    const std::size_t k = (count + size - 1) / size;
    auto done = pool->map_window(k, threads, [&](std::size_t p) {
        chunk(p * size, std::min(count, (p + 1) * size));
        return 0;
    });
    (void)done;  // the chunks do not throw
}

}  // namespace korvalin::compare::detail
