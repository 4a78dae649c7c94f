#include "surface/exposure/lee_richards.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/candidates.hpp"
#include "surface/exposure/sampling.hpp"

namespace korvalin::surface {

std::expected<void, spatial::SpatialError> Cloud::gather(std::uint64_t atom) {
  neighbours_.clear();
  if (auto ok = detail::check_atom(cells_, atom, cutoff_); !ok) return ok;
  const spatial::Positions positions = cells_.positions();
  const auto& c = positions[atom];
  const double xi = c[0], yi = c[1], zi = c[2];
  radius_ = expanded_[atom];
  z_ = zi;
  const double Ri = radius_;
  return detail::for_each_candidate(cells_, static_cast<std::uint32_t>(atom), cutoff_, [&](std::uint32_t j) {
    const auto& q = positions[j];
    const double dx = static_cast<double>(q[0]) - xi, dy = static_cast<double>(q[1]) - yi;
    const double dz = static_cast<double>(q[2]) - zi;
    const double Rj = expanded_[j];
    const double reach = Ri + Rj;
    if (reach * reach > (dx * dx + dy * dy) + dz * dz) {
      const double s = dy * dy + dx * dx;
      double phi = std::atan2(dy, dx);
      if (phi < 0.0) phi += kTwoPi;
      neighbours_.push_back(SliceNeighbour{Rj, static_cast<double>(q[2]), s, std::sqrt(s), phi});
    }
    return true;
  });
}

double covered_fraction(std::vector<Arc>& arcs) {
  if (arcs.empty()) return 0.0;
  double length = 0.0;
  if (arcs.size() == 1) {
    length = arcs[0].second - arcs[0].first;
  } else {
    auto before = [](const Arc& a, const Arc& b) {
      // Total order of doubles: arcs never hold NaN, so < is enough.
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    };
    auto insertion_sort = [&](Arc* first, Arc* last) {
      for (Arc* k = first + 1; k < last; ++k) {
        const Arc a = *k;
        Arc* m = k;
        while (m > first && before(a, *(m - 1))) {
          *m = *(m - 1);
          --m;
        }
        *m = a;
      }
    };
    if (arcs.size() <= 20) {
      insertion_sort(arcs.data(), arcs.data() + arcs.size());
    } else {
      // Longer lists: a counting pass into 64 buckets by start (the bucket
      // number never decreases as the start grows, so the buckets are in
      // order), then each bucket by insertion. The same order as any sort.
      constexpr std::size_t kBuckets = 64;
      constexpr double kScale = static_cast<double>(kBuckets) / kTwoPi;
      auto bucket = [&](const Arc& arc) {
        return std::min<std::size_t>(kBuckets - 1, static_cast<std::size_t>(arc.first * kScale));
      };
      thread_local std::vector<Arc> spread;
      spread.resize(arcs.size());
      std::array<std::uint32_t, kBuckets + 1> offsets{};
      for (const Arc& arc : arcs) ++offsets[bucket(arc) + 1];
      for (std::size_t b = 0; b < kBuckets; ++b) offsets[b + 1] += offsets[b];
      std::array<std::uint32_t, kBuckets> cursor;
      std::copy(offsets.begin(), offsets.end() - 1, cursor.begin());
      for (const Arc& arc : arcs) spread[cursor[bucket(arc)]++] = arc;
      for (std::size_t b = 0; b < kBuckets; ++b) {
        if (offsets[b + 1] - offsets[b] > 1) insertion_sort(spread.data() + offsets[b], spread.data() + offsets[b + 1]);
      }
      arcs.swap(spread);
    }
    double start = arcs[0].first, end = arcs[0].second;
    for (std::size_t k = 1; k < arcs.size(); ++k) {
      if (arcs[k].first > end) {
        length += end - start;
        start = arcs[k].first;
        end = arcs[k].second;
      } else {
        end = std::max(end, arcs[k].second);
      }
    }
    length += end - start;
  }
  return std::min(length / kTwoPi, 1.0);
}

double sliced_area(const Cloud& cloud, std::uint16_t slices, SliceScratch& scratch) {
  const double R = cloud.radius();
  if (R <= 0.0) return 0.0;
  const auto neighbours = cloud.neighbours();
  if (neighbours.empty()) return (kFourPi * R) * R;
  std::vector<Arc>& arcs = scratch.arcs;
  std::vector<Arc>& pending = scratch.pending;
  const double dz = (R + R) / static_cast<double>(slices);
  const double zone = (R * kTwoPi) * dz;
  double area = 0.0;
  for (std::uint16_t k = 0; k < slices; ++k) {
    const double t = (static_cast<double>(k) + 0.5) * dz - R;
    const double rho2 = R * R - t * t;
    if (rho2 <= 0.0) continue;
    const double rho = std::sqrt(rho2);
    const double plane = t + cloud.z();
    // First the circles that meet this one, as (azimuth, cos alpha); the arc
    // cosines are taken only when no circle encloses the slice.
    pending.clear();
    bool enclosed = false;
    for (const SliceNeighbour& nb : neighbours) {
      const double delta = nb.z - plane;
      if (nb.radius <= std::fabs(delta)) continue;
      const double wide = rho + nb.radius;
      if (nb.planar2 >= wide * wide) continue;
      const double rj2 = nb.radius * nb.radius - delta * delta;
      if (rj2 <= 0.0) continue;
      const double rj = std::sqrt(rj2);
      const double meet = rho + rj;
      if (nb.planar2 >= meet * meet) continue;
      if (rj >= rho + nb.planar) {
        enclosed = true;
        break;
      }
      if (nb.planar <= 2.220446049250313e-16) continue;
      pending.emplace_back(nb.azimuth,
                           std::clamp(((nb.planar2 + rho * rho) - rj * rj) / ((nb.planar + nb.planar) * rho), -1.0, 1.0));
    }
    if (enclosed) continue;
    arcs.clear();
    for (const auto& [phi, cosine] : pending) {
      const double alpha = std::acos(cosine);
      const double lo = phi - alpha, hi = phi + alpha;
      if (lo < 0.0) {
        arcs.emplace_back(lo + kTwoPi, kTwoPi);
        arcs.emplace_back(0.0, hi);
      } else if (hi > kTwoPi) {
        arcs.emplace_back(lo, kTwoPi);
        arcs.emplace_back(0.0, hi - kTwoPi);
      } else {
        arcs.emplace_back(lo, hi);
      }
    }
    area += std::max(1.0 - covered_fraction(arcs), 0.0) * zone;
  }
  return area;
}

SasaResult<std::vector<double>> lee_richards(spatial::Positions positions, std::span<const float> radii,
                                             std::uint16_t slices, float probe,
                                             const core::ExecutionContext& context) {
  if (slices == 0) return std::unexpected(SasaError::no_test_points());
  if (positions.size() != radii.size()) {
    return std::unexpected(SasaError::radius_count(positions.size(), radii.size()));
  }
  if (auto ok = detail::check_probe_and_radii(probe, radii); !ok) return std::unexpected(ok.error());
  const std::size_t n = positions.size();
  if (n == 0) return std::vector<double>{};
  if (auto ok = detail::check_positions(positions); !ok) return std::unexpected(ok.error());
  std::vector<double> expanded(n);
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    expanded[i] = static_cast<double>(radii[i]) + static_cast<double>(probe);
    largest = std::max(largest, expanded[i]);
  }
  if (largest <= 0.0) return std::vector<double>(n, 0.0);
  if (n >= (std::uint64_t{1} << 32)) {
    return std::unexpected(SasaError::from_spatial(spatial::SpatialError::numeric_range()));
  }
  const float cutoff = doubled_cutoff(largest);
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto cells = spatial::CellList::build_in(positions, order, nullptr, cutoff, 2.0f, 1'000'000, context);
  if (!cells) return std::unexpected(SasaError::from_spatial(cells.error()));

  // One cloud and one arc list per block, reused atom after atom.
  return try_mapped_blocks(
      n, sizeof(double), context, [&](std::size_t begin, std::size_t end) -> SasaResult<std::vector<double>> {
        Cloud cloud(*cells, expanded, cutoff);
        SliceScratch scratch;
        std::vector<double> areas;
        areas.reserve(end - begin);
        for (std::size_t atom = begin; atom < end; ++atom) {
          if (expanded[atom] <= 0.0) {
            areas.push_back(0.0);
            continue;
          }
          if (auto ok = cloud.gather(atom); !ok) return std::unexpected(SasaError::from_spatial(ok.error()));
          areas.push_back(sliced_area(cloud, slices, scratch));
        }
        return areas;
      });
}

}  // namespace korvalin::surface
