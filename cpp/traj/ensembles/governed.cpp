/*
 * Wraps ensemble results in Analysis records that carry the call's parameters and the number of
 * observations covered. The functions ending in _analysis take a result the caller already has and
 * only record it; those starting with analyse_ run the computation first and return its error
 * before any record is begun. Both then narrow the observation count to 32 bits, write the
 * parameters into a Draft and finish it, which moves result and provenance into the Analysis.
 * Refusals become a GovernedEnsembleError, or a plain geometry error in the PCA and diffusion map
 * wrappers, which also mark results with fewer dimensions than asked for.
 */
#include "traj/ensembles/governed.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace korvalin::traj {

namespace {

using core::contract::AlgorithmId;
using core::contract::Analysis;
using core::contract::Coverage;
using core::contract::Outcome;
using core::contract::ParameterValue;
using core::contract::Provenance;
using GeometryKind = EnsembleGeometryError::Kind;

// Integer parameters are stored signed, so 2^63 - 1 is the largest unsigned value that converts
// unchanged; 2^63 would come out negative.
constexpr std::uint64_t kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Why a parameter or count was refused; each wrapper family turns it into its
// own error.
struct Refusal {
    bool not_finite = false;  // a number parameter; otherwise a count or integer beyond its range
    // The refused integer, carried into the error. It stays 0 for a refused number, where
    // not_finite alone decides the error.
    std::uint64_t value = 0;
};

// The provenance of one call, parameter by parameter.
class Draft {
public:
    Draft(const core::AnalysisPolicy& policy, std::string_view algorithm)
        : provenance_(Provenance(policy).with_algorithm(AlgorithmId(algorithm, "1"))) {}

    // An empty return means the value was recorded, so callers enter their `if` on failure. A
    // refused value leaves the provenance as it was.
    std::optional<Refusal> integer(std::string_view name, std::uint64_t value) {
        if (value > kLargestSigned) return Refusal{false, value};
        provenance_.set_parameter(name, ParameterValue::integer(static_cast<std::int64_t>(value)));
        return std::nullopt;
    }
    std::optional<Refusal> number(std::string_view name, double value) {
        // NaN and both infinities are refused, so a recorded number is always finite.
        if (!std::isfinite(value)) return Refusal{true, 0};
        provenance_.set_parameter(name, ParameterValue::floating(value));
        return std::nullopt;
    }
    void text(std::string_view name, std::string value) {
        provenance_.set_parameter(name, ParameterValue::text(std::move(value)));
    }

    // Callable on an rvalue only, because the provenance is moved out and the draft is spent
    // afterwards. A named draft therefore needs std::move at the call, while a temporary one does
    // not. Parameters have to be set before this.
    template <class T>
    Analysis<T> finish(T value, std::uint32_t count) && {
        Analysis<T> analysis{Outcome<T>::determinate(std::move(value)), {}, {}, {}, {}, std::move(provenance_), {}};
        // The same count fills the first two fields and the rest are zero: 100 frames give {100,
        // 100, 0, 0}. Coverage is thus recorded as complete even where mark_fewer_dimensions later
        // sets the status to Partial.
        analysis.coverage = Coverage{count, count, 0, 0};
        return analysis;
    }

private:
    Provenance provenance_;
};

// A decomposition that resolves fewer dimensions than were asked for is
// partial, with a warning naming both counts.
template <class T>
void mark_fewer_dimensions(Analysis<T>& analysis, std::string_view what, std::uint64_t asked, std::uint64_t given,
                           std::string_view reason) {
    // Asked for 10 and given 4, the analysis turns Partial and warns that 10 were requested but
    // only 4 could be computed. With 4 asked and 4 given nothing changes. The value itself is kept
    // in both cases.
    if (given >= asked) return;
    analysis.status = core::contract::AnalysisStatus::Partial;
    analysis.diagnostics.push_back(core::Diagnostic(core::Code::warning(5003))
                                       .with_message(std::to_string(asked) + " " + std::string(what) +
                                                     " were requested but only " + std::to_string(given) +
                                                     " could be computed: " + std::string(reason)));
}

std::optional<std::uint32_t> coverage_count(std::uint64_t n) {
    // 4294967295 still passes; 4294967296 gives nullopt instead of being cut to 0 by the cast.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// Used by the wrappers that return a GovernedEnsemble. The PCA and diffusion map wrappers drop the
// Refusal and return InvalidParameter themselves.
std::unexpected<GovernedEnsembleError> refused(const Refusal& refusal) {
    if (refusal.not_finite) {
        return std::unexpected(GovernedEnsembleError{EnsembleGeometryError{GeometryKind::InvalidParameter}});
    }
    // An integer parameter beyond the signed range shares its error type with an observation count
    // beyond 32 bits; the value tells which number was refused.
    return std::unexpected(GovernedEnsembleError{CoverageLimit{refusal.value}});
}

std::unexpected<GovernedEnsembleError> over_coverage(std::uint64_t n) {
    return std::unexpected(GovernedEnsembleError{CoverageLimit{n}});
}

// Puts a computation's own error inside the governed one unchanged, so its message and diagnostic
// still come through the visitors below.
template <class E>
std::unexpected<GovernedEnsembleError> wrapped(E error) {
    return std::unexpected(GovernedEnsembleError{std::move(error)});
}

// The shared tail of the two clustering wrappers.
GovernedEnsemble<Clustering> governed(Clustering clustering, std::uint64_t n, Draft draft) {
    // The count is tested here, after the callers have recorded their parameters, so a refused
    // parameter is reported ahead of too many observations. The draft comes in by value because
    // finish() uses it up.
    const auto count = coverage_count(n);
    if (!count) return over_coverage(n);
    return std::move(draft).finish(std::move(clustering), *count);
}

}  // namespace

std::string GovernedEnsembleError::message() const {
    return std::visit(
        [](const auto& inner) -> std::string {
            // The branch has to be `if constexpr`: the call to inner.message() is then not
            // compiled for CoverageLimit, which gets its text here.
            if constexpr (std::is_same_v<std::decay_t<decltype(inner)>, CoverageLimit>) {
                return "ensemble observation count exceeds u32 coverage limits";
            } else {
                return std::string(inner.message());
            }
        },
        error);
}

core::Diagnostic GovernedEnsembleError::to_diagnostic() const {
    return std::visit(
        [this](const auto& inner) -> core::Diagnostic {
            if constexpr (std::is_same_v<std::decay_t<decltype(inner)>, CoverageLimit>) {
                // Only the coverage limit needs a diagnostic built here, with the text taken from
                // message() so that the two agree. Other errors keep the code and wording of their
                // own to_diagnostic().
                return core::Diagnostic(core::Code::error(1903)).with_message(message());
            } else {
                return inner.to_diagnostic();
            }
        },
        error);
}

GovernedEnsemble<std::vector<double>> rmsd_to_reference_analysis(std::vector<double> values, std::uint64_t frames,
                                                                 std::uint64_t reference, FrameAlignment alignment,
                                                                 const core::AnalysisPolicy& policy) {
    // Tested before the parameters, so when both the frame count and the reference are out of
    // range the error carries the frame count. The count is taken as given, so the caller must
    // pass the number of frames the values were computed from.
    const auto count = coverage_count(frames);
    if (!count) return over_coverage(frames);
    Draft draft(policy, "ensemble-rmsd-to-reference");
    if (auto refusal = draft.integer("reference", reference)) return refused(*refusal);
    draft.text("alignment", std::string(debug_name(alignment)));
    return std::move(draft).finish(std::move(values), *count);
}

GovernedEnsemble<EnsembleDistanceMatrix> pairwise_fitted_rmsd_analysis(EnsembleDistanceMatrix matrix,
                                                                       std::uint64_t frames, std::uint64_t memory_limit,
                                                                       const core::AnalysisPolicy& policy) {
    const auto count = coverage_count(frames);
    if (!count) return over_coverage(frames);
    Draft draft(policy, "pairwise-fitted-rmsd");
    // The limit is only recorded, since the matrix already exists. One above 2^63 - 1, such as the
    // largest 64-bit value, is refused and no analysis is returned.
    if (auto refusal = draft.integer("memory_limit", memory_limit)) return refused(*refusal);
    return std::move(draft).finish(std::move(matrix), *count);
}

GovernedEnsemble<std::vector<Vec3f>> generalized_procrustes_mean_analysis(std::vector<Vec3f> mean, std::uint64_t frames,
                                                                          std::uint64_t max_iterations,
                                                                          double tolerance,
                                                                          const core::AnalysisPolicy& policy) {
    const auto count = coverage_count(frames);
    if (!count) return over_coverage(frames);
    Draft draft(policy, "generalized-procrustes-mean");
    // A tolerance that is not finite ends as InvalidParameter, whereas an iteration count that is
    // too large ends as a CoverageLimit holding that count.
    if (auto refusal = draft.number("tolerance", tolerance)) return refused(*refusal);
    if (auto refusal = draft.integer("maximum_iterations", max_iterations)) return refused(*refusal);
    return std::move(draft).finish(std::move(mean), *count);
}

GovernedDimensionality<PcaResult> cartesian_pca_analysis(PcaResult result, std::uint64_t frames,
                                                         const PcaAlignment& alignment, std::uint64_t components,
                                                         std::uint64_t memory_limit,
                                                         const core::AnalysisPolicy& policy) {
    const auto count = coverage_count(frames);
    // Each refusal in this function is the same InvalidParameter, without the number that caused
    // it.
    if (!count) return geometry_error(GeometryKind::InvalidParameter);
    Draft draft(policy, "cartesian-pca");
    draft.text("fit", std::string(pca_fit_word(alignment.kind)));
    // An optional holding a Refusal counts as true, so the first refusal stops the chain. The
    // half-filled draft is simply dropped.
    if (draft.integer("components", components) || draft.integer("memory_limit", memory_limit)) {
        return geometry_error(GeometryKind::InvalidParameter);
    }
    // Read before the result is moved into finish(); afterwards `result` may no longer hold its
    // components.
    const std::uint64_t kept = result.kept();
    auto analysis = std::move(draft).finish(std::move(result), *count);
    // Five frames resolve at most 4 components, so a request for 10 comes back Partial with at
    // least the 4 against 10 named in the warning.
    mark_fewer_dimensions(analysis, "components", components, kept,
                          "n frames resolve at most n - 1 components (and no more than 3 x atoms); components without "
                          "variance are not kept");
    return analysis;
}

GovernedDimensionality<DiffusionMap> analyse_diffusion_map(std::span<const double> distances, std::uint64_t n,
                                                           std::uint32_t time, std::uint64_t dimensions, double epsilon,
                                                           std::string_view metric, const core::AnalysisPolicy& policy,
                                                           const core::CancellationToken* cancellation) {
    // The map is computed before anything is recorded, so its own errors, including any from
    // cancellation, come ahead of the count and parameter checks. The token is not consulted after
    // this call.
    auto map = diffusion_map(distances, n, time, dimensions, epsilon, cancellation);
    if (!map) return std::unexpected(map.error());
    const auto count = coverage_count(n);
    // With epsilon known to be finite, and `time` being 32 bits wide, only `dimensions` can still
    // be refused below.
    if (!count || !std::isfinite(epsilon)) return geometry_error(GeometryKind::InvalidParameter);
    Draft draft(policy, "diffusion-map-row-normalized");
    draft.text("metric", std::string(metric));
    if (draft.number("epsilon", epsilon) || draft.integer("time", time) || draft.integer("dimensions", dimensions)) {
        return geometry_error(GeometryKind::InvalidParameter);
    }
    // Taken while the map is still whole, as the next line moves it away.
    const std::uint64_t kept = map->dimensions();
    auto analysis = std::move(draft).finish(std::move(*map), *count);
    mark_fewer_dimensions(analysis, "dimensions", dimensions, kept, "n items resolve at most n - 1 dimensions");
    return analysis;
}

GovernedEnsemble<KMeans> kmeans_analysis(KMeans result, std::uint64_t observations, const KMeansOptions& options,
                                         const core::AnalysisPolicy& policy) {
    const auto count = coverage_count(observations);
    if (!count) return over_coverage(observations);
    Draft draft(policy, "kmeans");
    // The centres become one text parameter in the order given, repeats included: 4, 0, 9 is
    // recorded as "[4, 0, 9]" and an empty list as "[]".
    std::string centres = "[";
    for (std::size_t i = 0; i < options.initial_centres.size(); ++i) {
        if (i > 0) centres += ", ";
        centres += std::to_string(options.initial_centres[i]);
    }
    centres += ']';
    draft.text("initial_centres", std::move(centres));
    if (auto refusal = draft.integer("maximum_iterations", options.maximum_iterations)) return refused(*refusal);
    // Recorded as the squared value the options hold, with no root taken. The options must be
    // those the clustering ran with, as nothing here can check them against the result.
    if (auto refusal = draft.number("convergence_tolerance_squared", options.tolerance_squared)) {
        return refused(*refusal);
    }
    return std::move(draft).finish(std::move(result), *count);
}

GovernedEnsemble<std::uint64_t> analyse_medoid(std::span<const double> distances, std::uint64_t n,
                                               std::span<const std::uint64_t> members,
                                               const core::AnalysisPolicy& policy) {
    // The matrix is checked here because medoid_validated is handed it as already validated; keep
    // the two calls in this order.
    if (auto valid = validate_distance_matrix(distances, n); !valid) return wrapped(valid.error());
    auto medoid = medoid_validated(distances, n, members);
    if (!medoid) return wrapped(medoid.error());
    // Coverage counts the members searched, not the whole matrix: 3 members out of 100 items give
    // 3.
    const auto count = coverage_count(members.size());
    if (!count) return over_coverage(members.size());
    return Draft(policy, "ensemble-medoid").finish(*medoid, *count);
}

GovernedEnsemble<Clustering> analyse_dbscan_clustering(std::span<const double> distances, std::uint64_t n,
                                                       std::uint64_t minimum_points, double epsilon,
                                                       const core::AnalysisPolicy& policy) {
    // Failures surface in a fixed order: the clustering's own error, then epsilon, then
    // minimum_points, and last the item count inside governed().
    auto clustering = dbscan_clustering(distances, n, minimum_points, epsilon);
    if (!clustering) return wrapped(clustering.error());
    Draft draft(policy, "dbscan-clustering");
    if (auto refusal = draft.number("epsilon", epsilon)) return refused(*refusal);
    if (auto refusal = draft.integer("minimum_points", minimum_points)) return refused(*refusal);
    return governed(std::move(*clustering), n, std::move(draft));
}

GovernedEnsemble<Clustering> analyse_agglomerative_clustering(std::span<const double> distances, std::uint64_t n,
                                                              std::uint64_t clusters, Linkage linkage,
                                                              const core::AnalysisPolicy& policy,
                                                              const core::CancellationToken* cancellation) {
    // Only the clustering sees the cancellation token; once it has returned a result, the
    // recording runs to its end.
    auto clustering = agglomerative_clustering(distances, n, clusters, linkage, cancellation);
    if (!clustering) return wrapped(clustering.error());
    Draft draft(policy, "agglomerative-clustering");
    if (auto refusal = draft.integer("cluster_count", clusters)) return refused(*refusal);
    draft.text("linkage", std::string(debug_name(linkage)));
    return governed(std::move(*clustering), n, std::move(draft));
}

GovernedEnsemble<std::vector<ConvergenceBlock>> analyse_block_convergence(std::span<const double> values,
                                                                          std::uint64_t block_size,
                                                                          RemainderPolicy remainder,
                                                                          const core::AnalysisPolicy& policy) {
    auto blocks = block_convergence(values, block_size, remainder);
    if (!blocks) return wrapped(blocks.error());
    // Counts the values, not the blocks made from them: 10 values in blocks of 4 are covered as 10
    // under any remainder policy.
    const auto count = coverage_count(values.size());
    if (!count) return over_coverage(values.size());
    Draft draft(policy, "block-convergence");
    if (auto refusal = draft.integer("block_size", block_size)) return refused(*refusal);
    draft.text("remainder", std::string(debug_name(remainder)));
    return std::move(draft).finish(std::move(*blocks), *count);
}

GovernedEnsemble<std::vector<GroupVariance>> group_coordinate_variance_analysis(std::vector<GroupVariance> groups,
                                                                                std::uint64_t frames,
                                                                                const core::AnalysisPolicy& policy) {
    const auto count = coverage_count(frames);
    if (!count) return over_coverage(frames);
    // No parameters are recorded, so the temporary draft can be finished directly.
    return Draft(policy, "group-coordinate-variance").finish(std::move(groups), *count);
}

GovernedEnsemble<std::vector<MeanSquaredDisplacement>> analyse_mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> atoms, std::uint64_t maximum_lag,
    const core::AnalysisPolicy& policy) {
    // Forwards with a default execution context, so both overloads share one path and record the
    // same provenance.
    return analyse_mean_squared_displacement_view(view, atoms, maximum_lag, policy, core::ExecutionContext());
}

GovernedEnsemble<std::vector<MeanSquaredDisplacement>> analyse_mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> atoms, std::uint64_t maximum_lag,
    const core::AnalysisPolicy& policy, const core::ExecutionContext& context) {
    auto rows = mean_squared_displacement_view(view, atoms, maximum_lag, context);
    if (!rows) return wrapped(rows.error());
    // Coverage is in frames, whatever the number of atoms selected or of rows returned.
    const auto count = coverage_count(view.n_frames());
    if (!count) return over_coverage(view.n_frames());
    Draft draft(policy, "mean-squared-displacement");
    // The one key "atoms" holds the text "all" without a selection, and otherwise just the size of
    // the selection: atoms 2, 5 and 7 are recorded as 3, not by index.
    if (!atoms) {
        draft.text("atoms", "all");
    } else if (auto refusal = draft.integer("atoms", atoms->size())) {
        return refused(*refusal);
    }
    if (auto refusal = draft.integer("maximum_lag", maximum_lag)) return refused(*refusal);
    return std::move(draft).finish(std::move(*rows), *count);
}

GovernedEnsemble<HarmonicSimilarity> analyse_harmonic_ensemble_similarity(EnsembleObservations first,
                                                                          EnsembleObservations second,
                                                                          std::uint64_t memory_limit,
                                                                          double regularization,
                                                                          const core::AnalysisPolicy& policy) {
    auto similarity = harmonic_ensemble_similarity(first, second, memory_limit, regularization);
    if (!similarity) return wrapped(similarity.error());
    // Both sizes are added as 64-bit values before the 32-bit test. Two sets of 3000000000
    // observations each fit on their own, but their sum of 6000000000 is refused.
    const std::uint64_t n = std::uint64_t{first.size()} + std::uint64_t{second.size()};
    const auto count = coverage_count(n);
    if (!count) return over_coverage(n);
    Draft draft(policy, "harmonic-ensemble-similarity");
    if (auto refusal = draft.number("covariance_regularization", regularization)) return refused(*refusal);
    if (auto refusal = draft.integer("memory_limit_bytes", memory_limit)) return refused(*refusal);
    return std::move(draft).finish(*similarity, *count);
}

GovernedEnsemble<double> analyse_cluster_population_similarity(std::span<const std::uint64_t> first,
                                                               std::span<const std::uint64_t> second,
                                                               std::uint64_t clusters,
                                                               const core::AnalysisPolicy& policy) {
    auto similarity = cluster_population_similarity(first, second, clusters);
    if (!similarity) return wrapped(similarity.error());
    // Each entry of either span counts as one observation, so 500 and 300 entries give a coverage
    // of 800; the number of clusters is recorded only as a parameter.
    const std::uint64_t n = std::uint64_t{first.size()} + std::uint64_t{second.size()};
    const auto count = coverage_count(n);
    if (!count) return over_coverage(n);
    Draft draft(policy, "cluster-population-similarity");
    if (auto refusal = draft.integer("cluster_count", clusters)) return refused(*refusal);
    return std::move(draft).finish(*similarity, *count);
}

}  // namespace korvalin::traj
