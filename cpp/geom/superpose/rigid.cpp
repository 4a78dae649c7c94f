/*
 * Applies and composes rigid transforms with row-major matrices, working in doubles throughout;
 * only the in-place form narrows, once per coordinate as it writes back.
 */
#include "geom/superpose/rigid.hpp"

namespace korvalin::geom {

Mat3 multiply(const Mat3& a, const Mat3& b) noexcept {
    Mat3 out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
        }
    }
    return out;
}

Vec3 multiply(const Mat3& m, const Vec3& v) noexcept {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Vec3 Rigid::apply(const Vec3& p) const noexcept { return multiply(rotation, p) + translation; }

Rigid Rigid::then(const Rigid& next) const noexcept {
    // Expanding next(R p + t) gives (Rn R) p + (Rn t + tn), so next's rotation stands on the left
    // and also turns this translation. Swapping the factors would reverse the order of
    // application.
    return Rigid{multiply(next.rotation, rotation), multiply(next.rotation, translation) + next.translation};
}

void Rigid::apply_all(std::span<Position> positions) const noexcept {
    for (Position& p : positions) {
        const Vec3 moved = apply(widen(p));
        p = {static_cast<float>(moved[0]), static_cast<float>(moved[1]), static_cast<float>(moved[2])};
    }
}

}  // namespace korvalin::geom
