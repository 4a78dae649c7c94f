#include "analysis/trajectory/coordination.hpp"

#include <utility>

#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit_within.hpp"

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
  auto visited = spatial::for_each_pairs_within_unsorted(request, [&](const spatial::NeighborPair& pair) {
    const auto [i, j, d2] = pair;
    if (m2 > d2) return;
    if (same) {
      ++counter[i];
      ++counter[j];
      return;
    }
    if (first.contains(i) && second.contains(j)) ++counter[i];
    if (first.contains(j) && second.contains(i)) ++counter[j];
  });
  if (!visited) return std::unexpected(RadialError::from_spatial(std::move(visited.error())));
  // Every index of `first` was checked against the positions by the search.
  std::vector<std::uint32_t> counts;
  counts.reserve(first.len());
  for (const std::uint32_t a : first) counts.push_back(counter[a]);
  return counts;
}

}  // namespace korvalin::analysis
