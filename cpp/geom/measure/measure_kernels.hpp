#pragma once
// The per-row formulas shared by the scalar measures and their batched forms,
// so that both compute every value the same way, bit for bit. Internal to
// geom.

#include <algorithm>
#include <cmath>

#include "geom/measure/atan_polynomial.hpp"
#include "geom/types.hpp"

namespace korvalin::geom::detail {

// acos of u.v / sqrt(|u|^2 |v|^2), the cosine clamped to [-1, 1] (NaN passes).
inline double angle_from(double uv, double uu, double vv) noexcept {
    double cosine = uv / std::sqrt(uu * vv);
    cosine = std::max(cosine, -1.0);
    cosine = std::min(cosine, 1.0);
    return std::acos(cosine);
}

// P(z) of the atan polynomial by Estrin's scheme: pairs of terms first, then
// pairs of pairs, so that the chain of dependent operations is five deep
// instead of twenty.
inline double atan_polynomial(double z) noexcept {
    static_assert(kAtanTerms == 21);
    const double* c = kAtanCoefficients;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    const double z16 = z8 * z8;
    const double q0 = c[0] + c[1] * z, q1 = c[2] + c[3] * z, q2 = c[4] + c[5] * z, q3 = c[6] + c[7] * z;
    const double q4 = c[8] + c[9] * z, q5 = c[10] + c[11] * z, q6 = c[12] + c[13] * z, q7 = c[14] + c[15] * z;
    const double q8 = c[16] + c[17] * z, q9 = c[18] + c[19] * z;
    const double r0 = q0 + q1 * z2, r1 = q2 + q3 * z2, r2 = q4 + q5 * z2, r3 = q6 + q7 * z2, r4 = q8 + q9 * z2;
    const double s0 = r0 + r1 * z4, s1 = r2 + r3 * z4, s2 = r4 + c[20] * z4;
    return (s0 + s1 * z8) + s2 * z16;
}

// atan2(y, x) in [-pi, pi], within 2 units in the last place, written
// without branches so that a loop of them vectorises: the smaller of |x|, |y|
// over the larger goes through the polynomial, then pi / 2 - r and pi - r
// restore the octant and the sign of y is copied. NaN in, NaN out; the exact
// values 0, pi / 4, pi / 2 and pi come out exactly.
inline double polynomial_atan2(double y, double x) noexcept {
    const double a = std::fabs(y);
    const double b = std::fabs(x);
    const bool steep = a > b;
    const double t = (steep ? b : a) / (steep ? a : b);
    const double z = t * t;
    const double p = atan_polynomial(z);
    double r = t + t * (z * p);
    r = steep ? (kHalfPiHigh - r) + kHalfPiLow : r;
    r = x < 0.0 ? (kPiHigh - r) + kPiLow : r;
    return std::copysign(r, y);
}

// The two coordinates of a torsion p0-p1-p2-p3 (of widened points given as
// twelve numbers) whose atan2 is the angle, and whether it is defined: the
// middle bond has length and neither outer point lies on its line (NaN
// counts as defined, so it reaches the result).
struct TorsionTerms {
    double y;
    double x;
    bool defined;
};

inline TorsionTerms torsion_terms(double x0, double y0, double z0, double x1, double y1, double z1, double x2,
                                  double y2, double z2, double x3, double y3, double z3) noexcept {
    const Vec3 b1{x1 - x0, y1 - y0, z1 - z0};
    const Vec3 b2{x2 - x1, y2 - y1, z2 - z1};
    const Vec3 b3{x3 - x2, y3 - y2, z3 - z2};
    const double b2b2 = dot(b2, b2);
    const Vec3 m1 = cross(b1, b2);
    const Vec3 m2 = cross(b2, b3);
    const double y = dot(cross(m1, m2), b2) / std::sqrt(b2b2);
    const double x = dot(m1, m2);
    const bool defined = !(b2b2 <= 0.0) & !(dot(m1, m1) <= 0.0) & !(dot(m2, m2) <= 0.0) & !((x == 0.0) & (y == 0.0));
    return {y, x, defined};
}

}  // namespace korvalin::geom::detail
