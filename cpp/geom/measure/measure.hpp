#pragma once
// Scalar measures of a few positions: the angle at a vertex and the signed
// torsion of four points, in radians. Pure functions; every coordinate is
// widened to a 64-bit float before any arithmetic.

#include <optional>

#include "geom/types.hpp"

namespace korvalin::geom {

// The angle at `vertex` between the rays to `first` and `third`, in [0, pi].
// None when either ray has zero length; NaN coordinates give NaN.
std::optional<double> angle(const Position& first, const Position& vertex, const Position& third) noexcept;

// The signed torsion p0-p1-p2-p3 about the bond p1 to p2, in [-pi, pi]:
// positive when, looking from p1 to p2, the near bond turns clockwise to
// eclipse the far bond. None when p1 = p2 or when p0 or p3 lies on the line
// through p1 and p2; NaN coordinates give NaN.
std::optional<double> dihedral(const Position& p0, const Position& p1, const Position& p2, const Position& p3) noexcept;

}  // namespace korvalin::geom
