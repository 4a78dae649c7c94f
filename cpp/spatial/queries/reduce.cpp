#include "spatial/queries/reduce.hpp"

#include <algorithm>

namespace korvalin::spatial::reduce {

WindowPlan plan_windows(std::size_t blocks, std::size_t pool_threads, std::size_t workers) noexcept {
  WindowPlan plan;
  plan.blocks = blocks;
  plan.effective = std::max<std::size_t>(1, std::min(pool_threads, workers));
  plan.window = 2 * std::min(std::max<std::size_t>(blocks, 1), plan.effective);
  return plan;
}

}  // namespace korvalin::spatial::reduce
