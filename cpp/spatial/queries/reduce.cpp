/*
 * Sizes the windows in which the pair-reduce blocks run; zero blocks still give a nonzero window,
 * so that windows() never divides by zero.
 */
#include "spatial/queries/reduce.hpp"

#include <algorithm>

namespace korvalin::spatial::reduce {

WindowPlan plan_windows(std::size_t blocks, std::size_t pool_threads, std::size_t workers, bool whole) noexcept {
    WindowPlan plan;
    plan.blocks = blocks;
    plan.effective = std::max<std::size_t>(1, std::min(pool_threads, workers));
    const std::size_t some = std::max<std::size_t>(blocks, 1);
    plan.window = whole ? some : 2 * std::min(some, plan.effective);
    return plan;
}

}  // namespace korvalin::spatial::reduce
