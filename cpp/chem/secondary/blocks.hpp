#pragma once
// Ordered block maps on the shared pool for the secondary-structure stages.

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "core/parallel/shared_pool.hpp"

namespace korvalin::chem::secondary::detail {

// f(begin, end) over the blocks [b * block, min((b + 1) * block, count)) on
// the pool with up to `workers` jobs; the values in block order. The blocks
// of these stages fail only when memory runs out, so a failed block is
// raised again as std::bad_alloc.
template <class F>
auto map_blocks(core::SharedPool& pool, std::size_t workers, std::size_t count, std::size_t block, F&& f) {
    const std::size_t blocks = count / block + (count % block != 0 ? 1 : 0);
    auto done = pool.map_window(blocks, workers, [&](std::size_t b) {
        const std::size_t begin = b * block;
        return f(begin, std::min(begin + block, count));
    });
    if (!done) throw std::bad_alloc();
    return std::move(*done);
}

// The jobs of a stage: `workers` when it has at least `enough` items of work,
// else 1, so that small inputs run inline instead of waking the pool.
constexpr std::size_t jobs_for(std::size_t workers, std::size_t work, std::size_t enough) noexcept {
    return work >= enough ? workers : 1;
}

}  // namespace korvalin::chem::secondary::detail
