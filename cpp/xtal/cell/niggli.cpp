/*
 * Works on six numbers instead of vectors: the squared lengths A, B, C and the doubled dot
 * products xi = 2 b.c, eta = 2 a.c, zeta = 2 a.b. Each pass orders the lengths, gives the products
 * a common sign, then applies at most one shortening step and starts over; a pass with nothing to
 * shorten ends the loop. Changes of axes are mirrored in a Basis, so both must be edited together
 * or the reported matrix no longer leads to the reported cell.
 */
#include "xtal/cell/niggli.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvalin::xtal {

namespace {

constexpr double kNiggliRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;

// The change of basis, updated in unsigned 32-bit arithmetic so that an
// overflow wraps as plain 32-bit arithmetic would, without undefined
// behaviour; read back as signed values.
class Basis {
public:
    Basis() {
        for (int i = 0; i < 3; ++i) m_[i][i] = 1;
    }
    // P <- P . M for a small signed matrix M.
    void multiply(const int (&factor)[3][3]) {
        // Summed in a separate array because later sums still read the old entries of m_. A factor
        // of -1 converts to 4294967295, which negates when multiplied modulo 2^32.
        std::uint32_t out[3][3] = {};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) out[i][j] += m_[i][k] * static_cast<std::uint32_t>(factor[k][j]);
            }
        }
        std::copy(&out[0][0], &out[0][0] + 9, &m_[0][0]);
    }
    void negate_column(int j) {
        for (auto& row : m_) row[j] = 0u - row[j];
    }
    // column `target` <- column `target` + s . column `source`
    void add_column(int target, int source, int s) {
        for (auto& row : m_) row[target] += static_cast<std::uint32_t>(s) * row[source];
    }
    std::array<std::array<std::int32_t, 3>, 3> value() const {
        std::array<std::array<std::int32_t, 3>, 3> out{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) out[i][j] = static_cast<std::int32_t>(m_[i][j]);
        }
        return out;
    }

private:
    std::uint32_t m_[3][3] = {};
};

// The columns are the new vectors: a' = -b, b' = -a, c' = -c. An exchange alone would flip
// handedness; negating all three as well keeps the determinant at +1 and leaves the dot products'
// signs alone.
constexpr int kSwapAB[3][3] = {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}};
constexpr int kSwapBC[3][3] = {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}};

}  // namespace

std::string_view NiggliError::message() const noexcept {
    switch (kind) {
        case NiggliErrorKind::InvalidCell: return "the unit cell does not describe a lattice";
        case NiggliErrorKind::InvalidTolerance: return "the reduction tolerance must be finite and non-negative";
    }
    return "the unit cell does not describe a lattice";
}

std::expected<ReducedCell, NiggliError> niggli_reduce(const std::array<double, 6>& cell, std::size_t iteration_limit,
                                                      double eps) {
    if (!std::isfinite(eps) || eps < 0.0) return std::unexpected(NiggliError{NiggliErrorKind::InvalidTolerance});
    for (double v : cell) {
        if (!std::isfinite(v)) return std::unexpected(NiggliError{NiggliErrorKind::InvalidCell});
    }
    const double a = cell[0], b = cell[1], c = cell[2];
    if (!(a > 0.0) || !(b > 0.0) || !(c > 0.0)) return std::unexpected(NiggliError{NiggliErrorKind::InvalidCell});
    const double ca = std::cos(cell[3] * kNiggliRadiansPerDegree);
    const double cb = std::cos(cell[4] * kNiggliRadiansPerDegree);
    const double cg = std::cos(cell[5] * kNiggliRadiansPerDegree);
    // The squared volume divided by (a b c)^2, positive only when the angles can span space.
    // Angles 60, 60, 150 give 1 - 0.25 - 0.25 - 0.75 - 0.433 = -0.683 and are rejected.
    if (!(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg > 0.0)) {
        return std::unexpected(NiggliError{NiggliErrorKind::InvalidCell});
    }

    double A = a * a, B = b * b, C = c * c;
    double xi = 2.0 * b * c * ca, eta = 2.0 * a * c * cb, zeta = 2.0 * a * b * cg;
    Basis basis;
    // One absolute eps serves all comparisons: with eps 0.01, 4.005 matches 4. Treating near ties
    // as ties keeps rounding noise from triggering steps.
    auto exceeds = [eps](double x, double y) { return x > y + eps; };
    auto below = [eps](double x, double y) { return x < y - eps; };
    auto matches = [&](double x, double y) { return !exceeds(x, y) && !below(x, y); };
    auto sign_of = [](double x) { return x >= 0.0 ? 1 : -1; };

    ReducedCell result;
    for (std::size_t pass = 1; pass <= iteration_limit; ++pass) {
        auto n1 = [&] {
            if (exceeds(A, B) || (matches(A, B) && exceeds(std::fabs(xi), std::fabs(eta)))) {
                std::swap(A, B);
                std::swap(xi, eta);
                basis.multiply(kSwapAB);
            }
        };
        n1();
        if (exceeds(B, C) || (matches(B, C) && exceeds(std::fabs(eta), std::fabs(zeta)))) {
            std::swap(B, C);
            std::swap(eta, zeta);
            basis.multiply(kSwapBC);
            // The new B is the old C and may be shorter than A, so the first pair is ordered
            // again.
            n1();
        }

        // N3/N4: make the three products all positive or all non-positive.
        double* params[3] = {&xi, &eta, &zeta};
        // The counts agree exactly when no product lies within eps of zero. Negating vectors keeps
        // the sign of xi * eta * zeta, so an odd number of positives can become all positive; the
        // other cases go to non-positive.
        int positive = 0, not_negative = 0;
        for (double* p : params) {
            if (exceeds(*p, 0.0)) ++positive;
            if (!below(*p, 0.0)) ++not_negative;
        }
        const int target = (positive == not_negative && positive % 2 == 1) ? 1 : -1;
        for (int j = 0; j < 3; ++j) {
            if (below(*params[j] * target, 0.0)) basis.negate_column(j);
        }
        // One positive product beside a near-zero one: the loop above negated a single column,
        // which alone would flip handedness. The second column is chosen so that the other product
        // it flips is the near-zero one: for xi > 0 and zeta near 0, columns 0 and 2 change sign
        // and eta stays.
        if (positive != not_negative && positive % 2 == 1) {
            if (matches(zeta, 0.0)) {
                basis.negate_column(2);
            } else if (matches(eta, 0.0)) {
                basis.negate_column(1);
            } else {
                basis.negate_column(0);
            }
        }
        for (double* p : params) *p = std::fabs(*p) * target;

        // Tested after sorting and sign fixing, so an unconverged cell still matches its basis. A
        // limit of 0 skips the loop and gives back the input cell with the identity.
        if (pass == iteration_limit) {
            result.iterations = pass;
            result.converged = false;
            break;
        }
        // N5 to N7: when parameter p is too large against length L, subtract
        // the source column from the target one: T <- L + T - s.p,
        // u <- u - s.v, p <- p - 2s.L.
        auto shorten = [&](double& p, double L, double& u, double v, double& T, int target, int source) {
            if (!(exceeds(std::fabs(p), L) || (matches(p, L) && below(2.0 * u, v)) ||
                  (matches(p, -L) && below(v, 0.0)))) {
                return false;
            }
            const int s = sign_of(p);
            // T needs the old p, so it is updated first. For B = 4, C = 9, xi = 6, s is 1: C
            // becomes 4 + 9 - 6 = 7 and xi becomes 6 - 8 = -2.
            T = L + T - s * p;
            u = u - s * v;
            p = p - 2.0 * s * L;
            basis.add_column(target, source, -s);
            return true;
        };
        if (shorten(xi, B, eta, zeta, C, 2, 1)) continue;  // N5
        if (shorten(eta, A, xi, zeta, C, 2, 0)) continue;  // N6
        if (shorten(zeta, A, xi, eta, B, 1, 0)) continue;  // N7
        // sigma is |a + b + c|^2 - C, so a negative value means the body diagonal is shorter than
        // c and replaces it. C is updated first because it needs the old xi and eta.
        const double sigma = xi + eta + zeta + A + B;
        if (below(sigma, 0.0) || (matches(sigma, 0.0) && exceeds(2.0 * (A + eta) + zeta, 0.0))) {
            C = A + B + C + xi + eta + zeta;
            xi = 2.0 * B + xi + zeta;
            eta = 2.0 * A + eta + zeta;
            basis.add_column(2, 0, 1);
            basis.add_column(2, 1, 1);
            continue;
        }
        result.iterations = pass;
        result.converged = true;
        break;
    }

    const double ra = std::sqrt(A), rb = std::sqrt(B), rc = std::sqrt(C);
    result.lengths = {ra, rb, rc};
    result.angles = {std::acos(xi / (2.0 * rb * rc)) * kDegreesPerRadian,
                     std::acos(eta / (2.0 * ra * rc)) * kDegreesPerRadian,
                     std::acos(zeta / (2.0 * ra * rb)) * kDegreesPerRadian};
    result.change_of_basis = basis.value();
    return result;
}

}  // namespace korvalin::xtal
