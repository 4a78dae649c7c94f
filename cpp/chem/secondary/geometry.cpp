#include "chem/secondary/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::chem::secondary {

namespace {

float squared_distance(const core::Vec3f& a, const core::Vec3f& b) noexcept {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

struct Vec3d {
    double x, y, z;
};

Vec3d to_double(const core::Vec3f& p) noexcept { return {p[0], p[1], p[2]}; }
Vec3d minus(const Vec3d& a, const Vec3d& b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vec3d& a, const Vec3d& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d cross(const Vec3d& a, const Vec3d& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The nearest integer to a finite x, halves away from zero, without a library
// call: the truncation and the remainder are exact, and from 2^52 on every
// double is an integer.
double round_half_away(double x) noexcept {
    if (!(x > -4503599627370496.0 && x < 4503599627370496.0)) return x;
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));
    const double rest = x - whole;
    if (rest >= 0.5) return whole + 1.0;
    if (rest <= -0.5) return whole - 1.0;
    return whole;
}

constexpr double kDegenerate = 2.220446049250313e-16;
constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

std::optional<core::Vec3f> amide_hydrogen(std::span<const DsspBackbone> backbones, std::size_t donor,
                                          float nh_length) noexcept {
    if (donor >= backbones.size() || !backbones[donor].n) return std::nullopt;
    return amide_hydrogen_after(backbones[donor], donor == 0 ? nullptr : &backbones[donor - 1], nh_length);
}

double pair_energy(const core::Vec3f& acceptor_c, const core::Vec3f& acceptor_o, const core::Vec3f& donor_n,
                   const core::Vec3f& donor_h, double coupling_constant) noexcept {
    return energy_of_squares({squared_distance(acceptor_o, donor_n), squared_distance(acceptor_c, donor_h),
                              squared_distance(acceptor_o, donor_h), squared_distance(acceptor_c, donor_n)},
                             coupling_constant);
}

double energy_of_squares(const std::array<float, 4>& squares, double coupling_constant) noexcept {
#if defined(__SSE2__)
    // The roots and quotients two at a time: each lane rounds as its scalar
    // operation would, so the energy is the same to the bit.
    const __m128 single = _mm_loadu_ps(squares.data());
    const __m128d on_ch = _mm_sqrt_pd(_mm_cvtps_pd(single));
    const __m128d oh_cn = _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(single, single)));
    // A NaN (or infinite) coordinate makes no bond, rather than the strongest one.
    if (_mm_movemask_pd(_mm_or_pd(_mm_cmpunord_pd(on_ch, on_ch), _mm_cmpunord_pd(oh_cn, oh_cn))) != 0) return 0.0;
    const __m128d half = _mm_set1_pd(0.5);
    if (_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(on_ch, half), _mm_cmplt_pd(oh_cn, half))) != 0) return kMinimumEnergy;
    const __m128d one = _mm_set1_pd(1.0);
    alignas(16) std::array<double, 4> inverse;  // 1/on, 1/ch, 1/oh, 1/cn
    _mm_store_pd(inverse.data(), _mm_div_pd(one, on_ch));
    _mm_store_pd(inverse.data() + 2, _mm_div_pd(one, oh_cn));
    const double energy = coupling_constant * (inverse[0] + inverse[1] - inverse[2] - inverse[3]);
#else
    const double on = std::sqrt(static_cast<double>(squares[0]));
    const double ch = std::sqrt(static_cast<double>(squares[1]));
    const double oh = std::sqrt(static_cast<double>(squares[2]));
    const double cn = std::sqrt(static_cast<double>(squares[3]));
    // A NaN (or infinite) coordinate makes no bond, rather than the strongest one.
    if (std::isnan(on) || std::isnan(ch) || std::isnan(oh) || std::isnan(cn)) return 0.0;
    if (on < 0.5 || ch < 0.5 || oh < 0.5 || cn < 0.5) return kMinimumEnergy;
    const double energy = coupling_constant * (1.0 / on + 1.0 / ch - 1.0 / oh - 1.0 / cn);
#endif
    return std::max(round_half_away(energy * 1000.0) / 1000.0, kMinimumEnergy);
}

double bond_energy(std::span<const DsspBackbone> backbones, std::size_t acceptor, std::size_t donor,
                   double coupling_constant, float nh_length) noexcept {
    if (acceptor >= backbones.size() || donor >= backbones.size() || backbones[donor].proline) return 0.0;
    const std::optional<core::Vec3f> h = amide_hydrogen(backbones, donor, nh_length);
    const DsspBackbone& a = backbones[acceptor];
    if (!h || !a.c || !a.o) return 0.0;
    return pair_energy(*a.c, *a.o, *backbones[donor].n, *h, coupling_constant);
}

namespace {

// The two arguments of the torsion's arc tangent: y, a multiple of its sine,
// then x, of its cosine (both by the same positive factor, y before the
// division by |b2|); none when the torsion is undefined.
struct TorsionParts {
    double sine, cosine, axis_squared;
};

std::optional<TorsionParts> torsion_parts(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3,
                                          const core::Vec3f& p4) noexcept {
    const Vec3d a = to_double(p1), b = to_double(p2), c = to_double(p3), d = to_double(p4);
    const Vec3d b1 = minus(b, a), b2 = minus(c, b), b3 = minus(d, c);
    const Vec3d u = cross(b1, b2), w = cross(b2, b3);
    if (dot(u, u) <= kDegenerate || dot(w, w) <= kDegenerate) return std::nullopt;
    return TorsionParts{dot(cross(u, w), b2), dot(u, w), dot(b2, b2)};
}

Torsion angle_of(const TorsionParts& parts) noexcept {
    const double y = parts.sine / std::sqrt(parts.axis_squared);
    const double angle = std::atan2(y, parts.cosine) * kDegreesPerRadian;
    // atan2 gives -pi for a negative zero y; the range is (-180, 180].
    return {true, angle <= -180.0 ? 180.0 : angle};
}

}  // namespace

Torsion torsion(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3, const core::Vec3f& p4) noexcept {
    const std::optional<TorsionParts> parts = torsion_parts(p1, p2, p3, p4);
    return parts ? angle_of(*parts) : Torsion{};
}

namespace {

// Whether the quadrants of the parts' signs leave [low, high] possible (the
// sine's sign is y's, over the positive |b2|). NaN parts pass, and are then
// within no range by their angle.
bool quadrant_possible(const TorsionParts& parts, double low, double high) noexcept {
    if (low > 0.0 && parts.sine <= 0.0) return false;
    if (high < 0.0 && parts.sine >= 0.0) return false;
    if ((low > 90.0 || high < -90.0) && parts.cosine >= 0.0) return false;
    if (low > -90.0 && high < 90.0 && parts.cosine < 0.0) return false;
    return true;
}

}  // namespace

bool torsion_within(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3, const core::Vec3f& p4,
                    double low, double high) noexcept {
    const std::optional<TorsionParts> parts = torsion_parts(p1, p2, p3, p4);
    if (!parts || !quadrant_possible(*parts, low, high)) return false;
    const Torsion t = angle_of(*parts);
    return t.angle >= low && t.angle <= high;
}

TorsionWindow::TorsionWindow(double low_, double high_) noexcept
    : low(low_),
      high(high_),
      cos_low(std::cos(low_ / kDegreesPerRadian)),
      sin_low(std::sin(low_ / kDegreesPerRadian)),
      cos_high(std::cos(high_ / kDegreesPerRadian)),
      sin_high(std::sin(high_ / kDegreesPerRadian)),
      by_direction((low_ > 0.0 && high_ < 180.0) || (low_ > -180.0 && high_ < 0.0)) {}

bool torsion_within(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3, const core::Vec3f& p4,
                    const TorsionWindow& window) noexcept {
    const std::optional<TorsionParts> parts = torsion_parts(p1, p2, p3, p4);
    if (!parts || !quadrant_possible(*parts, window.low, window.high)) return false;
    if (window.by_direction) {
        // The vector (x, y) whose arc tangent is the angle lies in the closed
        // half-plane of both bounds (the quadrant test kept y's sign), where
        // x sin(b) - y cos(b) = r sin(b - angle) has the sign of b - angle.
        // Decided only at least 1e-9 radians from a bound, far beyond the
        // rounding of these products and of the arc tangent; NaN falls through.
        const double y = parts->sine / std::sqrt(parts->axis_squared), x = parts->cosine;
        const double margin = 1e-9 * (std::fabs(x) + std::fabs(y));
        const double below_low = x * window.sin_low - y * window.cos_low;     // > 0: angle < low
        const double below_high = x * window.sin_high - y * window.cos_high;  // > 0: angle < high
        if (below_low > margin || below_high < -margin) return false;
        if (below_low < -margin && below_high > margin) return true;
    }
    const Torsion t = angle_of(*parts);
    return t.angle >= window.low && t.angle <= window.high;
}

}  // namespace korvalin::chem::secondary
