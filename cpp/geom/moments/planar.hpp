#pragma once
// Least-squares planes: the plane through the centroid whose normal is the
// scatter matrix's eigenvector of the smallest eigenvalue, and the
// root-mean-square distance of the points from it. Callers with their own
// fit settings (ring perception, planarity checks, motif constraints) pass
// their eigen options through.

#include <expected>
#include <optional>
#include <span>

#include "geom/eigen/symmetric_eigen.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

struct Plane {
    Vec3 centre{};  // the centroid of the points
    Vec3 normal{};  // unit length; its sign is the solver's
};

// None for fewer than three points (or more than 2^53) and for a zero normal;
// the eigen solver's error otherwise passes through (NaN coordinates give
// NonFinite).
std::expected<std::optional<Plane>, EigenError> best_fit_plane_with_options(std::span<const Position> points,
                                                                            const EigenOptions& options) noexcept;

// sqrt(max(lambda_min, 0) / n) of the same scatter matrix (NaN counts as 0).
std::expected<std::optional<double>, EigenError> plane_deviation_with_options(std::span<const Position> points,
                                                                              const EigenOptions& options) noexcept;

}  // namespace korvalin::geom
