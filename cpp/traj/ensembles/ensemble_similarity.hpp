#pragma once
// How alike two ensembles are: the harmonic similarity (one Gaussian fitted
// to each ensemble's observations, the Bhattacharyya distance between them
// split into a mean and a covariance term, and the Bhattacharyya coefficient
// as the similarity), and the cluster-population similarity (one minus the
// Jensen-Shannon divergence, in bits, of how two ensembles populate shared
// clusters). Calling thread only.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::traj {

struct HarmonicSimilarity {
    double mean_term = 0.0;
    double covariance_term = 0.0;
    double distance = 0.0;    // max(mean_term + covariance_term, 0)
    double similarity = 0.0;  // exp(-distance)

    friend bool operator==(const HarmonicSimilarity&, const HarmonicSimilarity&) = default;
};

struct EnsembleSimilarityError {
    enum class Kind : std::uint8_t {
        InvalidEnsembles = 0,     // "ensembles must be non-empty finite matrices with equal feature width" (5102)
        InvalidParameter = 1,     // "regularization and memory limit must be finite and positive" (5101)
        MemoryLimitExceeded = 2,  // "harmonic comparison exceeds the requested memory limit" (7001)
        NotPositiveDefinite = 3,  // "regularized covariance is not positive definite" (5104)
        InvalidClusterLabels =
            4,  // "cluster labels must be non-empty and inside an explicit shared cluster count" (5101)
    };
    Kind kind = Kind::InvalidEnsembles;

    std::string_view message() const noexcept;
    std::uint16_t code() const noexcept;
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(EnsembleSimilarityError, EnsembleSimilarityError) = default;
};

// Observations of one ensemble, each F 64-bit values.
using EnsembleObservations = std::span<const std::vector<double>>;

// Checks (in order) both ensembles non-empty with F > 0 and every
// observation of F finite values; a finite, positive regularization and a
// memory limit of at least 1 byte; 32 F^2 bytes (four F x F matrices) within
// the limit. Then fits a Gaussian to each (population covariance, the
// regularization added to the diagonal) and compares them through Cholesky
// factors: mean_term = (mu1 - mu2)^T S^-1 (mu1 - mu2) / 8 with S the average
// covariance, covariance_term = (ln det S - (ln det S1 + ln det S2) / 2) / 2.
// A failed factorisation is NotPositiveDefinite.
std::expected<HarmonicSimilarity, EnsembleSimilarityError> harmonic_ensemble_similarity(EnsembleObservations first,
                                                                                        EnsembleObservations second,
                                                                                        std::uint64_t memory_limit,
                                                                                        double regularization);

// 1 - JS(P, Q) / ln 2 for the cluster shares P and Q of two label lists over
// `clusters` clusters: 1 for equal shares, 0 for disjoint clusters. Both
// lists non-empty, clusters >= 1 and every label below it, else
// InvalidClusterLabels.
std::expected<double, EnsembleSimilarityError> cluster_population_similarity(std::span<const std::uint64_t> first,
                                                                             std::span<const std::uint64_t> second,
                                                                             std::uint64_t clusters);

}  // namespace korvalin::traj
