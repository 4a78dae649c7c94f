#include "analysis/trajectory/pair_distribution.hpp"

#include <cmath>

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

void DistanceHistogramFold::operator()(std::vector<std::uint64_t>& counts, std::uint32_t, std::uint32_t,
                                       float d2) const noexcept {
  const float r = std::sqrt(d2);
  if (!(r >= minimum)) return;
  const float t = (r - minimum) / width;
  if (!(t > -1.0f && t < 1.8446744e19f)) return;
  const auto bin = static_cast<std::uint64_t>(t);
  if (bin < counts.size()) ++counts[bin];
}

spatial::SpatialResult<std::vector<std::uint64_t>> pair_distance_histogram(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& query,
    const core::AtomSelection& target, float minimum, float maximum, std::size_t bins,
    spatial::SpatialBackend backend, const core::ExecutionContext& context) {
  const spatial::PairRequest request{positions, box, query, target, context, pass_detail::options_with(backend),
                                     maximum};
  const DistanceHistogramFold fold{minimum, (maximum - minimum) / static_cast<float>(bins)};
  auto blocks = spatial::reduce_pairs_within_unsorted(
      request, [bins] { return std::vector<std::uint64_t>(bins, 0); }, fold);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  std::vector<std::uint64_t> counts(bins, 0);
  for (const auto& block : *blocks) {
    for (std::size_t k = 0; k < bins; ++k) counts[k] += block[k];
  }
  return counts;
}

}  // namespace korvalin::analysis
