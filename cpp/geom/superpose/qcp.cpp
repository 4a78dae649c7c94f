/*
 * Finds the largest eigenvalue of a key matrix without a full decomposition: the matrix is reduced
 * to three polynomial coefficients, and Newton's method walks down from the caller's start. A
 * result that is not found is a normal outcome that callers must test before using the value.
 */
#include "geom/superpose/qcp.hpp"

#include <cmath>

namespace korvalin::geom::qcp {

Mat4 key_matrix(const Mat3& m) noexcept {
    Mat4 k;
    key_entries(m.data(), k.data());
    return k;
}

Mat4 cofactors(const Mat4& m) noexcept {
    Mat4 out{};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            double d;
            minor_of(m.data(), i, j, d);
            out[i * 4 + j] = ((i + j) % 2 == 0) ? d : -d;
        }
    }
    return out;
}

Polynomial polynomial(const Mat4& key) noexcept {
    double trace2 = 0.0, trace3 = 0.0, det = 0.0;
    traces_and_determinant(key.data(), 0.0, trace2, trace3, det);
    // The key matrix has zero trace, so there is no cubic term. For diag(3, -1, -1, -1) the traces
    // are 12 and 24 and det is -3, giving -6, -8, -3, and 3 is a root: 81 - 54 - 24 - 3 = 0.
    return {-trace2 / 2.0, -trace3 / 3.0, det};
}

Eigenvalue newton(const Polynomial& poly, double start) noexcept {
    if (!(std::isfinite(start) && start > 0.0)) return {};
    const double c2 = poly.c2, c1 = poly.c1, c0 = poly.c0;
    double lambda = start;
    for (int step = 0; step < 50; ++step) {
        const double p = ((lambda * lambda + c2) * lambda + c1) * lambda + c0;
        const double dp = (4.0 * lambda * lambda + 2.0 * c2) * lambda + c1;
        // A flat or falling slope would send the step away from the largest root.
        if (!std::isfinite(p) || !std::isfinite(dp) || dp <= 0.0) return {};
        const double delta = p / dp;
        lambda -= delta;
        if (std::fabs(lambda) * 1e-11 > std::fabs(delta)) return {true, lambda};
    }
    return {};
}

Eigenvalue max_eigenvalue(const Mat4& k, double start) noexcept {
    if (!(std::isfinite(start) && start > 0.0)) return {};
    return newton(polynomial(k), start);
}

}  // namespace korvalin::geom::qcp
