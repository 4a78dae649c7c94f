#include "surface/exposure/lee_richards.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/candidates.hpp"
#include "surface/exposure/sampling.hpp"

namespace korvalin::surface {

namespace {

constexpr double kHalfPi = 0.25 * kTwoPi;

// The azimuth of (x, y) in [0, 2 pi) to within 1e-10 radians: the arc
// tangent of the smaller over the larger coordinate, moved below tan(pi/8)
// by atan t = pi/4 + atan((t - 1) / (t + 1)), summed as its odd series to
// the 21st power, then placed in its octant. (0, 0) gives 0.
inline double azimuth_of(double x, double y) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double big = std::max(ax, ay), small = std::min(ax, ay);
  if (big == 0.0) return 0.0;
  double t = small / big;
  double base = 0.0;
  if (t > 0.41421356237309503) {
    t = (t - 1.0) / (t + 1.0);
    base = 0.5 * kHalfPi;
  }
  const double t2 = t * t;
  constexpr std::array<double, 11> kSeries{1.0 / 21, -1.0 / 19, 1.0 / 17, -1.0 / 15, 1.0 / 13, -1.0 / 11,
                                           1.0 / 9,  -1.0 / 7,  1.0 / 5,  -1.0 / 3,  1.0};
  double p = kSeries[0];
  for (std::size_t k = 1; k < kSeries.size(); ++k) p = p * t2 + kSeries[k];
  double a = base + t * p;
  if (ay > ax) a = kHalfPi - a;
  if (x < 0.0) a = 2.0 * kHalfPi - a;
  return y < 0.0 ? 4.0 * kHalfPi - a : a;
}

// acos on [-1, 1] to within 2e-8 radians (Abramowitz and Stegun 4.4.46:
// sqrt(1 - x) times a degree-7 polynomial on [0, 1], reflected below 0),
// several times cheaper than std::acos and without branches.
inline double arc_cosine(double c) {
  const double x = std::fabs(c);
  double p = -0.0012624911;
  p = p * x + 0.0066700901;
  p = p * x - 0.0170881256;
  p = p * x + 0.0308918810;
  p = p * x - 0.0501743046;
  p = p * x + 0.0889789874;
  p = p * x - 0.2145988016;
  p = p * x + 1.5707963050;
  const double r = std::sqrt(1.0 - x) * p;
  return c < 0.0 ? 2.0 * kHalfPi - r : r;
}

}  // namespace

std::expected<void, spatial::SpatialError> Cloud::gather(std::uint64_t atom) {
  neighbours_.clear();
  if (auto ok = detail::check_atom(cells_, atom, cutoff_); !ok) return ok;
  const spatial::Positions positions = cells_.positions();
  const auto& c = positions[atom];
  const double xi = c[0], yi = c[1], zi = c[2];
  radius_ = expanded_[atom];
  z_ = zi;
  const double Ri = radius_;
  auto gathered = detail::for_each_candidate(cells_, static_cast<std::uint32_t>(atom), cutoff_, [&](std::uint32_t j) {
    const auto& q = positions[j];
    const double dx = static_cast<double>(q[0]) - xi, dy = static_cast<double>(q[1]) - yi;
    const double dz = static_cast<double>(q[2]) - zi;
    const double Rj = expanded_[j];
    const double reach = Ri + Rj;
    if (reach * reach > (dx * dx + dy * dy) + dz * dz) {
      const double s = dy * dy + dx * dx;
      const double planar = std::sqrt(s);
      const double phi = azimuth_of(dx, dy);
      // Where its arcs start in a typical slice: the azimuth less the
      // half-width of the arc it cuts from the circle of the plane through
      // its centre, kept between the atom's poles.
      const double t = std::clamp(dz, -0.7 * Ri, 0.7 * Ri);
      const double rho2 = Ri * Ri - t * t;
      const double rj2 = std::max(Rj * Rj - (dz - t) * (dz - t), 0.0);
      const double cosine = ((s + rho2) - rj2) / ((planar + planar) * std::sqrt(rho2));
      const double start = planar > 2.220446049250313e-16
                               ? phi - arc_cosine(std::min(std::max(cosine, -1.0), 1.0))
                               : phi;
      neighbours_.push_back(SliceNeighbour{Rj, static_cast<double>(q[2]), s, planar, phi, start});
    }
    return true;
  });
  // By where their arcs start, so that the arcs of a slice come nearly in
  // order (the order changes only how long the sort of each slice takes).
  std::sort(neighbours_.begin(), neighbours_.end(),
            [](const SliceNeighbour& a, const SliceNeighbour& b) { return a.start < b.start; });
  return gathered;
}

double covered_fraction(std::vector<Arc>& arcs) {
  if (arcs.empty()) return 0.0;
  double length = 0.0;
  if (arcs.size() == 1) {
    length = arcs[0].second - arcs[0].first;
  } else {
    // By start only: arcs that start together merge into the same run in
    // any order. Arcs never hold NaN, so < is enough.
    auto before = [](const Arc& a, const Arc& b) { return a.first < b.first; };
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
    // Arcs that come nearly in order take few moves: longer lists are tried
    // by insertion too, until it has moved four times as many arcs as there
    // are; any order of the arcs gives the same sorted list.
    auto bounded_insertion_sort = [&](Arc* first, Arc* last, std::size_t budget) {
      for (Arc* k = first + 1; k < last; ++k) {
        const Arc a = *k;
        Arc* m = k;
        while (m > first && before(a, *(m - 1))) {
          *m = *(m - 1);
          --m;
          if (budget-- == 0) {
            *m = a;
            return false;
          }
        }
        *m = a;
      }
      return true;
    };
    if (arcs.size() <= 20) {
      insertion_sort(arcs.data(), arcs.data() + arcs.size());
    } else if (!bounded_insertion_sort(arcs.data(), arcs.data() + arcs.size(), 4 * arcs.size())) {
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
  const double dz = (R + R) / static_cast<double>(slices);
  const double zone = (R * kTwoPi) * dz;
  // The slice circles: radius and plane height, or closed when the slice has
  // no circle or a neighbour encloses it. Each neighbour adds at most one
  // circle to a slice, so every slice has room for all of them and an entry
  // is written before it is counted.
  const std::size_t n = neighbours.size();
  scratch.slices.resize(slices);
  if (scratch.pending.size() < std::size_t{slices} * n) scratch.pending.resize(std::size_t{slices} * n);
  for (std::uint16_t k = 0; k < slices; ++k) {
    SliceScratch::Slice& slice = scratch.slices[k];
    slice.count = 0;
    const double t = (static_cast<double>(k) + 0.5) * dz - R;
    const double rho2 = R * R - t * t;
    slice.open = rho2 > 0.0;
    slice.rho = slice.open ? std::sqrt(rho2) : 0.0;
    slice.inverse = 1.0 / slice.rho;
    slice.plane = t + cloud.z();
  }
  // Neighbour by neighbour, the circles it meets as (azimuth, cos alpha), in
  // neighbour order within each slice. Only the slices its sphere can cut
  // are tried: those whose plane lies within its radius of its centre, found
  // from the slice spacing and widened by a slice each way. The tests are
  // combined without branches: which of them hold follows no pattern the
  // processor could predict.
  const double last = static_cast<double>(slices) - 1.0;
  for (const SliceNeighbour& nb : neighbours) {
    const double offset = nb.z - cloud.z() + R;
    const double below = std::clamp(std::floor((offset - nb.radius) / dz - 0.5) - 1.0, 0.0, last);
    const double above = std::clamp(std::ceil((offset + nb.radius) / dz - 0.5) + 1.0, 0.0, last);
    const auto first = static_cast<std::uint16_t>(below);
    const auto final = static_cast<std::uint16_t>(above);
    const bool off_axis = nb.planar > 2.220446049250313e-16;
    const double half_inverse = 0.5 / nb.planar;
    for (std::uint32_t k = first; k <= final; ++k) {
      SliceScratch::Slice& slice = scratch.slices[k];
      const double rho = slice.rho;
      const double delta = nb.z - slice.plane;
      const double rj2 = nb.radius * nb.radius - delta * delta;
      const double rj = std::sqrt(std::max(rj2, 0.0));
      const double meet = rho + rj;
      const bool cuts = (rj2 > 0.0) & (nb.planar2 < meet * meet);
      const bool encloses = cuts & (rj >= rho + nb.planar);
      slice.open = slice.open & !encloses;
      const double cosine = (((nb.planar2 + rho * rho) - rj * rj) * half_inverse) * slice.inverse;
      scratch.pending[k * n + slice.count] = Arc{nb.azimuth, std::min(std::max(cosine, -1.0), 1.0)};
      slice.count += static_cast<std::uint32_t>(cuts & !encloses & off_axis);
    }
  }
  // The arc cosines first, over the whole list at once (a loop the compiler
  // can keep in registers), then the arcs. The neighbours come by where
  // their arcs start, so the arcs are nearly in order of start when the
  // pieces of the arcs that cross 0 go first (those from 0) and last (those
  // to 2 pi).
  for (std::uint16_t k = 0; k < slices; ++k) {
    if (!scratch.slices[k].open) continue;
    for (Arc& entry : scratch.circles(k, n)) entry.second = arc_cosine(entry.second);
  }
  std::vector<Arc>& arcs = scratch.arcs;
  std::vector<Arc>& middle = scratch.middle;
  std::vector<Arc>& last_pieces = scratch.last;
  double area = 0.0;
  for (std::uint16_t k = 0; k < slices; ++k) {
    if (!scratch.slices[k].open) continue;
    arcs.clear();
    middle.clear();
    last_pieces.clear();
    for (const auto& [phi, alpha] : scratch.circles(k, n)) {
      const double lo = phi - alpha, hi = phi + alpha;
      if (lo < 0.0) {
        last_pieces.emplace_back(lo + kTwoPi, kTwoPi);
        arcs.emplace_back(0.0, hi);
      } else if (hi > kTwoPi) {
        middle.emplace_back(lo, kTwoPi);
        arcs.emplace_back(0.0, hi - kTwoPi);
      } else {
        middle.emplace_back(lo, hi);
      }
    }
    arcs.insert(arcs.end(), middle.begin(), middle.end());
    arcs.insert(arcs.end(), last_pieces.begin(), last_pieces.end());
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
