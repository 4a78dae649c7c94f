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

// Newton's method on the characteristic polynomial l^4 + c2 l^2 + c1 l + c0
// (c2 = -tr(K^2)/2, c1 = -tr(K^3)/3, c0 = det K) from `start`, which must be
// finite and positive; at most 50 steps, found once a step is below 1e-11 of
// the value.
Eigenvalue max_eigenvalue(const Mat4& key, double start) noexcept;

// C[i][j] = (-1)^(i+j) times the determinant of the minor without row i and
// column j.
Mat4 cofactors(const Mat4& m) noexcept;

}  // namespace korvalin::geom::qcp
