#pragma once
// Mass-distribution kernels: the (weighted) centre and total weight, the
// inertia tensor about that centre, the radius of gyration and the principal
// axes of the gyration tensor. Coordinates are widened to 64-bit floats; sums
// run in index order. Impossible requests (no positions, weights that do not
// sum to a positive finite value, a count above 2^53) have no result.
//
// Weights are optional: absent means every position weighs 1. Trailing
// weights beyond the positions are ignored; fewer weights than positions
// give no result (for the inertia tensor and the radius of gyration an empty
// weight slice counts as absent).

#include <expected>
#include <optional>
#include <span>

#include "geom/eigen/symmetric_eigen.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

struct CentreAndTotal {
    Vec3 centre{};
    double total = 0.0;  // the weight sum, or the count when unweighted
};

// The weighted centre sum(w p) / W and W = sum(w). Individual weights may be
// zero or negative as long as W is finite and positive.
std::optional<CentreAndTotal> centre_and_total(std::span<const Position> positions,
                                               std::optional<std::span<const double>> weights) noexcept;

// [[Ixx, Ixy, Ixz], [Ixy, Iyy, Iyz], [Ixz, Iyz, Izz]] about the centre, with
// Ixx = sum w (dy^2 + dz^2) and Ixy = -sum w dx dy.
std::optional<Mat3> inertia_tensor(std::span<const Position> positions,
                                   std::optional<std::span<const double>> weights) noexcept;

// sqrt(sum w |p - centre|^2 / W).
std::optional<double> radius_of_gyration(std::span<const Position> positions,
                                         std::optional<std::span<const double>> weights) noexcept;

// The eigen decomposition of G = (1/n) sum (p - c)(p - c)^T about the
// centroid c, or the solver's error. None for no positions or more than 2^53.
std::expected<std::optional<SymmetricEigen<3>>, EigenError> gyration_axes_with_options(
    std::span<const Position> positions, const EigenOptions& options) noexcept;

// The upper triangle of sum (p - c)(p - c)^T about `centre`, mirrored.
Mat3 scatter_about(std::span<const Position> positions, const Vec3& centre) noexcept;

}  // namespace korvalin::geom
