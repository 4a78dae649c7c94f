#include "geom/measure/measure.hpp"

#include <algorithm>
#include <cmath>

#include "geom/measure/measure_kernels.hpp"

namespace korvalin::geom {

std::optional<double> angle(const Position& first, const Position& vertex, const Position& third) noexcept {
  const Vec3 u = widened_difference(first, vertex);
  const Vec3 v = widened_difference(third, vertex);
  const double uu = dot(u, u);
  const double vv = dot(v, v);
  if (uu <= 0.0 || vv <= 0.0) return std::nullopt;
  return detail::angle_from(dot(u, v), uu, vv);
}

std::optional<double> dihedral(const Position& p0, const Position& p1, const Position& p2,
                               const Position& p3) noexcept {
  double value = 0.0;
  if (!detail::torsion_of(widen(p0), widen(p1), widen(p2), widen(p3), value)) return std::nullopt;
  return value;
}

}  // namespace korvalin::geom
