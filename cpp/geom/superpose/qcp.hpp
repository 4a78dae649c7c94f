#pragma once
// The quaternion characteristic-polynomial pieces of the superposition: the
// 4 x 4 key matrix of a cross-covariance, Newton's method for its largest
// eigenvalue and the signed cofactors that give the eigenvector.

#include <array>

#include "geom/types.hpp"

namespace korvalin::geom::qcp {

using Mat4 = std::array<double, 16>;

// The symmetric key matrix of a cross-covariance M (rows mobile, columns
// reference) whose largest eigenvalue's eigenvector is the optimal rotation.
Mat4 key_matrix(const Mat3& cross_covariance) noexcept;

struct Eigenvalue {
    bool found = false;
    double value = 0.0;
};

// The coefficients of the characteristic polynomial l^4 + c2 l^2 + c1 l + c0
// of a symmetric key matrix.
struct Polynomial {
    double c2 = 0.0, c1 = 0.0, c0 = 0.0;
};

// The key matrix of the cross-covariance m (row-major) into k, on doubles or
// on lanes of doubles: the same operations either way.
template <class T>
[[gnu::always_inline]] inline void key_entries(const T* m, T* k) noexcept {
    const T &sxx = m[0], &sxy = m[1], &sxz = m[2];
    const T &syx = m[3], &syy = m[4], &syz = m[5];
    const T &szx = m[6], &szy = m[7], &szz = m[8];
    k[0] = sxx + syy + szz, k[1] = syz - szy, k[2] = szx - sxz, k[3] = sxy - syx;
    k[5] = sxx - syy - szz, k[6] = sxy + syx, k[7] = szx + sxz;
    k[10] = -sxx + syy - szz, k[11] = syz + szy;
    k[15] = -sxx - syy + szz;
    k[4] = k[1], k[8] = k[2], k[9] = k[6], k[12] = k[3], k[13] = k[7], k[14] = k[11];
}

// The three indices other than each of 0 to 3.
inline constexpr int kOthers[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

// The determinant of the 3 x 3 minor of the 4 x 4 matrix m (row-major, of
// doubles or of lanes of doubles) without row `row` and column `col`, into
// `out`.
template <class T>
[[gnu::always_inline]] inline void minor_of(const T* m, int row, int col, T& out) noexcept {
    const T* r0 = m + kOthers[row][0] * 4;
    const T* r1 = m + kOthers[row][1] * 4;
    const T* r2 = m + kOthers[row][2] * 4;
    const int c0 = kOthers[col][0], c1 = kOthers[col][1], c2 = kOthers[col][2];
    out = r0[c0] * (r1[c1] * r2[c2] - r1[c2] * r2[c1]) - r0[c1] * (r1[c0] * r2[c2] - r1[c2] * r2[c0]) +
          r0[c2] * (r1[c0] * r2[c1] - r1[c1] * r2[c0]);
}

// tr(K^2), tr(K^3) and det K of the 4 x 4 matrix k, in the order the
// polynomial takes them: the same operations on doubles or on lanes of them
// (`zero` is 0 in every lane).
template <class T>
[[gnu::always_inline]] inline void traces_and_determinant(const T* k, const T& zero, T& trace2, T& trace3,
                                                          T& det) noexcept {
    trace2 = zero;
    for (int e = 0; e < 16; ++e) trace2 += k[e] * k[e];
    trace3 = zero;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            T k2 = zero;
            for (int l = 0; l < 4; ++l) k2 += k[i * 4 + l] * k[l * 4 + j];
            trace3 += k2 * k[j * 4 + i];
        }
    }
    // Laplace expansion along row 0: only that row's cofactors.
    det = zero;
    for (int j = 0; j < 4; ++j) {
        T d;
        minor_of(k, 0, j, d);
        det += k[j] * (j % 2 == 0 ? d : -d);
    }
}

Polynomial polynomial(const Mat4& key) noexcept;

// Newton's method on l^4 + c2 l^2 + c1 l + c0 from `start`, which must be
// finite and positive; at most 50 steps, found once a step is below 1e-11 of
// the value.
Eigenvalue newton(const Polynomial& poly, double start) noexcept;

// Newton's method on the characteristic polynomial l^4 + c2 l^2 + c1 l + c0
// (c2 = -tr(K^2)/2, c1 = -tr(K^3)/3, c0 = det K) from `start`, which must be
// finite and positive; at most 50 steps, found once a step is below 1e-11 of
// the value.
Eigenvalue max_eigenvalue(const Mat4& key, double start) noexcept;

// C[i][j] = (-1)^(i+j) times the determinant of the minor without row i and
// column j.
Mat4 cofactors(const Mat4& m) noexcept;

}  // namespace korvalin::geom::qcp
