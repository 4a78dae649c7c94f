// Radius searches, periodic images and pair searches of the kd-tree.

#include "spatial/backends/kd/search.hpp"

#include <algorithm>
#include <cmath>

#include "core/parallel/ordered.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/backends/kd/traverse.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/windows.hpp"

namespace korvalin::spatial {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr std::int64_t kTwoTo53 = std::int64_t{1} << 53;

std::expected<void, SpatialError> check_queries(Positions positions, std::span<const std::uint32_t> queries,
                                                float cutoff) {
  if (!valid_cutoff(cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
  for (std::uint32_t q : queries) {
    if (q >= positions.size()) return std::unexpected(SpatialError::atom_out_of_bounds(q));
  }
  return {};
}

// The hits (partner, d^2) of one query within the collector's radius: the
// traversal for a plain tree, the exact minimum-image test of the periodic
// candidates otherwise.
void query_hits(const KdTree& tree, RadiusCollector& collector, std::uint32_t q, std::vector<KdHit>& hits) {
  hits.clear();
  const Positions positions = tree.positions();
  const Position& pq = positions[q];
  if (!is_finite(pq)) return;
  if (const PeriodicBox* box = tree.periodic_box()) {
    tree.periodic_candidates(collector, q);
    for (std::uint32_t j : collector.candidates) {
      if (j >= positions.size()) continue;
      const float d2 = box->distance_squared(pq, positions[j]);
      if (d2 <= collector.radius_squared) hits.push_back(KdHit{j, d2});
    }
    return;
  }
  HitSink sink{true, q, &hits, collector.radius_squared};
  tree.traverse(pq, collector.stack, sink);
}

}  // namespace

namespace kd {

SpatialResult<std::array<std::int64_t, 3>> image_counts(const PeriodicBox& box, float radius,
                                                        std::uint64_t maximum_image_count) {
  const double margin = static_cast<double>(periodic_margin(radius));
  const auto& inv = box.inverse();
  std::array<std::int64_t, 3> g{};
  for (int i = 0; i < 3; ++i) {
    const double hx = inv[i * 3];
    const double hy = inv[i * 3 + 1];
    const double hz = inv[i * 3 + 2];
    const double value = std::sqrt((hx * hx + hy * hy) + hz * hz) * margin + 1.0;
    if (!std::isfinite(value)) return std::unexpected(SpatialError::degenerate_cell());
    const double rounded = std::ceil(value);
    if (!(rounded >= -kTwoTo63 && rounded < kTwoTo63)) return std::unexpected(SpatialError::degenerate_cell());
    g[i] = static_cast<std::int64_t>(rounded);
  }
  std::uint64_t images = 1;
  for (std::int64_t gi : g) {
    if (gi < 0) return std::unexpected(SpatialError::numeric_range());
    std::uint64_t side = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(gi), std::uint64_t{2}, &side) ||
        __builtin_add_overflow(side, std::uint64_t{1}, &side) || __builtin_mul_overflow(images, side, &images)) {
      return std::unexpected(SpatialError::numeric_range());
    }
  }
  if (images > maximum_image_count) {
    return std::unexpected(SpatialError::periodic_image_limit(images, maximum_image_count));
  }
  return g;
}

}  // namespace kd

std::expected<void, SpatialError> KdTree::image_translations(std::int64_t g0, std::int64_t g1, std::int64_t g2,
                                                             std::vector<Vec3d>& out) const {
  out.clear();
  if (!box_) return {};
  const auto& h = box_->matrix();
  for (std::int64_t i = -g0; i <= g0; ++i) {
    for (std::int64_t j = -g1; j <= g1; ++j) {
      for (std::int64_t k = -g2; k <= g2; ++k) {
        if (std::abs(i) > kTwoTo53 || std::abs(j) > kTwoTo53 || std::abs(k) > kTwoTo53) {
          out.clear();
          return std::unexpected(SpatialError::numeric_range());
        }
        const double di = static_cast<double>(i);
        const double dj = static_cast<double>(j);
        const double dk = static_cast<double>(k);
        Vec3d t{};
        for (int r = 0; r < 3; ++r) {
          t[r] = static_cast<double>(narrow_to_f32(h[r * 3 + 2] * dk + (h[r * 3 + 1] * dj + h[r * 3] * di)));
        }
        out.push_back(t);
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Vec3d& a, const Vec3d& b) {
    const double la = (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2];
    const double lb = (b[0] * b[0] + b[1] * b[1]) + b[2] * b[2];
    return la < lb;
  });
  return {};
}

SpatialResult<RadiusCollector> KdTree::radius_collector(float radius) const {
  RadiusCollector collector;
  collector.radius = radius;
  collector.radius_squared = radius * radius;
  if (box_) {
    auto g = kd::image_counts(*box_, radius, maximum_image_count_);
    if (!g) return std::unexpected(g.error());
    if (auto filled = image_translations((*g)[0], (*g)[1], (*g)[2], collector.translations); !filled) {
      return std::unexpected(filled.error());
    }
  }
  return collector;
}

void KdTree::periodic_candidates(RadiusCollector& collector, std::uint32_t query) const {
  collector.candidates.clear();
  if (!box_ || query >= positions_.size()) return;
  const Position wrapped = box_->wrap(positions_[query]);
  const float margin = kd::periodic_margin(collector.radius);
  CandidateSink sink{true, query, &collector.candidates, margin * margin};
  for (const Vec3d& t : collector.translations) {
    const Position image{narrow_to_f32(static_cast<double>(wrapped[0]) + t[0]),
                         narrow_to_f32(static_cast<double>(wrapped[1]) + t[1]),
                         narrow_to_f32(static_cast<double>(wrapped[2]) + t[2])};
    traverse(image, collector.stack, sink);
  }
  std::sort(collector.candidates.begin(), collector.candidates.end());
  collector.candidates.erase(std::unique(collector.candidates.begin(), collector.candidates.end()),
                             collector.candidates.end());
}

SpatialResult<std::vector<NeighborPair>> KdTree::pairs(std::span<const std::uint32_t> queries, float cutoff) const {
  if (auto ok = check_queries(positions_, queries, cutoff); !ok) return std::unexpected(ok.error());
  auto collector = radius_collector(cutoff);
  if (!collector) return std::unexpected(collector.error());
  std::vector<NeighborPair> out;
  if (non_empty_) {
    std::vector<KdHit> hits;
    for (std::uint32_t q : queries) {
      query_hits(*this, *collector, q, hits);
      for (const KdHit& hit : hits) {
        out.push_back(NeighborPair{std::min(q, hit.index), std::max(q, hit.index), hit.distance_squared});
      }
    }
  }
  brute::canonicalise(out);
  return out;
}

SpatialResult<std::vector<NeighborPair>> KdTree::pairs_in(float cutoff, std::span<const std::uint32_t> queries,
                                                          bool unique, bool sorted,
                                                          const core::ExecutionContext& context) const {
  if (auto ok = check_queries(positions_, queries, cutoff); !ok) return std::unexpected(ok.error());
  if (auto probe = radius_collector(cutoff); !probe) return std::unexpected(probe.error());

  const bool periodic = box_.has_value();
  const std::size_t block = periodic ? kd::kPeriodicPairBlockQueries : kd::kPairBlockQueries;
  const std::uint64_t block_bytes = periodic ? kd::kPeriodicPairBlockBytes : kd::kPairBlockBytes;

  auto body = [&](std::size_t begin, std::size_t end) -> SpatialResult<std::vector<NeighborPair>> {
    auto collector = radius_collector(cutoff);
    if (!collector) return std::unexpected(collector.error());
    std::vector<NeighborPair> out;
    std::vector<KdHit> hits;
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint32_t q = queries[k];
      if (q >= positions_.size()) return std::unexpected(SpatialError::atom_out_of_bounds(q));
      if (!non_empty_) continue;
      query_hits(*this, *collector, q, hits);
      if (unique) {
        hits.erase(std::remove_if(hits.begin(), hits.end(), [q](const KdHit& h) { return h.index <= q; }),
                   hits.end());
      }
      if (sorted || unique) {
        std::sort(hits.begin(), hits.end(), [](const KdHit& a, const KdHit& b) { return a.index < b.index; });
      }
      for (const KdHit& hit : hits) {
        out.push_back(NeighborPair{std::min(q, hit.index), std::max(q, hit.index), hit.distance_squared});
      }
    }
    return out;
  };

  std::vector<NeighborPair> result;
  auto ran = core::try_for_each_block_in(context, queries.size(), block, block_bytes, body,
                                         [&](std::vector<NeighborPair>&& pairs) {
                                           result.insert(result.end(), pairs.begin(), pairs.end());
                                         });
  if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
  return result;
}

}  // namespace korvalin::spatial
