#include "analysis/interaction/atom_pairs.hpp"

#include <cmath>

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/model/pair_sort.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

float contact_distance(spatial::Positions positions, const spatial::PeriodicBox* box, std::uint32_t i,
                       std::uint32_t j) noexcept {
  const auto& a = positions[i];
  const auto& b = positions[j];
  const spatial::Vec3d pa{a[0], a[1], a[2]};
  const spatial::Vec3d pb{b[0], b[1], b[2]};
  if (box) return std::sqrt(spatial::PeriodicBox::narrowed_length_squared(box->displacement(pa, pb)));
  const double dx = pb[0] - pa[0];
  const double dy = pb[1] - pa[1];
  const double dz = pb[2] - pa[2];
  return static_cast<float>(std::sqrt((dy * dy + dx * dx) + dz * dz));
}

spatial::SpatialResult<std::vector<Contact>> collect_contacts(spatial::Positions positions,
                                                              const spatial::PeriodicBox* box,
                                                              const core::AtomSelection& query,
                                                              const core::AtomSelection& target, float cutoff,
                                                              spatial::SpatialBackend backend,
                                                              const core::ExecutionContext& context) {
  const spatial::PairRequest request{positions, box, query, target, context, pass_detail::options_with(backend),
                                     cutoff};
  // The rows are gathered as pairs so the radix sort of the pair searches
  // orders them.
  const spatial::Positions at = positions;
  auto blocks = spatial::reduce_pairs_within_unsorted(
      request, [] { return std::vector<spatial::NeighborPair>{}; },
      [at, box](std::vector<spatial::NeighborPair>& out, std::uint32_t i, std::uint32_t j, float) {
        if (j < at.size()) out.push_back({i, j, contact_distance(at, box, i, j)});
      });
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  std::vector<spatial::NeighborPair> pairs = pass_detail::concatenate(std::move(*blocks));
  spatial::sort_by_key(pairs);
  std::vector<Contact> contacts(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) contacts[k] = {pairs[k].i, pairs[k].j, pairs[k].distance_squared};
  return contacts;
}

}  // namespace korvalin::analysis
