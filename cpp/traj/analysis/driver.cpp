/*
 * Sizes the batches in which windows go to the pool: 100 windows and 4 usable workers give 4 lanes
 * and batches of 8; zero windows still give one lane.
 */
#include "traj/analysis/driver.hpp"

namespace korvalin::traj::driver_detail {

WindowPlan plan_windows(const core::ExecutionContext& context, std::size_t windows) {
    WindowPlan plan;
    plan.pool = context.pool() ? context.pool() : core::SharedPool::global();
    const std::size_t workers = std::max<std::size_t>(1, std::min(context.workers(), plan.pool->threads()));
    const std::size_t lanes = std::min(std::max<std::size_t>(windows, 1), workers);
    plan.batch = 2 * lanes;
    plan.parallelism = lanes;
    return plan;
}

}  // namespace korvalin::traj::driver_detail
