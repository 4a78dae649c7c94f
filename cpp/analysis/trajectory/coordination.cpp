#include "analysis/trajectory/coordination.hpp"

#include <atomic>
#include <utility>

#include "analysis/trajectory/pair_distribution.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

RadialResult<std::vector<std::uint32_t>> coordination_numbers(spatial::Positions positions,
                                                              const core::AtomSelection& first,
                                                              const core::AtomSelection& second,
                                                              const CoordinationOptions& options,
                                                              const spatial::PeriodicBox* periodic,
                                                              const core::ExecutionContext& context) {
  if (!valid_radial_bounds(options.minimum_distance, options.maximum_distance)) {
    return std::unexpected(RadialError::of(RadialError::Kind::InvalidBounds));
  }
  const float m2 = options.minimum_distance * options.minimum_distance;
  const bool same = spatial::same_selection(first, second);
  std::vector<std::uint32_t> counter(positions.size(), 0);
  spatial::SpatialOptions search;
  search.backend = options.spatial_backend;
  const spatial::PairSearchRequest request{positions, periodic, first, second, context, search,
                                           options.maximum_distance};
  // With two workers or more the engine may fold blocks on several threads
  // at once into the one list of counters; the sums do not depend on the
  // order of the increments.
  const bool shared = context.workers() >= 2;
  auto count = [&](std::uint32_t atom) {
    if (shared) {
      std::atomic_ref<std::uint32_t>(counter[atom]).fetch_add(1, std::memory_order_relaxed);
    } else {
      ++counter[atom];
    }
  };
  struct Nothing {};
  auto visited = spatial::consume_pairs_within(
      request, [] { return Nothing{}; },
      [&](Nothing&, std::uint32_t i, std::uint32_t j, float d2) {
        if (m2 > d2) return;
        if (same) {
          count(i);
          count(j);
          return;
        }
        if (first.contains(i) && second.contains(j)) count(i);
        if (first.contains(j) && second.contains(i)) count(j);
      },
      [](Nothing&&) {}, kDescriptorBlocks);
  if (!visited) return std::unexpected(RadialError::from_spatial(std::move(visited.error())));
  // Every index of `first` was checked against the positions by the search.
  std::vector<std::uint32_t> counts;
  counts.reserve(first.len());
  for (const std::uint32_t a : first.to_vector()) counts.push_back(counter[a]);
  return counts;
}

}  // namespace korvalin::analysis
