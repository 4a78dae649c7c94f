#pragma once
// Internal to the cell-list searches: the listed atoms' coordinates copied
// into cell order, so the inner loops read three contiguous columns, and the
// loops that compare one atom with a run of cell members.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/model/pair_buffer.hpp"

namespace korvalin::spatial::cell::detail {

// Coordinates parallel to CellList::atoms().
struct GatheredCoordinates {
  std::vector<float> x;
  std::vector<float> y;
  std::vector<float> z;

  explicit GatheredCoordinates(const CellList& list) {
    const auto atoms = list.atoms();
    const auto positions = list.positions();
    x.resize(atoms.size());
    y.resize(atoms.size());
    z.resize(atoms.size());
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      const Position& p = positions[atoms[k]];
      x[k] = p[0];
      y[k] = p[1];
      z[k] = p[2];
    }
  }
};

// Pairs of atom `a` at (ax, ay, az) with the members [begin, end) of the
// gathered columns, kept as (min, max, d^2) when d^2 <= c2. With
// `only_greater`, members whose index is not above a are written but not
// kept; otherwise members equal to a are dropped.
template <bool OnlyGreater>
inline void scan_members(PairBuffer& out, std::uint32_t a, float ax, float ay, float az,
                         const std::uint32_t* ids, const GatheredCoordinates& g, std::uint64_t begin,
                         std::uint64_t end, float c2) {
  out.ensure(static_cast<std::size_t>(end - begin));
  const float* xs = g.x.data();
  const float* ys = g.y.data();
  const float* zs = g.z.data();
  for (std::uint64_t k = begin; k < end; ++k) {
    const float dx = xs[k] - ax;
    const float dy = ys[k] - ay;
    const float dz = zs[k] - az;
    const float d2 = (dx * dx + dy * dy) + dz * dz;
    const std::uint32_t b = ids[k];
    const bool keep = OnlyGreater ? (b > a) : (b != a);
    out.put(std::min(a, b), std::max(a, b), d2, keep && d2 <= c2);
  }
}

}  // namespace korvalin::spatial::cell::detail
