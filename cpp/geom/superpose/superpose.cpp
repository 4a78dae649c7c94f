/*
 * Fits one position set onto another and reports the rotation, translation and remaining
 * deviation, or the deviation alone. Input passes through checks, is reduced to centred
 * statistics, and from there a key matrix gives an eigenvalue for the deviation and an eigenvector
 * for the rotation. Newton's method is tried first, and the general eigen solver takes over when
 * it fails or its vector is too weak. A vector path handles four deviations at once and leaves any
 * lane it cannot settle to the single-fit code, which alone decides on errors. Plain deviation
 * without a fit is computed directly from the differences.
 */
#include "geom/superpose/superpose.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/diagnostic/render.hpp"
#include "geom/superpose/qcp.hpp"
#include "geom/superpose/statistics.hpp"

namespace korvalin::geom {

std::optional<std::size_t> first_non_finite(std::span<const Position> positions) noexcept {
    // Blocks tested four values at a time without a branch (a value is not
    // finite when every exponent bit is set); only a block that holds one is
    // searched.
    constexpr std::size_t kBlock = 1024;  // positions
    constexpr std::uint32_t kExponent = 0x7f800000u;
    // The positions are read as one run of floats, three to a position. An empty span has no front
    // element to take the address of.
    const float* flat = positions.empty() ? nullptr : positions.front().data();
    for (std::size_t start = 0; start < positions.size(); start += kBlock) {
        const std::size_t end = std::min(positions.size(), start + kBlock);
        const float* from = flat + 3 * start;
        const std::size_t n = 3 * (end - start);
        std::size_t k = 0;
        std::uint32_t any = 0;
#if defined(__SSE2__)
        const __m128i exponent = _mm_set1_epi32(static_cast<int>(kExponent));
        __m128i seen = _mm_setzero_si128();
        for (; k + 4 <= n; k += 4) {
            const __m128i v = _mm_castps_si128(_mm_loadu_ps(from + k));
            // A lane turns to all ones when its exponent bits are all set: infinity is 0x7f800000
            // and matches, while 1.0 is 0x3f800000 and does not. OR-ing keeps a hit from any
            // earlier step of the block.
            seen = _mm_or_si128(seen, _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent));
        }
        any = static_cast<std::uint32_t>(_mm_movemask_epi8(seen));
#endif
        // Takes the values left over by the vector loop, or the whole block where that loop is not
        // compiled, because k is then still 0. A full block holds 3072 values, a multiple of four,
        // so only the last block can leave a remainder.
        for (; k < n; ++k)
            any |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(from[k]) & kExponent) == kExponent);
        if (any == 0) continue;
        // The flag says only that the block holds a bad value somewhere; this search in index
        // order finds the lowest row, which the error then reports.
        for (std::size_t i = start; i < end; ++i) {
            const Position& p = positions[i];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return i;
        }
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
        // These two share the code after the switch. Listing them instead of writing a default
        // lets a compiler warn when a new kind is left out.
        case Kind::Collinear:
        case Kind::Eigen: break;
    }
    return core::Code::error(5104);
}

core::Diagnostic SuperposeError::to_diagnostic() const {
    core::Diagnostic d = core::Diagnostic(code()).with_message(message());
    if (kind == Kind::NonFinite) d.with_context(core::kRemedyLabel, kNonFinitePositionRemedy);
    return d;
}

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

// NaN fails the finite test, and the tolerance must lie strictly between 0 and 1.
bool valid(const EigenOptions& options) noexcept {
    const double t = options.relative_tolerance;
    return std::isfinite(t) && t > 0.0 && t < 1.0 && options.maximum_sweeps >= 1;
}

// (G_A + G_B) / 2 without overflow.
double start_value(double ga, double gb) noexcept {
    if (std::fabs(ga) <= kTwoTo1023 && std::fabs(gb) <= kTwoTo1023) return (ga + gb) * 0.5;
    // Halving before adding keeps large traces finite: 1.5e308 twice gives 1.5e308 here, where the
    // plain sum would be infinite.
    return ga * 0.5 + gb * 0.5;
}

// sqrt((G_A + G_B - 2 lambda) / n), 0 when the quotient is not positive.
double rmsd_from(double ga, double gb, double lambda, std::size_t n) noexcept {
    const double q = (ga + gb - 2.0 * lambda) / static_cast<double>(n);
    // For a near-perfect fit 2 lambda can exceed the two traces by rounding, which would put a
    // tiny negative number under the root. NaN fails both comparisons and falls through, so it is
    // not mistaken for a perfect fit.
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
    // When lambda is a simple eigenvalue, each non-zero cofactor row is a multiple of the same
    // eigenvector, so any would do in exact arithmetic. The longest one suffers least from
    // cancellation. If all rows are zero or NaN no comparison succeeds and best stays -1.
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
    // Cofactors are products of three entries, so the limit grows with the cube of the matrix
    // size: at s = 100 a row shorter than 1e-4 is refused. Rows shrink towards zero when the
    // largest eigenvalue is nearly repeated, and their direction is then mostly rounding noise.
    // The negated form also refuses an infinite norm.
    if (!(std::isfinite(norm) && !(norm < 1e-10 * s * s * s))) return false;
    if (q) {
        for (int j = 0; j < 4; ++j) (*q)[j] = c[best * 4 + j] / norm;
    }
    return true;
}

bool quaternion_from_cofactors(const qcp::Mat4& key, double lambda, std::array<double, 4>* q) noexcept {
    qcp::Mat4 shifted = key;
    // Steps of 5 walk the diagonal of a 4 x 4 matrix: entries 0, 5, 10 and 15.
    for (int i = 0; i < 4; ++i) shifted[i * 5] -= lambda;
    return quaternion_from(qcp::cofactors(shifted), key, lambda, q);
}

// Expects a unit quaternion; any other length would scale the matrix by its square. Each term is a
// product of two components, so q and -q give the same rotation and the eigenvector's sign does
// not matter.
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
    // Written as a negated conjunction so that NaN is refused along with values outside the open
    // range 0 to 1. The order of the checks from here on decides which error is reported when
    // several apply.
    if (!(std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0)) return fail(Kind::InvalidTolerance);
    if (mobile.size() != reference.size()) return fail(Kind::LengthMismatch);
    // The lengths were compared first, so a mismatch is reported even if a coordinate is also bad.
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
        // Weights that are finite one by one can still overflow together, as two of 1e308 do, and
        // all of them may be zero; neither case gives a usable mean.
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
    // Of unit length only when a rotation was asked for; otherwise it is left at zero or holds the
    // eigen solver's vector as returned.
    std::array<double, 4> q{};
};

// Every check and decision of the fit from its statistics; the quaternion is
// normalised only when `rotation` is wanted (the Newton path gives a unit
// row already checked; the eigensolver's vector is always checked).
std::expected<KeyEigen, SuperposeError> key_eigen(const FitStatistics& stats, const SuperposeOptions& options,
                                                  bool rotation) noexcept {
    const double tolerance = options.collinear_tolerance;
    // Repeated from the position-based entry point because statistics can also be passed in
    // directly, without going through it.
    if (!(std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0)) return fail(Kind::InvalidTolerance);
    // Checked positions and weights can still overflow when multiplied: a coordinate of 1e30 with
    // a weight of 1e300 makes the weighted sum, and so the centroid, infinite.
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(stats.mobile_centroid[k]) || !std::isfinite(stats.reference_centroid[k])) {
            return fail(Kind::InvalidWeights);
        }
    }
    if (is_collinear(stats.mobile_scatter, tolerance)) return fail(Kind::Collinear);
    if (is_collinear(stats.reference_scatter, tolerance)) return fail(Kind::Collinear);

    const qcp::Mat4 key = qcp::key_matrix(stats.cross_covariance);
    // Tested before Newton's method runs, although only the fallback uses these options, so bad
    // options fail for all data that gets this far and not just for the hard cases.
    if (!valid(options.eigen)) return std::unexpected(SuperposeError::from(EigenError::InvalidOptions));

    KeyEigen out;
    out.ga = trace(stats.mobile_scatter);
    out.gb = trace(stats.reference_scatter);
    // Half the sum of the traces is an upper bound for the largest eigenvalue, since the squared
    // deviation, which is proportional to ga + gb - 2 lambda, cannot be negative. Starting there,
    // Newton's method comes down on the largest root first.
    const qcp::Eigenvalue newton = qcp::max_eigenvalue(key, start_value(out.ga, out.gb));
    out.lambda = newton.value;
    std::array<double, 4>& q = out.q;
    // A row of the cofactors over its norm has |q|^2 within rounding of 1,
    // so without a rotation that row is not needed.
    if (newton.found && quaternion_from_cofactors(key, out.lambda, rotation ? &q : nullptr)) {
        // Must return here: q was not written, and the length test below would take its zeros for
        // a collinear set.
        if (!rotation) return out;
    } else {
        // Reached when the iteration did not converge or when no cofactor row was usable. Lambda
        // is replaced together with the vector, so both come from the same solver.
        const auto eigen = symmetric_with_options<4>(key, options.eigen);
        if (!eigen) return std::unexpected(SuperposeError::from(eigen.error()));
        out.lambda = eigen->values[0];
        // Takes column 0 of the row-major vectors, entries 0, 4, 8 and 12, which belongs to
        // values[0].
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
    // Chosen so that the mobile centroid lands exactly on the reference centroid up to rounding,
    // which is why the rotation must be set first.
    fit.transform.translation = stats.reference_centroid - multiply(fit.transform.rotation, stats.mobile_centroid);
    fit.rmsd = rmsd_from(eigen->ga, eigen->gb, eigen->lambda, n);
    return fit;
}

std::expected<double, SuperposeError> superpose_statistics_rmsd(const FitStatistics& stats, std::size_t n,
                                                                const SuperposeOptions& options) noexcept {
    // Passing false skips writing out the quaternion, yet the cofactor test still runs, so lambda
    // comes from the same solver as in the full fit.
    const auto eigen = key_eigen(stats, options, false);
    if (!eigen) return std::unexpected(eigen.error());
    return rmsd_from(eigen->ga, eigen->gb, eigen->lambda, n);
}

// Copies one fit out of the four-wide layout, where the component index comes first and the lane
// second, so the single-fit code can take it.
FitStatistics FitStatisticsFour::lane(std::size_t k) const noexcept {
    FitStatistics s;
    for (int a = 0; a < 3; ++a) {
        s.mobile_centroid[a] = mobile_centroid[a][k];
        s.reference_centroid[a] = reference_centroid[a][k];
    }
    for (int e = 0; e < 9; ++e) {
        s.cross_covariance[e] = cross_covariance[e][k];
        s.mobile_scatter[e] = mobile_scatter[e][k];
        s.reference_scatter[e] = reference_scatter[e][k];
    }
    return s;
}

#if defined(__x86_64__)
namespace {

// Four lanes of doubles, and the lanes of a comparison (all bits set where
// it holds).
using Wide = double __attribute__((vector_size(32)));
using WideMask = std::int64_t __attribute__((vector_size(32)));

__attribute__((target("avx2"), always_inline)) inline Wide splat(double v) noexcept { return Wide{v, v, v, v}; }

__attribute__((target("avx2"), always_inline)) inline Wide lanes_of(const FitStatisticsFour::Lanes& v) noexcept {
    return Wide{v[0], v[1], v[2], v[3]};
}

__attribute__((target("avx2"), always_inline)) inline Wide magnitude(Wide v) noexcept {
    constexpr std::int64_t kNoSign = 0x7fffffffffffffff;
    // Clearing the sign bit gives the absolute value of four doubles without a branch, and leaves
    // NaN a NaN.
    return reinterpret_cast<Wide>(reinterpret_cast<WideMask>(v) & WideMask{kNoSign, kNoSign, kNoSign, kNoSign});
}

// Neither infinite nor NaN.
__attribute__((target("avx2"), always_inline)) inline WideMask finite(Wide v) noexcept {
    // The limit is the largest finite double. Infinity exceeds it and comparisons with NaN are
    // false, so one test covers both.
    return magnitude(v) <= splat(0x1.fffffffffffffp1023);
}

// is_collinear lane by lane, negated.
__attribute__((target("avx2"), always_inline)) inline WideMask spread(const Wide* s, double tolerance) noexcept {
    const Wide tr = s[0] + s[4] + s[8];
    const Wide i2 = s[4] * s[8] + s[0] * s[8] + s[0] * s[4] - s[1] * s[1] - s[2] * s[2] - s[5] * s[5];
    // Masks are combined with bitwise operators because each lane carries its own answer. A NaN
    // invariant would pass the negated comparison, so the finite test on i2 is needed beside it.
    return finite(tr) & (tr > splat(0.0)) & finite(i2) & ~(i2 <= splat(tolerance) * (tr * tr));
}

// The four fits' RMSD values into `value` where `done` is set: the lanes
// whose checks pass, whose Newton iteration converges and whose cofactor row
// is trustworthy; each lane does the operations of the one-fit path in its
// order, so a lane that is done holds that path's value bit for bit.
__attribute__((target("avx2"))) void rmsd_four_lanes(const FitStatisticsFour& stats, std::size_t n, double tolerance,
                                                     std::array<double, 4>& value, std::array<bool, 4>& done) noexcept {
    Wide cross[9], mobile[9], reference[9];
    for (int e = 0; e < 9; ++e) {
        cross[e] = lanes_of(stats.cross_covariance[e]);
        mobile[e] = lanes_of(stats.mobile_scatter[e]);
        reference[e] = lanes_of(stats.reference_scatter[e]);
    }
    // A lane that fails here is only marked as not done; which error it deserves is worked out
    // later by the single-fit path.
    WideMask ok = spread(mobile, tolerance) & spread(reference, tolerance);
    for (int a = 0; a < 3; ++a) {
        ok &= finite(lanes_of(stats.mobile_centroid[a])) & finite(lanes_of(stats.reference_centroid[a]));
    }
    Wide key[16];
    qcp::key_entries(cross, key);
    const Wide ga = mobile[0] + mobile[4] + mobile[8];
    const Wide gb = reference[0] + reference[4] + reference[8];
    const WideMask in_range = (magnitude(ga) <= splat(kTwoTo1023)) & (magnitude(gb) <= splat(kTwoTo1023));
    // A vector conditional computes both sides and picks per lane, so one lane with huge traces
    // does not change the formula used by the others.
    const Wide start = in_range ? (ga + gb) * 0.5 : ga * 0.5 + gb * 0.5;
    ok &= finite(start) & (start > splat(0.0));

    const Wide zero = splat(0.0);
    Wide trace2, trace3, det;
    qcp::traces_and_determinant(key, zero, trace2, trace3, det);
    const Wide c2 = -trace2 / 2.0, c1 = -trace3 / 3.0, c0 = det;

    // Newton's iteration of qcp::newton in every lane at once: a lane leaves
    // when it converges or fails and keeps its value from then on.
    Wide lambda = start;
    WideMask active = ok, found{};
    // The mask's sign bits tell whether any lane is still running, so the loop ends early once all
    // have converged or failed.
    for (int step = 0; step < 50 && _mm256_movemask_pd(reinterpret_cast<__m256d>(active)) != 0; ++step) {
        const Wide p = ((lambda * lambda + c2) * lambda + c1) * lambda + c0;
        const Wide dp = (4.0 * lambda * lambda + 2.0 * c2) * lambda + c1;
        active &= finite(p) & finite(dp) & (dp > zero);
        // Lanes that have already left may divide by zero or work on NaN here; the selection below
        // throws their results away.
        const Wide delta = p / dp;
        const Wide next = lambda - delta;
        // The update comes after failing lanes are dropped but before converged ones are, so a
        // converging lane still takes its last step, just as the scalar loop subtracts before it
        // tests.
        lambda = active ? next : lambda;
        const WideMask converged = active & (magnitude(next) * 1e-11 > magnitude(delta));
        found |= converged;
        active &= ~converged;
    }

    // The cofactor test of the one-fit path passes whenever the first row of
    // the cofactors of K - lambda I does: the row it takes is at least as
    // long, and cannot overflow while K and lambda stay below 2^150 (a
    // cofactor is then below 6 * 2^453).
    Wide shifted[16];
    for (int e = 0; e < 16; ++e) shifted[e] = key[e];
    for (int i = 0; i < 4; ++i) shifted[i * 5] -= lambda;
    Wide row[4];
    for (int j = 0; j < 4; ++j) {
        Wide d;
        qcp::minor_of(shifted, 0, j, d);
        row[j] = j % 2 == 0 ? d : -d;
    }
    const Wide n2 = row[0] * row[0] + row[1] * row[1] + row[2] * row[2] + row[3] * row[3];
    const Wide norm = _mm256_sqrt_pd(n2);
    Wide squares = zero;
    for (int e = 0; e < 16; ++e) squares += key[e] * key[e];
    const Wide kf = _mm256_sqrt_pd(squares);
    const Wide size = magnitude(lambda);
    // Comparing kf with itself is false only for NaN, in which case the magnitude of lambda is
    // used alone, as in the scalar code.
    const Wide s = kf == kf ? (size > kf ? size : kf) : size;
    const Wide bound = splat(0x1p150);
    // A lane may be refused here although its fit is sound. The first cofactor row is proportional
    // to the quaternion's w, so for a half turn, where w is 0, it vanishes; the single-fit path
    // then uses a longer row.
    const WideMask trusted =
        found & (n2 > zero) & finite(norm) & ~(norm < 1e-10 * s * s * s) & (size <= bound) & (kf <= bound);

    const Wide q = (ga + gb - 2.0 * lambda) / static_cast<double>(n);
    // Repeats the three outcomes of rmsd_from in each lane: a root, zero for a non-positive
    // quotient, or NaN passed on.
    const Wide rmsd = q > zero ? _mm256_sqrt_pd(q) : (q <= zero ? zero : q);
    for (int lane = 0; lane < 4; ++lane) {
        done[lane] = trusted[lane] != 0;
        value[lane] = rmsd[lane];
    }
}

}  // namespace
#endif

// Fills all four results whether or not the vector path runs: it is a shortcut for lanes that need
// no special handling, and lanes still marked as not done go through the scalar function one by
// one.
void superpose_statistics_rmsd_four(const FitStatisticsFour& stats, std::size_t n, const SuperposeOptions& options,
                                    std::span<std::expected<double, SuperposeError>, 4> out) noexcept {
    std::array<double, 4> value{};
    std::array<bool, 4> done{};
#if defined(__x86_64__)
    // A local static, so the processor is queried on the first call only and later calls read the
    // stored answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const double tolerance = options.collinear_tolerance;
    // With invalid options the vector path is skipped and no lane is done, which lets the scalar
    // function report the proper error for each.
    if (avx2 && std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0 && valid(options.eigen)) {
        rmsd_four_lanes(stats, n, tolerance, value, done);
    }
#endif
    for (std::size_t lane = 0; lane < 4; ++lane) {
        // Only the chosen side of the conditional is evaluated, so the scalar fit costs nothing
        // for finished lanes.
        out[lane] = done[lane] ? std::expected<double, SuperposeError>(value[lane])
                               : superpose_statistics_rmsd(stats.lane(lane), n, options);
    }
}

void superpose_statistics_rmsd_four(std::span<const FitStatistics, 4> stats, std::size_t n,
                                    const SuperposeOptions& options,
                                    std::span<std::expected<double, SuperposeError>, 4> out) noexcept {
    // Turns four separate records into the layout of component first, lane second, which puts the
    // four values of a component side by side for loading into one vector.
    FitStatisticsFour four;
    for (std::size_t k = 0; k < 4; ++k) {
        for (int a = 0; a < 3; ++a) {
            four.mobile_centroid[a][k] = stats[k].mobile_centroid[a];
            four.reference_centroid[a][k] = stats[k].reference_centroid[a];
        }
        for (int e = 0; e < 9; ++e) {
            four.cross_covariance[e][k] = stats[k].cross_covariance[e];
            four.mobile_scatter[e][k] = stats[k].mobile_scatter[e];
            four.reference_scatter[e][k] = stats[k].reference_scatter[e];
        }
    }
    superpose_statistics_rmsd_four(four, n, options, out);
}

// Gives the deviation after the best fit with the default settings. No cofactor test is made: a
// repeated largest eigenvalue leaves the rotation ambiguous, but the deviation depends on lambda
// alone and is still well defined.
std::expected<double, SuperposeError> rmsd_after_fit(std::span<const Position> mobile,
                                                     std::span<const Position> reference) noexcept {
    if (mobile.size() != reference.size()) return fail(Kind::LengthMismatch);
    if (auto bad = non_finite(mobile, reference)) return std::unexpected(*bad);
    const std::size_t n = mobile.size();
    if (n < 3) return fail(Kind::TooFewPositions);
    if (static_cast<std::uint64_t>(n) > kMaxExactCount) return fail(Kind::CountNotExact);
    const FitStatistics stats = fit_statistics(mobile, reference);
    // Both sets are tested, since either one lying on a line leaves the turn about that line
    // undetermined.
    if (is_collinear(stats.mobile_scatter, kDefaultCollinearTolerance)) return fail(Kind::Collinear);
    if (is_collinear(stats.reference_scatter, kDefaultCollinearTolerance)) return fail(Kind::Collinear);
    const qcp::Mat4 key = qcp::key_matrix(stats.cross_covariance);
    const double ga = trace(stats.mobile_scatter);
    const double gb = trace(stats.reference_scatter);
    const qcp::Eigenvalue newton = qcp::max_eigenvalue(key, start_value(ga, gb));
    double lambda = newton.value;
    // A failed iteration returns 0 as its value, which must not reach the formula below: it would
    // count the full spread of both sets as deviation.
    if (!newton.found) {
        const auto eigen = symmetric_with_options<4>(key, kDefaultEigen);
        if (!eigen) return std::unexpected(SuperposeError::from(eigen.error()));
        lambda = eigen->values[0];
    }
    return rmsd_from(ga, gb, lambda, n);
}

// Measures the sets where they lie, pairing positions by index, with no centring or rotation;
// unlike the fits it accepts one or two positions.
std::expected<double, SuperposeError> rmsd(std::span<const Position> first, std::span<const Position> second) noexcept {
    if (first.size() != second.size()) return fail(Kind::LengthMismatch);
    const std::size_t n = first.size();
    // Two empty sets agree by definition here, and returning early avoids 0 / 0.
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
