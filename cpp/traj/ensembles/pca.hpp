#pragma once
// Principal component analysis of the Cartesian coordinates of an ensemble:
// each frame is one observation of F = 3 x atoms features (x, y, z of atom 0,
// then atom 1, ...), optionally fitted first onto a reference or onto the
// iterative Procrustes mean. The covariance is the sample covariance (n - 1).
//
// The dense matrix is the smaller of the F x F covariance (F <= n) and the
// n x n Gram matrix of the centred frames (F > n); its blocks, the fitting and
// the projections run on the shared pool under a private default execution
// context, combined in block order, so results do not depend on the worker
// count.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/execution/context.hpp"
#include "traj/ensembles/ensemble.hpp"
#include "traj/ensembles/frame_view.hpp"

namespace korvalin::traj {

// How frames are fitted before the analysis.
struct PcaAlignment {
    enum class Kind : std::uint8_t { None = 0, Reference = 1, IterativeMean = 2 };
    Kind kind = Kind::None;
    std::span<const Vec3f> reference;  // Reference: one point per atom (borrowed)
    double tolerance = 0.0;            // IterativeMean: handed to the Procrustes mean
    std::uint64_t max_iterations = 0;  // IterativeMean

    static PcaAlignment none() { return {}; }
    static PcaAlignment onto(std::span<const Vec3f> points) { return {Kind::Reference, points, 0.0, 0}; }
    static PcaAlignment iterative_mean(double tolerance, std::uint64_t max_iterations) {
        return {Kind::IterativeMean, {}, tolerance, max_iterations};
    }
};

// "none", "reference", "iterative-mean".
std::string_view pca_fit_word(PcaAlignment::Kind kind) noexcept;

struct PcaResult {
    std::uint64_t frames = 0;         // n
    std::uint64_t features = 0;       // F
    std::vector<double> mean;         // F values, the mean observation after fitting
    std::vector<double> eigenvalues;  // k' values, non-negative, descending
    std::vector<double> components;   // k' rows of F values; row j is the unit component of eigenvalue j
    std::vector<double> projections;  // n rows of k' values: each centred frame on the components

    std::size_t kept() const noexcept { return eigenvalues.size(); }
};

// Validates (EmptyEnsemble; fewer than three atoms or a frame outside the
// positions: DimensionMismatch; a bad iterative-mean control, zero components
// or one frame: InvalidParameter; an estimate of the largest working set
// above `memory_limit`: MemoryLimitExceeded; a reference of the wrong length:
// DimensionMismatch), then fits, centres and decomposes. At most
// min(components, n - 1, F) components; on the Gram route only eigenvalues
// above 2^-52 are kept. The fits and the decomposition run on the context's
// share of the pool and stop when it is cancelled (Cancelled); the form
// without a context runs under a default one.
std::expected<PcaResult, EnsembleGeometryError> cartesian_pca_view(const FrameView& view, const PcaAlignment& alignment,
                                                                   std::uint64_t components, std::uint64_t memory_limit,
                                                                   const core::ExecutionContext& context);
std::expected<PcaResult, EnsembleGeometryError> cartesian_pca_view(const FrameView& view, const PcaAlignment& alignment,
                                                                   std::uint64_t components,
                                                                   std::uint64_t memory_limit);

// The decomposition of an observation matrix (frames x features, row-major)
// about the given mean, on the context's share of the pool.
std::expected<PcaResult, EnsembleGeometryError> principal_components(std::span<const double> observations,
                                                                     std::span<const double> mean, std::uint64_t frames,
                                                                     std::uint64_t features, std::uint64_t components,
                                                                     const core::ExecutionContext& context);

}  // namespace korvalin::traj
