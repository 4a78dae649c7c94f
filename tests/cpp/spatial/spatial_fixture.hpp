#pragma once
// Shared helpers of the spatial tests: contexts with a chosen worker count
// and budget, and small point sets.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

inline core::ExecutionContext context_with(std::size_t workers, std::uint64_t budget = 1ull << 32) {
  return *core::ExecutionContext::builder()
              .workers(workers)
              .memory_budget(*core::MemoryBudget::create(budget))
              .scratch_bytes(0)
              .build();
}

// `n` points uniform in [lo, hi)^3 from a fixed seed.
inline std::vector<Position> random_points(std::size_t n, float lo, float hi, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(lo, hi);
  std::vector<Position> out(n);
  for (auto& p : out) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
  return out;
}

inline std::vector<std::uint32_t> iota(std::uint32_t n) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t k = 0; k < n; ++k) out[k] = k;
  return out;
}

inline PeriodicBox cubic_box(double edge) { return *PeriodicBox::from_cell(edge, edge, edge, 90, 90, 90); }

}  // namespace korvalin::spatial::testing
