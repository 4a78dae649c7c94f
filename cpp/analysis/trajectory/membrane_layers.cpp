#include "analysis/trajectory/membrane_layers.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::analysis {

DisjointSet::DisjointSet(std::size_t n) : parent_(n), rank_(n, 0) {
  for (std::size_t k = 0; k < n; ++k) parent_[k] = k;
}

std::size_t DisjointSet::root(std::size_t k) noexcept {
  std::size_t r = k;
  while (parent_[r] != r) r = parent_[r];
  while (parent_[k] != r) k = std::exchange(parent_[k], r);
  return r;
}

void DisjointSet::link(std::size_t a, std::size_t b) noexcept {
  const std::size_t ra = root(a);
  const std::size_t rb = root(b);
  if (ra == rb) return;
  if (rank_[ra] < rank_[rb]) {
    parent_[ra] = rb;
    return;
  }
  parent_[rb] = ra;
  if (rank_[ra] == rank_[rb]) ++rank_[ra];
}

spatial::SpatialResult<std::vector<Leaflet>> identify_leaflets(spatial::Positions positions,
                                                               const core::AtomSelection& sites,
                                                               float connection_distance,
                                                               spatial::SpatialBackend backend,
                                                               const spatial::PeriodicBox* periodic,
                                                               const core::ExecutionContext& context) {
  if (!spatial::valid_cutoff(connection_distance)) return std::unexpected(spatial::SpatialError::invalid_cutoff());
  spatial::SpatialOptions options;
  options.backend = backend;
  std::vector<Leaflet> leaflets;
  {
    // One list serves both sides; it is the ascending site list, and a
    // site's local position is its place in it.
    auto workspace = spatial::IndexWorkspace::create(sites, sites, positions.size(), context);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const std::span<const std::uint32_t> list = workspace->queries();
    DisjointSet set(list.size());
    auto local = [&](std::uint32_t site) -> std::optional<std::size_t> {
      const auto it = std::lower_bound(list.begin(), list.end(), site);
      if (it == list.end() || *it != site) return std::nullopt;
      return static_cast<std::size_t>(it - list.begin());
    };
    const spatial::PairSearchRequest request{positions, periodic, sites, sites, context, options,
                                             connection_distance};
    auto visited = spatial::visit_indices(request, list, list, [&](std::uint32_t a, std::uint32_t b, float) {
      const auto ka = local(a);
      const auto kb = local(b);
      if (ka && kb) set.link(*ka, *kb);
    });
    if (!visited) return std::unexpected(std::move(visited.error()));

    // Components keyed by representative; each fills in ascending order.
    std::map<std::size_t, std::size_t> slot_of_root;
    for (std::size_t k = 0; k < list.size(); ++k) {
      const auto [it, fresh] = slot_of_root.try_emplace(set.root(k), leaflets.size());
      if (fresh) leaflets.emplace_back();
      leaflets[it->second].sites.push_back(list[k]);
    }
  }
  // Created in order of their smallest site already; the sort keeps the
  // promise explicit and costs nothing on sorted input.
  std::stable_sort(leaflets.begin(), leaflets.end(),
                   [](const Leaflet& a, const Leaflet& b) { return a.sites.front() < b.sites.front(); });
  return leaflets;
}

}  // namespace korvalin::analysis
