#include "analysis/trajectory/membrane_layers.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "analysis/trajectory/pair_distribution.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/reduce.hpp"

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

namespace {

// The links one block of the pair-reduce engine found, as pairs of local
// positions while they are few, then folded into a set of its own.
struct Links {
  static constexpr std::size_t kListed = std::size_t{1} << 16;
  static constexpr std::size_t kWholeSites = std::size_t{1} << 16;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::optional<DisjointSet> set;
};

}  // namespace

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
    // The ascending site list; a site's local position is its place in it.
    auto workspace = spatial::IndexWorkspace::create(sites, sites, positions.size(), context);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const std::span<const std::uint32_t> list = workspace->queries();
    DisjointSet set(list.size());
    auto local = [&](std::uint32_t site) -> std::optional<std::uint32_t> {
      const auto it = std::lower_bound(list.begin(), list.end(), site);
      if (it == list.end() || *it != site) return std::nullopt;
      return static_cast<std::uint32_t>(it - list.begin());
    };
    // The pairs are found in blocks (in parallel where the engine runs in
    // parallel); the links of each block join the one set in block order.
    // The partition does not depend on the order of the links.
    const spatial::PairSearchRequest request{positions, periodic, sites, sites, context, options,
                                             connection_distance};
    auto visited = spatial::consume_pairs_within(
        request, [] { return Links{}; },
        [&](Links& links, std::uint32_t a, std::uint32_t b, float) {
          const auto ka = local(a);
          const auto kb = local(b);
          if (!ka || !kb) return;
          if (links.set) {
            links.set->link(*ka, *kb);
            return;
          }
          links.pairs.emplace_back(*ka, *kb);
          if (links.pairs.size() >= Links::kListed) {
            links.set.emplace(list.size());
            for (const auto& [x, y] : links.pairs) links.set->link(x, y);
            std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(links.pairs);
          }
        },
        [&](Links&& links) {
          for (const auto& [x, y] : links.pairs) set.link(x, y);
          if (links.set) {
            for (std::size_t k = 0; k < list.size(); ++k) {
              const std::size_t r = links.set->root(k);
              if (r != k) set.link(r, k);
            }
          }
        },
        // About kDescriptorBlocks blocks run in one window, so all their link
        // lists (or sets of every site) are alive at once: past kWholeSites
        // sites the engine's own blocks and windows bound that memory.
        list.size() <= Links::kWholeSites ? kDescriptorBlocks : 0);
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
