#include "geom/superpose/superpose.hpp"

#include <cmath>
#include <array>
#include <optional>

#include "geom/superpose/qcp.hpp"
#include "geom/superpose/statistics.hpp"

namespace korvalin::geom {

std::optional<std::size_t> first_non_finite(std::span<const Position> positions) noexcept {
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Position& p = positions[i];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return i;
    }
    return std::nullopt;
}

std::string SuperposeError::message() const {
    switch (kind) {
        case Kind::LengthMismatch: return "the two sets do not have the same number of positions";
        case Kind::TooFewPositions: return "fewer than three positions do not fix a rotation";
        case Kind::Collinear: return "the positions are collinear";
        case Kind::InvalidTolerance: return "a numerical tolerance was invalid";
        case Kind::InvalidWeights: return "per-pair weights must be finite, non-negative, and not all zero";
        case Kind::Eigen: return "the quaternion eigensolver failed: " + std::string(geom::message(eigen));
        case Kind::CountNotExact: return "the point count cannot be represented exactly";
        case Kind::NonFinite:
            return std::string(in_reference ? "reference" : "mobile") + " position " + std::to_string(row) +
                   " is not finite";
    }
    return "the positions are collinear";
}

core::Code SuperposeError::code() const noexcept {
    switch (kind) {
        case Kind::LengthMismatch: return core::Code::error(5102);
        case Kind::TooFewPositions: return core::Code::error(5001);
        case Kind::InvalidTolerance:
        case Kind::InvalidWeights:
        case Kind::NonFinite: return core::Code::error(5101);
        case Kind::CountNotExact: return core::Code::error(1903);
        case Kind::Collinear:
        case Kind::Eigen: break;
    }
    return core::Code::error(5104);
}

core::Diagnostic SuperposeError::to_diagnostic() const { return core::Diagnostic(code()).with_message(message()); }

namespace {

using Kind = SuperposeError::Kind;

constexpr double kTwoTo1023 = 0x1p1023;
constexpr EigenOptions kDefaultEigen{};
constexpr double kDefaultCollinearTolerance = 1e-12;

std::unexpected<SuperposeError> fail(Kind kind) { return std::unexpected(SuperposeError::of(kind)); }

// The first position of either set with a NaN or infinite coordinate, mobile
// set first.
std::optional<SuperposeError> non_finite(std::span<const Position> mobile, std::span<const Position> reference) {
    if (auto row = first_non_finite(mobile)) return SuperposeError::non_finite(*row, false);
    if (auto row = first_non_finite(reference)) return SuperposeError::non_finite(*row, true);
    return std::nullopt;
}

bool valid(const EigenOptions& options) noexcept {
    const double t = options.relative_tolerance;
    return std::isfinite(t) && t > 0.0 && t < 1.0 && options.maximum_sweeps >= 1;
}

// (G_A + G_B) / 2 without overflow.
double start_value(double ga, double gb) noexcept {
    if (std::fabs(ga) <= kTwoTo1023 && std::fabs(gb) <= kTwoTo1023) return (ga + gb) * 0.5;
    return ga * 0.5 + gb * 0.5;
}

// sqrt((G_A + G_B - 2 lambda) / n), 0 when the quotient is not positive.
double rmsd_from(double ga, double gb, double lambda, std::size_t n) noexcept {
    const double q = (ga + gb - 2.0 * lambda) / static_cast<double>(n);
    if (q > 0.0) return std::sqrt(q);
    if (q <= 0.0) return 0.0;
    return q;  // NaN
}

double frobenius(const qcp::Mat4& m) noexcept {
    double sum = 0.0;
    for (double entry : m) sum += entry * entry;
    return std::sqrt(sum);
}

// The unit quaternion (w, x, y, z) of the key matrix's largest eigenvalue
// from the cofactors of K - lambda I, when that row is trustworthy (written
// only when `q` is given).
// `c` holds the cofactors of K - lambda I.
bool quaternion_from(const qcp::Mat4& c, const qcp::Mat4& key, double lambda, std::array<double, 4>* q) noexcept {
    int best = -1;
    double best_norm2 = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double n2 = c[i * 4] * c[i * 4] + c[i * 4 + 1] * c[i * 4 + 1] + c[i * 4 + 2] * c[i * 4 + 2] +
                          c[i * 4 + 3] * c[i * 4 + 3];
        if (n2 > best_norm2) {
            best = i;
            best_norm2 = n2;
        }
    }
    if (best < 0) return false;
    const double norm = std::sqrt(best_norm2);
    const double kf = frobenius(key);
    const double s = std::isnan(kf) ? std::fabs(lambda) : std::fmax(std::fabs(lambda), kf);
    if (!(std::isfinite(norm) && !(norm < 1e-10 * s * s * s))) return false;
    if (q) {
        for (int j = 0; j < 4; ++j) (*q)[j] = c[best * 4 + j] / norm;
    }
    return true;
}

bool quaternion_from_cofactors(const qcp::Mat4& key, double lambda, std::array<double, 4>* q) noexcept {
    qcp::Mat4 shifted = key;
    for (int i = 0; i < 4; ++i) shifted[i * 5] -= lambda;
    return quaternion_from(qcp::cofactors(shifted), key, lambda, q);
}

Mat3 rotation_of(const std::array<double, 4>& q) noexcept {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {w * w + x * x - y * y - z * z, 2.0 * (x * y - w * z),         2.0 * (x * z + w * y),
            2.0 * (x * y + w * z),         w * w - x * x + y * y - z * z, 2.0 * (y * z - w * x),
            2.0 * (x * z - w * y),         2.0 * (y * z + w * x),         w * w - x * x - y * y + z * z};
}

}  // namespace

std::expected<RigidFit, SuperposeError> superpose_weighted_with_options(std::span<const Position> mobile,
                                                                        std::span<const Position> reference,
                                                                        std::span<const double> weights,
                                                                        const SuperposeOptions& options) noexcept {
    const double tolerance = options.collinear_tolerance;
    if (!(std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0)) return fail(Kind::InvalidTolerance);
    if (mobile.size() != reference.size()) return fail(Kind::LengthMismatch);
    if (auto bad = non_finite(mobile, reference)) return std::unexpected(*bad);
    const std::size_t n = mobile.size();
    if (!weights.empty()) {
        if (weights.size() != n) return fail(Kind::InvalidWeights);
        if (n < 3) return fail(Kind::TooFewPositions);
        for (double w : weights) {
            if (!std::isfinite(w) || w < 0.0) return fail(Kind::InvalidWeights);
        }
        if (static_cast<std::uint64_t>(n) > kMaxExactCount) return fail(Kind::CountNotExact);
        double total = 0.0;
        for (double w : weights) total += w;
        if (!(std::isfinite(total) && total > 0.0)) return fail(Kind::InvalidWeights);
    } else {
        if (n < 3) return fail(Kind::TooFewPositions);
        if (static_cast<std::uint64_t>(n) > kMaxExactCount) return fail(Kind::CountNotExact);
    }

    return superpose_statistics(fit_statistics_weighted(mobile, reference, weights), n, options);
}

namespace {

// The largest eigenvalue of the key matrix, the two traces and, when asked
// for, its unit quaternion.
struct KeyEigen {
    double lambda = 0.0;
    double ga = 0.0;
    double gb = 0.0;
    std::array<double, 4> q{};
};

// Every check and decision of the fit from its statistics; the quaternion is
// normalised only when `rotation` is wanted (the Newton path gives a unit
// row already checked; the eigensolver's vector is always checked).
std::expected<KeyEigen, SuperposeError> key_eigen(const FitStatistics& stats, const SuperposeOptions& options,
                                                  bool rotation) noexcept {
    const double tolerance = options.collinear_tolerance;
    if (!(std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0)) return fail(Kind::InvalidTolerance);
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(stats.mobile_centroid[k]) || !std::isfinite(stats.reference_centroid[k])) {
            return fail(Kind::InvalidWeights);
        }
    }
    if (is_collinear(stats.mobile_scatter, tolerance)) return fail(Kind::Collinear);
    if (is_collinear(stats.reference_scatter, tolerance)) return fail(Kind::Collinear);

    const qcp::Mat4 key = qcp::key_matrix(stats.cross_covariance);
    if (!valid(options.eigen)) return std::unexpected(SuperposeError::from(EigenError::InvalidOptions));

    KeyEigen out;
    out.ga = trace(stats.mobile_scatter);
    out.gb = trace(stats.reference_scatter);
    const qcp::Eigenvalue newton = qcp::max_eigenvalue(key, start_value(out.ga, out.gb));
    out.lambda = newton.value;
    std::array<double, 4>& q = out.q;
    // A row of the cofactors over its norm has |q|^2 within rounding of 1,
    // so without a rotation that row is not needed.
    if (newton.found && quaternion_from_cofactors(key, out.lambda, rotation ? &q : nullptr)) {
        if (!rotation) return out;
    } else {
        const auto eigen = symmetric_with_options<4>(key, options.eigen);
        if (!eigen) return std::unexpected(SuperposeError::from(eigen.error()));
        out.lambda = eigen->values[0];
        for (int j = 0; j < 4; ++j) q[j] = eigen->vectors[j * 4];
    }
    const double q2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!std::isfinite(q2) || q2 == 0.0) return fail(Kind::Collinear);
    if (!rotation) return out;
    const double length = std::sqrt(q2);
    for (double& component : q) component /= length;
    return out;
}

}  // namespace

std::expected<RigidFit, SuperposeError> superpose_statistics(const FitStatistics& stats, std::size_t n,
                                                             const SuperposeOptions& options) noexcept {
    const auto eigen = key_eigen(stats, options, true);
    if (!eigen) return std::unexpected(eigen.error());
    RigidFit fit;
    fit.transform.rotation = rotation_of(eigen->q);
    fit.transform.translation = stats.reference_centroid - multiply(fit.transform.rotation, stats.mobile_centroid);
    fit.rmsd = rmsd_from(eigen->ga, eigen->gb, eigen->lambda, n);
    return fit;
}

std::expected<double, SuperposeError> superpose_statistics_rmsd(const FitStatistics& stats, std::size_t n,
                                                                const SuperposeOptions& options) noexcept {
    const auto eigen = key_eigen(stats, options, false);
    if (!eigen) return std::unexpected(eigen.error());
    return rmsd_from(eigen->ga, eigen->gb, eigen->lambda, n);
}

namespace {

// Four lanes of doubles.
using Wide = double __attribute__((vector_size(32)));

// The polynomials of four key matrices, lane by lane the operations of
// qcp::polynomial.
__attribute__((target("avx2"))) void polynomials_four(const std::array<qcp::Mat4, 4>& keys,
                                                      std::array<qcp::Polynomial, 4>& out) noexcept {
    Wide k[16];
    for (int e = 0; e < 16; ++e) k[e] = Wide{keys[0][e], keys[1][e], keys[2][e], keys[3][e]};
    Wide trace2, trace3, det;
    const Wide zero{0.0, 0.0, 0.0, 0.0};
    qcp::traces_and_determinant(k, zero, trace2, trace3, det);
    const Wide c2 = -trace2 / 2.0, c1 = -trace3 / 3.0;
    for (int lane = 0; lane < 4; ++lane) out[lane] = {c2[lane], c1[lane], det[lane]};
}

// The cofactors of four key matrices each less its eigenvalue on the
// diagonal, lane by lane the operations of qcp::cofactors.
__attribute__((target("avx2"))) void shifted_cofactors_four(const std::array<qcp::Mat4, 4>& keys,
                                                            const std::array<double, 4>& lambda,
                                                            std::array<qcp::Mat4, 4>& out) noexcept {
    Wide m[16];
    for (int e = 0; e < 16; ++e) m[e] = Wide{keys[0][e], keys[1][e], keys[2][e], keys[3][e]};
    const Wide l{lambda[0], lambda[1], lambda[2], lambda[3]};
    for (int i = 0; i < 4; ++i) m[i * 5] -= l;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            Wide d;
            qcp::minor_of(m, i, j, d);
            const Wide c = ((i + j) % 2 == 0) ? d : -d;
            for (int lane = 0; lane < 4; ++lane) out[lane][i * 4 + j] = c[lane];
        }
    }
}

}  // namespace

void superpose_statistics_rmsd_four(std::span<const FitStatistics, 4> stats, std::size_t n,
                                    const SuperposeOptions& options,
                                    std::span<std::expected<double, SuperposeError>, 4> out) noexcept {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Lanes whose checks all pass and whose Newton start is usable go the
    // four-lane way; every other lane, and a lane whose Newton step or
    // cofactor row fails, takes the one-fit path, which decides it the same.
    std::array<bool, 4> wide{};
    std::array<qcp::Mat4, 4> keys{};
    std::array<double, 4> ga{}, gb{}, start{};
    const double tolerance = options.collinear_tolerance;
    const bool usable = avx2 && std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0 && valid(options.eigen);
    int lanes = 0;
    for (int lane = 0; lane < 4 && usable; ++lane) {
        const FitStatistics& s = stats[lane];
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            finite = finite && std::isfinite(s.mobile_centroid[k]) && std::isfinite(s.reference_centroid[k]);
        }
        if (!finite || is_collinear(s.mobile_scatter, tolerance) || is_collinear(s.reference_scatter, tolerance)) {
            continue;
        }
        keys[lane] = qcp::key_matrix(s.cross_covariance);
        ga[lane] = trace(s.mobile_scatter);
        gb[lane] = trace(s.reference_scatter);
        start[lane] = start_value(ga[lane], gb[lane]);
        if (!(std::isfinite(start[lane]) && start[lane] > 0.0)) continue;
        wide[lane] = true;
        ++lanes;
    }
    if (lanes > 1) {
        std::array<qcp::Polynomial, 4> polys{};
        polynomials_four(keys, polys);
        std::array<double, 4> lambda{};
        for (int lane = 0; lane < 4; ++lane) {
            if (!wide[lane]) continue;
            const qcp::Eigenvalue found = qcp::newton(polys[lane], start[lane]);
            wide[lane] = found.found;
            lambda[lane] = found.value;
        }
        std::array<qcp::Mat4, 4> cofactors{};
        shifted_cofactors_four(keys, lambda, cofactors);
        for (int lane = 0; lane < 4; ++lane) {
            if (wide[lane] && quaternion_from(cofactors[lane], keys[lane], lambda[lane], nullptr)) {
                out[lane] = rmsd_from(ga[lane], gb[lane], lambda[lane], n);
            } else {
                out[lane] = superpose_statistics_rmsd(stats[lane], n, options);
            }
        }
        return;
    }
    for (int lane = 0; lane < 4; ++lane) out[lane] = superpose_statistics_rmsd(stats[lane], n, options);
}

std::expected<double, SuperposeError> rmsd_after_fit(std::span<const Position> mobile,
                                                     std::span<const Position> reference) noexcept {
    if (mobile.size() != reference.size()) return fail(Kind::LengthMismatch);
    if (auto bad = non_finite(mobile, reference)) return std::unexpected(*bad);
    const std::size_t n = mobile.size();
    if (n < 3) return fail(Kind::TooFewPositions);
    if (static_cast<std::uint64_t>(n) > kMaxExactCount) return fail(Kind::CountNotExact);
    const FitStatistics stats = fit_statistics(mobile, reference);
    if (is_collinear(stats.mobile_scatter, kDefaultCollinearTolerance)) return fail(Kind::Collinear);
    if (is_collinear(stats.reference_scatter, kDefaultCollinearTolerance)) return fail(Kind::Collinear);
    const qcp::Mat4 key = qcp::key_matrix(stats.cross_covariance);
    const double ga = trace(stats.mobile_scatter);
    const double gb = trace(stats.reference_scatter);
    const qcp::Eigenvalue newton = qcp::max_eigenvalue(key, start_value(ga, gb));
    double lambda = newton.value;
    if (!newton.found) {
        const auto eigen = symmetric_with_options<4>(key, kDefaultEigen);
        if (!eigen) return std::unexpected(SuperposeError::from(eigen.error()));
        lambda = eigen->values[0];
    }
    return rmsd_from(ga, gb, lambda, n);
}

std::expected<double, SuperposeError> rmsd(std::span<const Position> first, std::span<const Position> second) noexcept {
    if (first.size() != second.size()) return fail(Kind::LengthMismatch);
    const std::size_t n = first.size();
    if (n == 0) return 0.0;
    if (static_cast<std::uint64_t>(n) > kMaxExactCount) return fail(Kind::CountNotExact);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 d = widened_difference(first[i], second[i]);
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace korvalin::geom
