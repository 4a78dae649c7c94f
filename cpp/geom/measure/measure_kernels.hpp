#pragma once
// The per-row formulas shared by the scalar measures and their batched forms,
// so that both compute every value the same way. Internal to geom.

#include <algorithm>
#include <cmath>

#include "geom/types.hpp"

namespace korvalin::geom::detail {

// acos of u.v / sqrt(|u|^2 |v|^2), the cosine clamped to [-1, 1] (NaN passes).
inline double angle_from(double uv, double uu, double vv) noexcept {
  double cosine = uv / std::sqrt(uu * vv);
  cosine = std::max(cosine, -1.0);
  cosine = std::min(cosine, 1.0);
  return std::acos(cosine);
}

// The torsion of four widened points; false when it has no value (a
// zero-length middle bond, or an outer point on the middle bond's line).
inline bool torsion_of(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, double& out) noexcept {
  const Vec3 b1 = p1 - p0;
  const Vec3 b2 = p2 - p1;
  const Vec3 b3 = p3 - p2;
  const double b2b2 = dot(b2, b2);
  if (b2b2 <= 0.0) return false;
  const Vec3 m1 = cross(b1, b2);
  if (dot(m1, m1) <= 0.0) return false;
  const Vec3 m2 = cross(b2, b3);
  if (dot(m2, m2) <= 0.0) return false;
  const double y = dot(cross(m1, m2), b2) / std::sqrt(b2b2);
  const double x = dot(m1, m2);
  if (x == 0.0 && y == 0.0) return false;
  out = std::atan2(y, x);
  return true;
}

}  // namespace korvalin::geom::detail
