#include "analysis/trajectory/coordination.hpp"

#include <utility>

#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit.hpp"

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
  auto workspace = spatial::IndexWorkspace::create(first, second, positions.size(), context);
  if (!workspace) return std::unexpected(RadialError::from_spatial(std::move(workspace.error())));
  const spatial::PairSearchRequest request{positions, periodic, first, second, context, search,
                                           options.maximum_distance};
  auto visited = spatial::visit_indices(request, workspace->queries(), workspace->targets(),
                                        [&](std::uint32_t i, std::uint32_t j, float d2) {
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
  std::vector<std::uint32_t> counts;
  counts.reserve(workspace->queries().size());
  for (const std::uint32_t a : workspace->queries()) counts.push_back(counter[a]);
  return counts;
}

}  // namespace korvalin::analysis
