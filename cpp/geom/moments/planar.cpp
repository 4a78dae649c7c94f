/*
 * Both entry points centre the points on their centroid, decompose the resulting scatter matrix
 * through one shared helper and read the last eigenpair: the plane takes its vector, the deviation
 * its value. Results are layered, so callers test for a solver error first, then for an empty
 * answer, and only then read the value.
 */
#include "geom/moments/planar.hpp"

#include <cmath>

#include "geom/measure/sum.hpp"
#include "geom/moments/moments.hpp"

namespace korvalin::geom {

namespace {

struct Scatter {
    Vec3 centre;
    SymmetricEigen<3> eigen;
};

// None below three points or above 2^53.
std::expected<std::optional<Scatter>, EigenError> decompose_scatter(std::span<const Position> points,
                                                                    const EigenOptions& options) noexcept {
    const std::size_t n = points.size();
    // Too few points is an empty answer inside a successful result, not an error; the early return
    // also keeps the division by count away from zero.
    if (n < 3 || static_cast<std::uint64_t>(n) > kMaxExactCount) return std::optional<Scatter>();
    const double count = static_cast<double>(n);
    const Vec3 sums = sum_positions(points);
    const Vec3 centre{sums[0] / count, sums[1] / count, sums[2] / count};
    auto eigen = symmetric_with_options<3>(scatter_about(points, centre), options);
    if (!eigen) return std::unexpected(eigen.error());
    return std::optional<Scatter>(Scatter{centre, *eigen});
}

}  // namespace

std::expected<std::optional<Plane>, EigenError> best_fit_plane_with_options(std::span<const Position> points,
                                                                            const EigenOptions& options) noexcept {
    auto scatter = decompose_scatter(points, options);
    if (!scatter) return std::unexpected(scatter.error());
    if (!*scatter) return std::optional<Plane>();
    const auto& v = (*scatter)->eigen.vectors;
    // Eigenvectors are the columns of a row-major matrix, so entries 2, 5 and 8 are the partner of
    // values[2].
    const Vec3 normal{v[2], v[5], v[8]};
    const double length_squared = dot(normal, normal);
    if (length_squared == 0.0) return std::optional<Plane>();
    const double length = std::sqrt(length_squared);
    return std::optional<Plane>(
        Plane{(*scatter)->centre, {normal[0] / length, normal[1] / length, normal[2] / length}});
}

std::expected<std::optional<double>, EigenError> plane_deviation_with_options(std::span<const Position> points,
                                                                              const EigenOptions& options) noexcept {
    auto scatter = decompose_scatter(points, options);
    if (!scatter) return std::unexpected(scatter.error());
    if (!*scatter) return std::optional<double>();
    double smallest = (*scatter)->eigen.values[2];
    // A scatter matrix has no negative eigenvalue in exact arithmetic, so for coplanar points a
    // value like -1e-17 is rounding, and its square root would be NaN.
    if (std::isnan(smallest) || smallest < 0.0) smallest = 0.0;
    // The eigenvalue is a sum over the points, hence the division: 12 over 3 points gives sqrt(4)
    // = 2.
    return std::optional<double>(std::sqrt(smallest / static_cast<double>(points.size())));
}

}  // namespace korvalin::geom
