#pragma once
// The governed forms of the ensemble analyses: each returns an Analysis with
// the value, full coverage of its N items (intended = used = N), and a
// provenance that starts from the call's policy and names the algorithm
// (version "1") and its parameters. Wrappers named analyse_* run their
// computation; the others take the finished value from their caller.
//
// A coverage count of 2^32 or more, or an integer parameter beyond the
// signed 64-bit range, is CoverageLimit (E1903); a number parameter that is
// not finite is Geometry(InvalidParameter). The PCA and diffusion-map
// wrappers report both as EnsembleGeometryError InvalidParameter instead.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/contract/analysis.hpp"
#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "traj/ensembles/clustering.hpp"
#include "traj/ensembles/diffusion.hpp"
#include "traj/ensembles/ensemble.hpp"
#include "traj/ensembles/ensemble_similarity.hpp"
#include "traj/ensembles/ensemble_statistics.hpp"
#include "traj/ensembles/group_variance.hpp"
#include "traj/ensembles/kmeans.hpp"
#include "traj/ensembles/msd.hpp"
#include "traj/ensembles/pca.hpp"

namespace korvalin::traj {

// A count or integer parameter beyond what coverage and provenance hold.
struct CoverageLimit {
    std::uint64_t value = 0;  // not shown

    friend bool operator==(CoverageLimit, CoverageLimit) = default;
};

struct GovernedEnsembleError {
    enum class Kind : std::uint8_t {
        Geometry = 0,
        Similarity = 1,
        KMeans = 2,
        Statistics = 3,
        Msd = 4,
        CoverageLimit = 5,
    };
    std::variant<EnsembleGeometryError, EnsembleSimilarityError, KMeansError, EnsembleStatisticsError, MsdError,
                 CoverageLimit>
        error;

    Kind kind() const noexcept { return static_cast<Kind>(error.index()); }
    // The inner error's message, or "ensemble observation count exceeds u32
    // coverage limits".
    std::string message() const;
    // The inner error's diagnostic, or E1903 with the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const GovernedEnsembleError&, const GovernedEnsembleError&) = default;
};

template <class T>
using GovernedEnsemble = std::expected<core::Analysis<T>, GovernedEnsembleError>;
template <class T>
using GovernedDimensionality = std::expected<core::Analysis<T>, EnsembleGeometryError>;

// "ensemble-rmsd-to-reference": reference, alignment ("None", "Rigid").
GovernedEnsemble<std::vector<double>> rmsd_to_reference_analysis(std::vector<double> values, std::uint64_t frames,
                                                                 std::uint64_t reference, FrameAlignment alignment,
                                                                 const core::AnalysisPolicy& policy);

// "pairwise-fitted-rmsd": memory_limit.
GovernedEnsemble<EnsembleDistanceMatrix> pairwise_fitted_rmsd_analysis(EnsembleDistanceMatrix matrix,
                                                                       std::uint64_t frames, std::uint64_t memory_limit,
                                                                       const core::AnalysisPolicy& policy);

// "generalized-procrustes-mean": tolerance, maximum_iterations.
GovernedEnsemble<std::vector<Vec3f>> generalized_procrustes_mean_analysis(std::vector<Vec3f> mean, std::uint64_t frames,
                                                                          std::uint64_t max_iterations,
                                                                          double tolerance,
                                                                          const core::AnalysisPolicy& policy);

// "cartesian-pca": fit ("none", "reference", "iterative-mean"), components,
// memory_limit.
GovernedDimensionality<PcaResult> cartesian_pca_analysis(PcaResult result, std::uint64_t frames,
                                                         const PcaAlignment& alignment, std::uint64_t components,
                                                         std::uint64_t memory_limit,
                                                         const core::AnalysisPolicy& policy);

// Computes the diffusion map; "diffusion-map-row-normalized": metric (the
// caller's text), epsilon, time, dimensions. Coverage: the matrix order.
GovernedDimensionality<DiffusionMap> analyse_diffusion_map(std::span<const double> distances, std::uint64_t n,
                                                           std::uint32_t time, std::uint64_t dimensions, double epsilon,
                                                           std::string_view metric, const core::AnalysisPolicy& policy,
                                                           const core::CancellationToken* cancellation = nullptr);

// "kmeans": initial_centres ("[0, 5, 9]"), maximum_iterations,
// convergence_tolerance_squared. Coverage: the observations.
GovernedEnsemble<KMeans> kmeans_analysis(KMeans result, std::uint64_t observations, const KMeansOptions& options,
                                         const core::AnalysisPolicy& policy);

// Validates the matrix as DBSCAN does, then the medoid of the members;
// "ensemble-medoid", no parameters. Coverage: the members.
GovernedEnsemble<std::uint64_t> analyse_medoid(std::span<const double> distances, std::uint64_t n,
                                               std::span<const std::uint64_t> members,
                                               const core::AnalysisPolicy& policy);

// "dbscan-clustering": epsilon, minimum_points. Coverage: the matrix order.
GovernedEnsemble<Clustering> analyse_dbscan_clustering(std::span<const double> distances, std::uint64_t n,
                                                       std::uint64_t minimum_points, double epsilon,
                                                       const core::AnalysisPolicy& policy);

// "agglomerative-clustering": cluster_count, linkage ("Single", ...).
GovernedEnsemble<Clustering> analyse_agglomerative_clustering(std::span<const double> distances, std::uint64_t n,
                                                              std::uint64_t clusters, Linkage linkage,
                                                              const core::AnalysisPolicy& policy,
                                                              const core::CancellationToken* cancellation = nullptr);

// "block-convergence": block_size, remainder ("Include", "Reject").
// Coverage: the values.
GovernedEnsemble<std::vector<ConvergenceBlock>> analyse_block_convergence(std::span<const double> values,
                                                                          std::uint64_t block_size,
                                                                          RemainderPolicy remainder,
                                                                          const core::AnalysisPolicy& policy);

// "group-coordinate-variance", no parameters. Coverage: the frames.
GovernedEnsemble<std::vector<GroupVariance>> group_coordinate_variance_analysis(std::vector<GroupVariance> groups,
                                                                                std::uint64_t frames,
                                                                                const core::AnalysisPolicy& policy);

// "mean-squared-displacement": atoms (the count given, or "all" without a
// selection), maximum_lag. Coverage: the frames. An empty selection is
// refused.
GovernedEnsemble<std::vector<MeanSquaredDisplacement>> analyse_mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> atoms, std::uint64_t maximum_lag,
    const core::AnalysisPolicy& policy, const core::ExecutionContext& context);
GovernedEnsemble<std::vector<MeanSquaredDisplacement>> analyse_mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> atoms, std::uint64_t maximum_lag,
    const core::AnalysisPolicy& policy);

// "harmonic-ensemble-similarity": covariance_regularization,
// memory_limit_bytes. Coverage: the observations of both ensembles.
GovernedEnsemble<HarmonicSimilarity> analyse_harmonic_ensemble_similarity(EnsembleObservations first,
                                                                          EnsembleObservations second,
                                                                          std::uint64_t memory_limit,
                                                                          double regularization,
                                                                          const core::AnalysisPolicy& policy);

// "cluster-population-similarity": cluster_count. Coverage: the labels of
// both lists.
GovernedEnsemble<double> analyse_cluster_population_similarity(std::span<const std::uint64_t> first,
                                                               std::span<const std::uint64_t> second,
                                                               std::uint64_t clusters,
                                                               const core::AnalysisPolicy& policy);

}  // namespace korvalin::traj
