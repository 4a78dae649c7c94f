#pragma once
// The centred second moments of a pair of position sets, the input of every
// superposition, and the collinearity test on a scatter matrix.

#include <span>

#include "geom/types.hpp"

namespace korvalin::geom {

struct FitStatistics {
    Vec3 mobile_centroid{};
    Vec3 reference_centroid{};
    // M[i][j] = sum w (m_i - mean m_i)(r_j - mean r_j): rows by mobile axis,
    // columns by reference axis.
    Mat3 cross_covariance{};
    Mat3 mobile_scatter{};     // sum w (m - mean m)(m - mean m)^T
    Mat3 reference_scatter{};  // sum w (r - mean r)(r - mean r)^T
};

// Pairs up to the shorter set. Blocks of 64 pairs are centred about their own
// means and merged by the pairwise update, which keeps the sums accurate far
// from the origin.
FitStatistics fit_statistics(std::span<const Position> mobile, std::span<const Position> reference) noexcept;
// The same with per-pair weights (an empty slice is the unweighted form; a
// pair beyond the slice weighs 1). A block whose weights sum to zero or less
// contributes nothing.
FitStatistics fit_statistics_weighted(std::span<const Position> mobile, std::span<const Position> reference,
                                      std::span<const double> weights) noexcept;

// True when the scatter matrix (upper triangle read) has no positive finite
// trace, or its second invariant is not finite or at most tolerance trace^2.
bool is_collinear(const Mat3& scatter, double tolerance) noexcept;

// The trace of a 3 x 3 matrix.
constexpr double trace(const Mat3& m) noexcept { return m[0] + m[4] + m[8]; }

}  // namespace korvalin::geom
