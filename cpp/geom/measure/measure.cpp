/*
 * Both scalar measures use the same kernels as the batched forms, but report a degenerate case as
 * an empty optional instead of NaN.
 */
#include "geom/measure/measure.hpp"

#include "geom/measure/measure_kernels.hpp"

namespace korvalin::geom {

std::optional<double> angle(const Position& first, const Position& vertex, const Position& third) noexcept {
    const Vec3 u = widened_difference(first, vertex);
    const Vec3 v = widened_difference(third, vertex);
    const double uu = dot(u, u);
    const double vv = dot(v, v);
    // NaN fails these comparisons, so a NaN coordinate yields an engaged optional holding NaN, not
    // an empty one.
    if (uu <= 0.0 || vv <= 0.0) return std::nullopt;
    return detail::angle_from(dot(u, v), uu, vv);
}

std::optional<double> dihedral(const Position& p0, const Position& p1, const Position& p2,
                               const Position& p3) noexcept {
    // The kernel takes doubles, so widening comes before its first subtraction.
    const Vec3 a = widen(p0), b = widen(p1), c = widen(p2), d = widen(p3);
    const detail::TorsionTerms terms =
        detail::torsion_terms(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], d[0], d[1], d[2]);
    if (!terms.defined) return std::nullopt;
    return detail::polynomial_atan2(terms.y, terms.x);
}

}  // namespace korvalin::geom
