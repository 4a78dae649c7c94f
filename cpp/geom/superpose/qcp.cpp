#include "geom/superpose/qcp.hpp"

#include <cmath>

namespace korvalin::geom::qcp {

Mat4 key_matrix(const Mat3& m) noexcept {
    const double sxx = m[0], sxy = m[1], sxz = m[2];
    const double syx = m[3], syy = m[4], syz = m[5];
    const double szx = m[6], szy = m[7], szz = m[8];
    const double k00 = sxx + syy + szz, k01 = syz - szy, k02 = szx - sxz, k03 = sxy - syx;
    const double k11 = sxx - syy - szz, k12 = sxy + syx, k13 = szx + sxz;
    const double k22 = -sxx + syy - szz, k23 = syz + szy;
    const double k33 = -sxx - syy + szz;
    return {k00, k01, k02, k03, k01, k11, k12, k13, k02, k12, k22, k23, k03, k13, k23, k33};
}

namespace {

// The three indices other than each of 0 to 3.
constexpr int kOthers[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

// The determinant of the 3 x 3 minor of m without row `row` and column `col`.
[[gnu::always_inline]] inline double minor(const Mat4& m, int row, int col) noexcept {
    const int* r = kOthers[row];
    const int* c = kOthers[col];
    auto at = [&](int i, int j) { return m[r[i] * 4 + c[j]]; };
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

}  // namespace

Mat4 cofactors(const Mat4& m) noexcept {
    Mat4 out{};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const double d = minor(m, i, j);
            out[i * 4 + j] = ((i + j) % 2 == 0) ? d : -d;
        }
    }
    return out;
}

Eigenvalue max_eigenvalue(const Mat4& k, double start) noexcept {
    if (!(std::isfinite(start) && start > 0.0)) return {};
    double trace2 = 0.0;
    for (double entry : k) trace2 += entry * entry;
    double trace3 = 0.0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double k2 = 0.0;
            for (int l = 0; l < 4; ++l) k2 += k[i * 4 + l] * k[l * 4 + j];
            trace3 += k2 * k[j * 4 + i];
        }
    }
    // Laplace expansion along row 0: only that row's cofactors.
    double det = 0.0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const double d = minor(k, 0, j);
        det += k[j] * (j % 2 == 0 ? d : -d);
    }
    const double c2 = -trace2 / 2.0;
    const double c1 = -trace3 / 3.0;
    const double c0 = det;

    double lambda = start;
    for (int step = 0; step < 50; ++step) {
        const double p = ((lambda * lambda + c2) * lambda + c1) * lambda + c0;
        const double dp = (4.0 * lambda * lambda + 2.0 * c2) * lambda + c1;
        if (!std::isfinite(p) || !std::isfinite(dp) || dp <= 0.0) return {};
        const double delta = p / dp;
        lambda -= delta;
        if (std::fabs(lambda) * 1e-11 > std::fabs(delta)) return {true, lambda};
    }
    return {};
}

}  // namespace korvalin::geom::qcp
