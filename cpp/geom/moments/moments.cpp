/*
 * Centres, inertia, radius of gyration and principal axes are all computed in two passes: one
 * finds the centre, the next accumulates products of the offsets from it. The inertia tensor and
 * the radius share a frame that settles weighted or unweighted use once, so their loops need no
 * separate cases. The axes are unweighted and hand a scaled scatter matrix to the eigen solver.
 * Input without a usable centre gives an empty optional.
 */
#include "geom/moments/moments.hpp"

#include <cmath>

#include "geom/measure/sum.hpp"

namespace korvalin::geom {

namespace {

// Refusing zero here is what keeps the centroid from dividing by zero.
bool countable(std::size_t n) noexcept { return n > 0 && static_cast<std::uint64_t>(n) <= kMaxExactCount; }

std::optional<Vec3> centroid(std::span<const Position> positions) noexcept {
    if (!countable(positions.size())) return std::nullopt;
    const double n = static_cast<double>(positions.size());
    const Vec3 sums = sum_positions(positions);
    return Vec3{sums[0] / n, sums[1] / n, sums[2] / n};
}

// A weight slice that means "weighted" for the inertia tensor and the radius
// of gyration: present and not empty.
std::optional<std::span<const double>> non_empty(std::optional<std::span<const double>> weights) noexcept {
    if (weights && weights->empty()) return std::nullopt;
    return weights;
}

// The centre and the weight to use for each position; none when either is
// missing.
struct Frame {
    Vec3 centre;
    double total;
    std::optional<std::span<const double>> weights;
    // There is no bounds check: frame_of builds a weighted frame only when there are at least as
    // many weights as positions.
    double weight(std::size_t i) const noexcept { return weights ? (*weights)[i] : 1.0; }
};

std::optional<Frame> frame_of(std::span<const Position> positions,
                              std::optional<std::span<const double>> weights) noexcept {
    // Without this step an empty slice would fail the length check in centre_and_total; here it
    // selects unit weights instead.
    weights = non_empty(weights);
    if (weights) {
        const auto ct = centre_and_total(positions, weights);
        if (!ct || weights->size() < positions.size()) return std::nullopt;
        return Frame{ct->centre, ct->total, weights};
    }
    const auto c = centroid(positions);
    if (!c) return std::nullopt;
    // With unit weights the total is simply the count, so dividing by it gives a plain mean.
    return Frame{*c, static_cast<double>(positions.size()), std::nullopt};
}

}  // namespace

std::optional<CentreAndTotal> centre_and_total(std::span<const Position> positions,
                                               std::optional<std::span<const double>> weights) noexcept {
    const std::size_t n = positions.size();
    if (n == 0) return std::nullopt;
    if (!weights) {
        const auto c = centroid(positions);
        if (!c) return std::nullopt;
        return CentreAndTotal{*c, static_cast<double>(n)};
    }
    // Surplus weights are accepted and ignored; only too few are refused.
    if (weights->size() < n) return std::nullopt;
    Vec3 sum{};
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = (*weights)[i];
        const Vec3 p = widen(positions[i]);
        sum[0] += w * p[0];
        sum[1] += w * p[1];
        sum[2] += w * p[2];
        total += w;
    }
    // A zero, negative, infinite or NaN total is refused before the division. Weights 1 and 3 at x
    // = 0 and x = 4 sum to 12 over a total of 4, so the centre is x = 3.
    if (!(std::isfinite(total) && total > 0.0)) return std::nullopt;
    return CentreAndTotal{{sum[0] / total, sum[1] / total, sum[2] / total}, total};
}

std::optional<Mat3> inertia_tensor(std::span<const Position> positions,
                                   std::optional<std::span<const double>> weights) noexcept {
    const auto frame = frame_of(positions, weights);
    if (!frame) return std::nullopt;
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double w = frame->weight(i);
        const Vec3 d = widen(positions[i]) - frame->centre;
        xx += w * (d[1] * d[1] + d[2] * d[2]);
        yy += w * (d[0] * d[0] + d[2] * d[2]);
        zz += w * (d[0] * d[0] + d[1] * d[1]);
        xy += w * d[0] * d[1];
        xz += w * d[0] * d[2];
        yz += w * d[1] * d[2];
    }
    // Products of inertia enter with a minus sign. Unit weights at (1, 1, 0) and (-1, -1, 0) give
    // xx = 2, yy = 2, zz = 4 and xy = 2, stored as -2 in both mirrored places.
    return Mat3{xx, -xy, -xz, -xy, yy, -yz, -xz, -yz, zz};
}

std::optional<double> radius_of_gyration(std::span<const Position> positions,
                                         std::optional<std::span<const double>> weights) noexcept {
    const auto frame = frame_of(positions, weights);
    if (!frame) return std::nullopt;
    double sum = 0.0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vec3 d = widen(positions[i]) - frame->centre;
        sum += frame->weight(i) * dot(d, d);
    }
    // Two unweighted points 2 apart each lie 1 from the centre, so the sum is 2, the total 2 and
    // the radius 1.
    return std::sqrt(sum / frame->total);
}

// Off-diagonal sums keep their sign, unlike in the inertia tensor, and nothing is divided by the
// count; the caller scales if it wants a mean.
Mat3 scatter_about(std::span<const Position> positions, const Vec3& centre) noexcept {
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    for (const Position& p : positions) {
        const Vec3 d = widen(p) - centre;
        xx += d[0] * d[0];
        xy += d[0] * d[1];
        xz += d[0] * d[2];
        yy += d[1] * d[1];
        yz += d[1] * d[2];
        zz += d[2] * d[2];
    }
    return Mat3{xx, xy, xz, xy, yy, yz, xz, yz, zz};
}

std::expected<std::optional<SymmetricEigen<3>>, EigenError> gyration_axes_with_options(
    std::span<const Position> positions, const EigenOptions& options) noexcept {
    const auto c = centroid(positions);
    // No centroid counts as success with an empty value, whereas the error channel is kept for the
    // solver's own failures.
    if (!c) return std::optional<SymmetricEigen<3>>();
    const double scale = 1.0 / static_cast<double>(positions.size());
    Mat3 g = scatter_about(positions, *c);
    // Scaling by 1 / n turns the sums into means, so the trace is the squared unweighted radius of
    // gyration, up to rounding.
    for (double& entry : g) entry *= scale;
    auto eigen = symmetric_with_options<3>(g, options);
    if (!eigen) return std::unexpected(eigen.error());
    return std::optional<SymmetricEigen<3>>(*eigen);
}

}  // namespace korvalin::geom
