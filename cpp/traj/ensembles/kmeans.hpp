#pragma once
// Lloyd's k-means on a dense observation matrix (n rows of F 64-bit values,
// row-major), started from centres named by observation index. No random
// seeding and no parallelism: the same input always gives the same result.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/cancellation.hpp"

namespace korvalin::traj {

struct KMeansOptions {
    std::span<const std::uint64_t> initial_centres;  // cluster j starts at observation initial_centres[j]
    std::uint64_t maximum_iterations = 300;
    double tolerance_squared = 1e-12;  // converged when no centre moves by a larger squared distance
};

struct KMeans {
    std::vector<std::uint64_t> labels;  // one per observation
    std::vector<double> centres;        // k rows of F values, row-major
    double inertia = 0.0;               // sum of squared distances to the centre of each label
    std::uint64_t iterations = 0;       // the 1-based iteration that converged

    friend bool operator==(const KMeans&, const KMeans&) = default;
};

struct KMeansError {
    enum class Kind : std::uint8_t {
        InvalidObservations = 0,
        InvalidControls = 1,
        EmptyCluster = 2,
        NotConverged = 3,
        Cancelled = 4,  // "execution cancelled" (E1904)
    };
    Kind kind = Kind::InvalidObservations;
    std::uint64_t cluster = 0;  // EmptyCluster only

    // "observations must be a non-empty finite rectangular matrix",
    // "initial centres must be unique and in range; iteration and tolerance
    // controls must be valid", "cluster 3 became empty", "k-means did not
    // converge within the requested iteration ceiling".
    std::string message() const;
    // 5101 for the first two kinds, 5104 for the others.
    std::uint16_t code() const noexcept;
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const KMeansError&, const KMeansError&) = default;
};

// Validates the matrix (n x F values, both non-zero, all finite) and the
// controls (centres non-empty, unique and below n; at least one iteration; a
// finite, non-negative tolerance), then iterates: assign each observation to
// its nearest centre (lowest index on ties), move each centre to the mean of
// its observations (EmptyCluster for the first cluster left empty), and stop
// once the largest squared shift is within the tolerance (NotConverged after
// maximum_iterations). A set `cancellation` stops it before the next
// observation is assigned (Cancelled).
std::expected<KMeans, KMeansError> kmeans_view(std::span<const double> observations, std::uint64_t n,
                                               std::uint64_t features, const KMeansOptions& options,
                                               const core::CancellationToken* cancellation = nullptr);

}  // namespace korvalin::traj
