// Dihedra of four points and the placement of an atom from three references.
#include "geom/ic/internal_coordinates.hpp"

#include <cmath>

#include "geom/measure/measure.hpp"

namespace korvalin::geom::ic {

// Gathers both bond angles, the three lengths and the torsion in one go, or nothing at all, so a
// caller never sees a partly filled result.
std::optional<Dihedron> Dihedron::from_points(const Position& a, const Position& b, const Position& c,
                                              const Position& d) noexcept {
    const Vec3 ba = widened_difference(a, b);
    const Vec3 bc = widened_difference(c, b);
    const Vec3 cb = widened_difference(b, c);
    const Vec3 cd = widened_difference(d, c);
    const double ab2 = dot(ba, ba);
    const double bc2 = dot(bc, bc);
    const double cd2 = dot(cd, cd);
    if (ab2 <= 0.0 || bc2 <= 0.0 || dot(cb, cb) <= 0.0 || cd2 <= 0.0) return std::nullopt;
    const auto torsion = dihedral(a, b, c, d);
    if (!torsion) return std::nullopt;
    Dihedron out;
    out.length_ab = std::sqrt(ab2);
    // angle is dereferenced without a test here and below, which relies on coincident neighbouring
    // points having been turned away above.
    out.angle_abc = *angle(a, b, c);
    out.length_bc = std::sqrt(bc2);
    out.angle_bcd = *angle(b, c, d);
    out.length_cd = std::sqrt(cd2);
    out.torsion = *torsion;
    return out;
}

std::optional<Position> place_atom(const Position& a, const Position& b, const Position& c, double length, double angle,
                                   double torsion) noexcept {
    // A length of 0 is accepted and puts the new atom exactly on c.
    if (!std::isfinite(length) || !(length >= 0.0) || !std::isfinite(angle) || !std::isfinite(torsion)) {
        return std::nullopt;
    }
    const Vec3 u{static_cast<double>(b[0] - c[0]), static_cast<double>(b[1] - c[1]), static_cast<double>(b[2] - c[2])};
    const double uu = dot(u, u);
    if (uu <= 0.0) return std::nullopt;
    const double u_length = std::sqrt(uu);
    const Vec3 u_hat{u[0] / u_length, u[1] / u_length, u[2] / u_length};
    const Vec3 w{static_cast<double>(a[0] - b[0]), static_cast<double>(a[1] - b[1]), static_cast<double>(a[2] - b[2])};
    const Vec3 n = cross(w, u_hat);
    const double nn = dot(n, n);
    // Zero when a equals b or the three references are collinear: no plane exists from which to
    // measure the torsion.
    if (nn <= 0.0) return std::nullopt;
    const double n_length = std::sqrt(nn);
    const Vec3 n_hat{n[0] / n_length, n[1] / n_length, n[2] / n_length};
    // u_hat, m and n_hat are perpendicular unit vectors, with m pointing to the side of a, so
    // torsion 0 puts the new atom on that side.
    const Vec3 m = cross(u_hat, n_hat);
    const double ca = std::cos(angle);
    const double sa = std::sin(angle);
    const double ct = std::cos(torsion);
    const double st = std::sin(torsion);
    Position out{};
    for (int k = 0; k < 3; ++k) {
        // With a = (1,1,0), b = (1,0,0), c = (0,0,0): u_hat = (1,0,0), n_hat = (0,0,-1), m =
        // (0,1,0). Length 1, angle pi/2 and torsion 0 give (0,1,0), up to rounding; torsion pi/2
        // gives (0,0,-1).
        const double step = ca * u_hat[k] + sa * ct * m[k] + sa * st * n_hat[k];
        out[k] = static_cast<float>(static_cast<double>(c[k]) + length * step);
    }
    return out;
}

}  // namespace korvalin::geom::ic
