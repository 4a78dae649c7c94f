#pragma once
// Diffusion-map embedding of n items from their square distance matrix:
// Gaussian affinities exp(-d^2 / epsilon), the symmetric normalisation by the
// affinity row sums, its eigendecomposition, and coordinates from the leading
// eigenvectors after the first, scaled by their eigenvalues raised to the
// diffusion time. Also the connected components of the affinity graph, so a
// caller sees when the embedding mixes disconnected groups. Only the
// eigenvectors the embedding reads are computed (every one when most are
// wanted); each is turned so that its entry of largest magnitude (the first
// on ties) is positive. Calling thread only; a set cancellation flag stops it
// between columns of the reduction, eigenvectors or QR steps (Cancelled).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "traj/ensembles/ensemble.hpp"

namespace korvalin::traj {

struct DiffusionMap {
    std::vector<double> eigenvalues;              // m selected eigenvalues, not raised to the time
    std::vector<double> coordinates;              // n rows of m values, row-major, items in input order
    std::vector<std::uint64_t> graph_components;  // one label per item; 0 holds item 0

    std::size_t dimensions() const noexcept { return eigenvalues.size(); }
};

// m = min(dimensions, n - 1). DimensionMismatch for n < 2, dimensions 0 or
// fewer than n^2 values; InvalidParameter for an epsilon that is not finite
// and positive, the first distance (row-major) that is not finite and
// non-negative, or an item whose affinities sum to zero (its own distance
// too large for epsilon), all before the decomposition. The lower triangle
// of the normalised matrix is read. InvalidParameter also when an
// eigenvector does not converge.
std::expected<DiffusionMap, EnsembleGeometryError> diffusion_map(std::span<const double> distances, std::uint64_t n,
                                                                 std::uint32_t time, std::uint64_t dimensions,
                                                                 double epsilon,
                                                                 const core::CancellationToken* cancellation = nullptr);

// Component labels of the graph with an edge from i to every k != i where
// affinity (i, k) > 0: items scanned in index order, each unlabelled one
// starting the next label, spread depth-first in ascending k.
std::vector<std::uint64_t> connected_components(std::span<const double> affinity, std::size_t n);

}  // namespace korvalin::traj
