#pragma once
// The unit cell of a periodic system in the form every spatial search uses:
// the Cartesian cell matrix, its inverse, an integer lattice reduction for the
// minimum-image search in skewed cells, and the rectangular-cell flag. Built
// once, then only read (by any number of threads).

#include <array>
#include <cmath>
#include <cstdint>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

using Vec3d = std::array<double, 3>;

class PeriodicBox {
public:
    // Row-major 3 x 3 matrices.
    using Matrix = std::array<double, 9>;
    using IntMatrix = std::array<std::int32_t, 9>;

    // A minimum-image displacement and the lattice translation it removed:
    // displacement = (q - p) - matrix x image.
    struct Image {
        Vec3d displacement{};
        std::array<std::int64_t, 3> image{};
    };

    // From lengths a, b, c and angles alpha, beta, gamma in degrees. A
    // non-finite parameter, a length not above 0, or a cell without volume
    // fails with DegenerateCell.
    static SpatialResult<PeriodicBox> from_cell(double a, double b, double c, double alpha, double beta, double gamma);

    // Columns are the cell vectors a, b, c (a along x, b in the xy plane).
    const Matrix& matrix() const noexcept { return matrix_; }
    // Fractional = inverse x Cartesian; row k is the reciprocal vector of axis k.
    const Matrix& inverse() const noexcept { return inverse_; }
    // Unimodular T: the columns of matrix x T are the size-reduced cell
    // vectors. The identity when the reduction failed its checks.
    const IntMatrix& reduction() const noexcept { return reduction_; }
    const IntMatrix& reduction_inverse() const noexcept { return reduction_inverse_; }
    // All three angles within 1e-10 degree of 90.
    bool orthorhombic() const noexcept { return orthorhombic_; }

    // The minimum-image displacement from p to q (64-bit). When no visited
    // translation is strictly shorter than q - p, returns q - p and image 0.
    Image image_f64(const Vec3d& p, const Vec3d& q) const noexcept;
    // The displacement of image_f64 without the image.
    Vec3d displacement(const Vec3d& p, const Vec3d& q) const noexcept;
    // q - p translated by the lattice vector that rounds its fractional
    // coordinates to the nearest integers (or q - p itself when that is not
    // longer). The minimum image whenever the minimum image is no longer than
    // half the smallest width; cheaper than `displacement` in a skewed cell.
    // Inline: the surface kernels call it per neighbour.
    inline Vec3d rounded_displacement(const Vec3d& p, const Vec3d& q) const noexcept;
    // The smallest distance between two opposite faces of the cell.
    double smallest_width() const noexcept { return smallest_width_; }
    // The squared minimum-image distance: the 64-bit displacement, each
    // component narrowed to 32-bit and squared, summed as (x^2 + y^2) + z^2.
    // Inline for rectangular cells, where the searches call it per candidate.
    float distance_squared(const Position& p, const Position& q) const noexcept {
        return orthorhombic_ ? rectangular_distance_squared(p, q) : general_distance_squared(p, q);
    }
    // p moved into the primary cell (fractional coordinates in [0, 1]).
    Position wrap(const Position& p) const noexcept;

    // Same orthorhombic flag, the same matrix and inverse (compared with ==, so
    // NaN never matches) and the same reduction.
    bool same_as(const PeriodicBox& other) const noexcept;

    // The squared length of a 64-bit displacement as the searches compute it:
    // each component narrowed to 32-bit, squared, summed as (x^2 + y^2) + z^2.
    static float narrowed_length_squared(const Vec3d& d) noexcept;

private:
    PeriodicBox() = default;
    inline float rectangular_distance_squared(const Position& p, const Position& q) const noexcept;
    float general_distance_squared(const Position& p, const Position& q) const noexcept;
    template <bool WantImage>
    void minimum_image(const Vec3d& p, const Vec3d& q, Vec3d& best, std::array<std::int64_t, 3>* image) const noexcept;

    Matrix matrix_{};
    Matrix inverse_{};
    IntMatrix reduction_{};
    IntMatrix reduction_inverse_{};
    bool orthorhombic_ = false;
    // Derived once: the reduced cell vectors (matrix x reduction), their inverse
    // (reduction_inverse x inverse) and the lengths of its rows.
    Matrix reduced_{};
    Matrix reduced_inverse_{};
    Vec3d reduced_inverse_row_norms_{};
    double smallest_width_ = 0.0;
};

// Narrows a 64-bit value to 32-bit: NaN stays NaN, magnitudes above the
// largest finite 32-bit float become infinity of their sign, the rest round
// to nearest.
inline float narrow_to_f32(double value) noexcept {
    constexpr double kLargest = 3.4028234663852886e38;
    constexpr float kInfinity = __builtin_huge_valf();
    if (value > kLargest) return kInfinity;
    if (value < -kLargest) return -kInfinity;
    return static_cast<float>(value);  // NaN stays NaN
}

inline float PeriodicBox::narrowed_length_squared(const Vec3d& d) noexcept {
    const float x = narrow_to_f32(d[0]);
    const float y = narrow_to_f32(d[1]);
    const float z = narrow_to_f32(d[2]);
    return (x * x + y * y) + z * z;
}

// Halves rounded away from zero (std::round), without a library call.
inline double round_half_away(double value) noexcept {
    // Every double of magnitude 2^52 or more is an integer (NaN fails the test).
    if (!(value < 4503599627370496.0 && value > -4503599627370496.0)) return value;
    double whole = static_cast<double>(static_cast<std::int64_t>(value));
    const double rest = value - whole;
    whole += rest >= 0.5 ? 1.0 : (rest <= -0.5 ? -1.0 : 0.0);
    // Keep the sign of a zero result as std::round does.
    return whole == 0.0 ? std::copysign(0.0, value) : whole;
}

// The rectangular-cell minimum image, written out so that the searches
// inline it: s = inverse x d rounded off, and the shorter of d and
// matrix x (s - round(s)), each row summed left to right.
inline float PeriodicBox::rectangular_distance_squared(const Position& p, const Position& q) const noexcept {
    const double d0 = static_cast<double>(q[0]) - static_cast<double>(p[0]);
    const double d1 = static_cast<double>(q[1]) - static_cast<double>(p[1]);
    const double d2 = static_cast<double>(q[2]) - static_cast<double>(p[2]);
    const Matrix& m = matrix_;
    const Matrix& v = inverse_;
    double s0 = v[0] * d0 + v[1] * d1 + v[2] * d2;
    double s1 = v[3] * d0 + v[4] * d1 + v[5] * d2;
    double s2 = v[6] * d0 + v[7] * d1 + v[8] * d2;
    s0 = s0 - round_half_away(s0);
    s1 = s1 - round_half_away(s1);
    s2 = s2 - round_half_away(s2);
    const double t0 = m[0] * s0 + m[1] * s1 + m[2] * s2;
    const double t1 = m[3] * s0 + m[4] * s1 + m[5] * s2;
    const double t2 = m[6] * s0 + m[7] * s1 + m[8] * s2;
    const bool direct = (d0 * d0 + d1 * d1) + d2 * d2 <= (t0 * t0 + t1 * t1) + t2 * t2;
    return narrowed_length_squared({direct ? d0 : t0, direct ? d1 : t1, direct ? d2 : t2});
}

// s = inverse x d rounded off, and the shorter of d and matrix x s, each row
// summed left to right (as the rectangular minimum image).
inline Vec3d PeriodicBox::rounded_displacement(const Vec3d& p, const Vec3d& q) const noexcept {
    const Vec3d d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const Matrix& m = matrix_;
    const Matrix& v = inverse_;
    double s0 = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
    double s1 = v[3] * d[0] + v[4] * d[1] + v[5] * d[2];
    double s2 = v[6] * d[0] + v[7] * d[1] + v[8] * d[2];
    s0 = s0 - round_half_away(s0);
    s1 = s1 - round_half_away(s1);
    s2 = s2 - round_half_away(s2);
    const Vec3d t{m[0] * s0 + m[1] * s1 + m[2] * s2, m[3] * s0 + m[4] * s1 + m[5] * s2,
                  m[6] * s0 + m[7] * s1 + m[8] * s2};
    const bool direct = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2] <= (t[0] * t[0] + t[1] * t[1]) + t[2] * t[2];
    return direct ? d : t;
}

}  // namespace korvalin::spatial
