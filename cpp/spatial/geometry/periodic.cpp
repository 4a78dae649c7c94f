/*
 * Turns cell lengths and angles into a cell matrix and finds, for two points, the lattice copy
 * that brings them closest. from_cell derives its members in a fixed order, because each step
 * reads the ones before: matrix, integer reduction, inverse, then the reduced vectors and widths.
 * Distance queries split on the rectangular flag: a rectangular cell needs one rounding, while a
 * skewed cell rounds in the reduced basis and then tries the translations around that result. The
 * integer helpers saturate or report overflow, so a reduction that went out of range is dropped
 * instead of wrapping round.
 */
#include "spatial/geometry/periodic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace korvalin::spatial {

namespace {

// Used as an absolute threshold, not one scaled to the cell: a cube of edge 1e-6 has determinant
// 1e-18 and is rejected as degenerate.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kDegrees = 0.017453292519943295;
// Ends a reduction that never settles. With a = (10,0,0), b = (5,10,0), c = (0,0,10) the ratio is
// exactly one half, so b flips between (-5,10,0) and (5,10,0) on every pass.
constexpr int kMaximumReductionPasses = 256;
// Caps the offsets tried per axis and sizes the tables in minimum_image: 33 entries each, so at
// most 33^3 = 35937 candidates.
constexpr int kMaximumSearchRadius = 16;

using IntMatrix64 = std::array<std::int64_t, 9>;

double length_squared(const Vec3d& v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

// m x v, each row summed left to right.
Vec3d multiply(const PeriodicBox::Matrix& m, const Vec3d& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Converts to a signed 64-bit integer, saturating; NaN gives 0.
std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    // The literal rounds to 2^63 as a double, which is already out of range, so the test must be
    // >=. Casting such a value would be undefined behaviour.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum overflows only when both operands have the same sign, so the sign of b gives the
    // direction.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // Subtracting a negative b can only overflow upwards, hence the reverse of saturating_add.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a * b - c * d with overflow checks.
std::optional<std::int64_t> checked_cross(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    std::int64_t ab = 0;
    std::int64_t cd = 0;
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(c, d, &cd) ||
        __builtin_sub_overflow(ab, cd, &out)) {
        return std::nullopt;
    }
    return out;
}

// Determinant and adjugate of an integer matrix with every step checked.
struct IntInverse {
    std::int64_t determinant = 0;
    IntMatrix64 adjugate{};
};

// Builds the nine signed cofactors, expands the determinant along the first row and transposes the
// cofactors into the adjugate. Gives nothing as soon as one step overflows.
std::optional<IntInverse> integer_adjugate(const IntMatrix64& t) {
    // cofactor(r, c) for the minor that leaves out row r and column c.
    IntMatrix64 cofactor{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r0 = r == 0 ? 1 : 0;
            const int r1 = r == 2 ? 1 : 2;
            const int c0 = c == 0 ? 1 : 0;
            const int c1 = c == 2 ? 1 : 2;
            auto minor = checked_cross(t[r0 * 3 + c0], t[r1 * 3 + c1], t[r0 * 3 + c1], t[r1 * 3 + c0]);
            if (!minor) return std::nullopt;
            std::int64_t value = *minor;
            if ((r + c) % 2 == 1) {
                // The smallest 64-bit value has no positive counterpart, so negating it would
                // overflow.
                if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
                value = -value;
            }
            cofactor[r * 3 + c] = value;
        }
    }
    IntInverse out;
    std::int64_t det = 0;
    for (int c = 0; c < 3; ++c) {
        std::int64_t term = 0;
        if (__builtin_mul_overflow(t[c], cofactor[c], &term) || __builtin_add_overflow(det, term, &det)) {
            return std::nullopt;
        }
    }
    out.determinant = det;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out.adjugate[r * 3 + c] = cofactor[c * 3 + r];
    }
    return out;
}

bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Size-reduces the columns of `matrix` and returns the unimodular transform
// and its inverse, or nothing when the result fails its checks.
std::optional<std::pair<PeriodicBox::IntMatrix, PeriodicBox::IntMatrix>> lattice_reduction(
    const PeriodicBox::Matrix& matrix) {
    std::array<Vec3d, 3> basis{};
    for (int col = 0; col < 3; ++col) basis[col] = {matrix[col], matrix[3 + col], matrix[6 + col]};
    IntMatrix64 t{1, 0, 0, 0, 1, 0, 0, 0, 1};
    constexpr int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int pass = 0; pass < kMaximumReductionPasses; ++pass) {
        bool changed = false;
        for (int i = 0; i < 3; ++i) {
            for (int j : kOthers[i]) {
                const double n = length_squared(basis[j]);
                // A vanished or non-finite vector cannot be divided by; the negated test also
                // catches NaN.
                if (!(n > 0.0 && std::isfinite(n))) continue;
                const double dot = (basis[i][0] * basis[j][0] + basis[i][1] * basis[j][1]) + basis[i][2] * basis[j][2];
                // The whole number of basis[j] steps to take out of basis[i]. For a = (10,0,0) and
                // b = (12,10,0), dot / n is 120 / 100 = 1.2, so mu is 1, b becomes (2,10,0) and
                // column 1 of t becomes (-1,1,0).
                const double mu = std::round(dot / n);
                if (!std::isfinite(mu) || mu == 0.0) continue;
                for (int k = 0; k < 3; ++k) basis[i][k] = basis[i][k] - mu * basis[j][k];
                const std::int64_t m = saturating_i64(mu);
                for (int row = 0; row < 3; ++row) {
                    // The same column step as on the basis, which keeps basis = matrix x t.
                    // Skipping it would leave the transform describing other vectors.
                    t[row * 3 + i] = saturating_sub(t[row * 3 + i], saturating_mul(m, t[row * 3 + j]));
                }
                changed = true;
            }
        }
        if (!changed) break;
    }
    const auto inverse = integer_adjugate(t);
    // Only a determinant of 1 or -1 gives an inverse in whole numbers, which means both bases span
    // the same lattice.
    if (!inverse || (inverse->determinant != 1 && inverse->determinant != -1)) return std::nullopt;
    PeriodicBox::IntMatrix forward{};
    PeriodicBox::IntMatrix backward{};
    for (int k = 0; k < 9; ++k) {
        // Dividing by the determinant equals multiplying by it here, since it is 1 or -1.
        const std::int64_t inv = inverse->adjugate[k] * inverse->determinant;
        if (!fits_i32(t[k]) || !fits_i32(inv)) return std::nullopt;
        forward[k] = static_cast<std::int32_t>(t[k]);
        backward[k] = static_cast<std::int32_t>(inv);
    }
    return std::pair{forward, backward};
}

}  // namespace

namespace {

// The rectangular-cell minimum image: s = inverse x d rounded off, and the
// shorter of d and matrix x s. True (with `best` and the lattice rounding `n`
// set) when the translated image is strictly shorter.
inline bool rectangular_image(const PeriodicBox::Matrix& matrix, const PeriodicBox::Matrix& inverse, const Vec3d& d,
                              Vec3d& best, Vec3d& n) noexcept {
    Vec3d s = multiply(inverse, d);
    for (int k = 0; k < 3; ++k) {
        n[k] = round_half_away(s[k]);
        s[k] = s[k] - n[k];
    }
    const Vec3d shorter = multiply(matrix, s);
    // On a tie the untranslated d wins and `best` is left untouched, so callers set it beforehand.
    // `best` may be the same object as d, because it is written only after the last read of d.
    if (length_squared(d) <= length_squared(shorter)) return false;
    best = shorter;
    return true;
}

}  // namespace

SpatialResult<PeriodicBox> PeriodicBox::from_cell(double a, double b, double c, double alpha, double beta,
                                                  double gamma) {
    const auto degenerate = std::unexpected(SpatialError::degenerate_cell());
    for (double v : {a, b, c, alpha, beta, gamma}) {
        if (!std::isfinite(v)) return degenerate;
    }
    if (!(a > 0.0 && b > 0.0 && c > 0.0)) return degenerate;

    PeriodicBox box;
    // The flag selects the query path but does not clean the matrix: cos(90 degrees) comes out
    // near 6e-17, so tiny off-diagonal terms remain.
    box.orthorhombic_ =
        std::fabs(alpha - 90.0) < 1e-10 && std::fabs(beta - 90.0) < 1e-10 && std::fabs(gamma - 90.0) < 1e-10;

    const double ra = alpha * kDegrees;
    const double rb = beta * kDegrees;
    const double rg = gamma * kDegrees;
    const double sg = std::sin(rg);
    // cy divides by this sine. Gamma of 0 or 180 puts a and b on one line and stops here.
    if (!std::isfinite(sg) || !(std::fabs(sg) > kEpsilon)) return degenerate;
    const double cx = c * std::cos(rb);
    const double cy = c * (std::cos(ra) - std::cos(rb) * std::cos(rg)) / sg;
    // What is left of c squared after its x and y parts. It is negative when the angles cannot
    // meet in space: 30, 30, 90 with c = 1 gives 1 - 0.75 - 0.75 = -0.5.
    const double cz2 = std::fma(c, c, -std::fma(cx, cx, cy * cy));
    if (!std::isfinite(cz2) || !(cz2 > kEpsilon)) return degenerate;
    const double cz = std::sqrt(cz2);

    Matrix& m = box.matrix_;
    m = {a, b * std::cos(rg), cx, 0.0, b * sg, cy, 0.0, 0.0, cz};
    const double det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || !(std::fabs(det) > kEpsilon)) return degenerate;

    if (auto reduced = lattice_reduction(m)) {
        box.reduction_ = reduced->first;
        box.reduction_inverse_ = reduced->second;
    } else {
        // The identity is a valid transform for every cell, so a failed reduction does not fail
        // the cell; the search then works on the original vectors.
        box.reduction_ = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        box.reduction_inverse_ = box.reduction_;
    }

    // The inverse from the adjugate.
    Matrix& inv = box.inverse_;
    inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;

    // Reduced vectors R = matrix x T and Rinv = T^-1 x inverse.
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            box.reduced_[r * 3 + col] = m[r * 3] * box.reduction_[col] + m[r * 3 + 1] * box.reduction_[3 + col] +
                                        m[r * 3 + 2] * box.reduction_[6 + col];
            box.reduced_inverse_[r * 3 + col] = box.reduction_inverse_[r * 3] * inv[col] +
                                                box.reduction_inverse_[r * 3 + 1] * inv[3 + col] +
                                                box.reduction_inverse_[r * 3 + 2] * inv[6 + col];
        }
    }
    for (int r = 0; r < 3; ++r) {
        const Vec3d row{box.reduced_inverse_[r * 3], box.reduced_inverse_[r * 3 + 1], box.reduced_inverse_[r * 3 + 2]};
        // The most that fractional coordinate r can change per unit of Cartesian length;
        // minimum_image uses it to bound its search.
        box.reduced_inverse_row_norms_[r] = std::sqrt(length_squared(row));
    }
    // Width k, between the faces the other two vectors span: 1 / |row k of
    // the inverse|.
    box.smallest_width_ = std::numeric_limits<double>::infinity();
    for (int r = 0; r < 3; ++r) {
        // With a = b = 10, gamma 60 and the other angles 90, the width along a is 10 x sin(60) =
        // 8.66, less than the edge itself.
        const double norm = std::sqrt(length_squared({inv[r * 3], inv[r * 3 + 1], inv[r * 3 + 2]}));
        box.smallest_width_ = std::min(box.smallest_width_, 1.0 / norm);
    }
    return box;
}

// Starts from the plain difference and replaces it only by a strictly shorter translated copy.
// `image` is touched only when WantImage is true, so it may be null otherwise.
template <bool WantImage>
void PeriodicBox::minimum_image(const Vec3d& p, const Vec3d& q, Vec3d& best,
                                std::array<std::int64_t, 3>* image) const noexcept {
    const Vec3d d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    best = d;
    if constexpr (WantImage) *image = {0, 0, 0};

    if (orthorhombic_) {
        Vec3d n{};
        if (!rectangular_image(matrix_, inverse_, d, best, n)) return;
        if constexpr (WantImage) *image = {saturating_i64(n[0]), saturating_i64(n[1]), saturating_i64(n[2])};
        return;
    }

    // Split into the nearest lattice point n and a remainder e within half a cell per axis, both
    // in the reduced basis.
    const Vec3d u = multiply(reduced_inverse_, d);
    Vec3d n{};
    Vec3d e{};
    for (int k = 0; k < 3; ++k) {
        n[k] = round_half_away(u[k]);
        e[k] = u[k] - n[k];
    }
    // Length of the rounded candidate, an upper bound on the minimum. If it is not finite, the
    // plain difference stands.
    const double rho = std::sqrt(length_squared(multiply(reduced_, e)));
    if (!std::isfinite(rho)) return;
    std::array<int, 3> reach{};
    for (int k = 0; k < 3; ++k) {
        // A copy no longer than rho lies at most 2 rho from the rounded one, so its offset on axis
        // k is at most 2 rho times the row norm. With rho 6 and norm 0.1 that is 1.2, so reach 2.
        // The factor and the added term absorb rounding error.
        const double bound = std::ceil(std::fma(2.0 * rho * reduced_inverse_row_norms_[k], 1.000000001, 1e-9));
        reach[k] = static_cast<int>(std::clamp(bound, 0.0, static_cast<double>(kMaximumSearchRadius)));
    }
    double best_length = length_squared(d);
    std::array<int, 3> winner{};
    bool translated = false;
    const Matrix& r = reduced_;
    // Candidate c = R x (e - (i, j, k)), row by row ((r0 f0 + r1 f1) + r2 f2):
    // the column products are formed once per offset and the sums in the same
    // order, so every candidate is computed exactly as written out.
    constexpr int kSide = 2 * kMaximumSearchRadius + 1;
    // Only the entries within reach are written and read.
    std::array<Vec3d, kSide> first;
    std::array<Vec3d, kSide> second;
    std::array<Vec3d, kSide> third;
    for (int i = -reach[0]; i <= reach[0]; ++i) {
        const double f = e[0] - i;
        // Adding the radius maps offsets -16..16 to indices 0..32.
        first[i + kMaximumSearchRadius] = {r[0] * f, r[3] * f, r[6] * f};
    }
    for (int j = -reach[1]; j <= reach[1]; ++j) {
        const double f = e[1] - j;
        second[j + kMaximumSearchRadius] = {r[1] * f, r[4] * f, r[7] * f};
    }
    for (int k = -reach[2]; k <= reach[2]; ++k) {
        const double f = e[2] - k;
        third[k + kMaximumSearchRadius] = {r[2] * f, r[5] * f, r[8] * f};
    }
    for (int i = -reach[0]; i <= reach[0]; ++i) {
        const Vec3d& a = first[i + kMaximumSearchRadius];
        for (int j = -reach[1]; j <= reach[1]; ++j) {
            const Vec3d& b = second[j + kMaximumSearchRadius];
            const Vec3d ab{a[0] + b[0], a[1] + b[1], a[2] + b[2]};
            for (int k = -reach[2]; k <= reach[2]; ++k) {
                const Vec3d& t = third[k + kMaximumSearchRadius];
                const Vec3d c{ab[0] + t[0], ab[1] + t[1], ab[2] + t[2]};
                const double length = length_squared(c);
                // Strict, so among equal lengths the plain difference wins first, then the
                // earliest (i, j, k); the loop order is therefore part of the result.
                if (length < best_length) {
                    best_length = length;
                    best = c;
                    winner = {i, j, k};
                    translated = true;
                }
            }
        }
    }
    if constexpr (WantImage) {
        if (translated) {
            std::array<std::int64_t, 3> lattice{};
            // The total translation in reduced vectors. The reduction matrix then turns it into
            // original cell vectors: if its column 1 is (-1,1,0), the reduced step (0,1,0) becomes
            // image (-1,1,0).
            for (int k = 0; k < 3; ++k) lattice[k] = saturating_add(saturating_i64(n[k]), winner[k]);
            for (int row = 0; row < 3; ++row) {
                std::int64_t sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum = saturating_add(sum, saturating_mul(reduction_[row * 3 + k], lattice[k]));
                (*image)[row] = sum;
            }
        }
    }
}

PeriodicBox::Image PeriodicBox::image_f64(const Vec3d& p, const Vec3d& q) const noexcept {
    Image out;
    minimum_image<true>(p, q, out.displacement, &out.image);
    return out;
}

Vec3d PeriodicBox::displacement(const Vec3d& p, const Vec3d& q) const noexcept {
    Vec3d out{};
    minimum_image<false>(p, q, out, nullptr);
    return out;
}

float PeriodicBox::general_distance_squared(const Position& p, const Position& q) const noexcept {
    const Vec3d a{p[0], p[1], p[2]};
    const Vec3d b{q[0], q[1], q[2]};
    if (orthorhombic_) {
        Vec3d d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        Vec3d n{};
        // The return value can be ignored: d is both input and output, and keeps the plain
        // difference when no shorter copy is found.
        rectangular_image(matrix_, inverse_, d, d, n);
        return narrowed_length_squared(d);
    }
    return narrowed_length_squared(displacement(a, b));
}

Position PeriodicBox::wrap(const Position& p) const noexcept {
    Vec3d f = multiply(inverse_, {p[0], p[1], p[2]});
    for (double& v : f) {
        // Drops whole cells and lifts negatives: 2.25 gives 0.25 and -0.25 gives 0.75. A tiny
        // negative such as -1e-20 rounds to exactly 1.0 after the addition, so the upper end can
        // occur.
        v = v - std::trunc(v);
        if (v < 0.0) v += 1.0;
    }
    const Vec3d back = multiply(matrix_, f);
    return {narrow_to_f32(back[0]), narrow_to_f32(back[1]), narrow_to_f32(back[2])};
}

// The reduced vectors, row norms and smallest width are not compared, because they are computed
// from the fields that are.
bool PeriodicBox::same_as(const PeriodicBox& other) const noexcept {
    if (orthorhombic_ != other.orthorhombic_) return false;
    for (int k = 0; k < 9; ++k) {
        if (!(matrix_[k] == other.matrix_[k]) || !(inverse_[k] == other.inverse_[k])) return false;
    }
    return reduction_ == other.reduction_ && reduction_inverse_ == other.reduction_inverse_;
}

}  // namespace korvalin::spatial
