// Harmonic and cluster-population similarity; Eigen for the Cholesky
// factors.

#include "traj/ensembles/ensemble_similarity.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cmath>

#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using SimilarityKind = EnsembleSimilarityError::Kind;

std::unexpected<EnsembleSimilarityError> similarity_failure(SimilarityKind kind) {
    return std::unexpected(EnsembleSimilarityError{kind});
}

// Holds one ensemble's fitted Gaussian. The harmonic comparison later factorises `covariance` in
// place, so after that step the matrix no longer holds the covariance.
struct GaussianModel {
    Eigen::VectorXd mean;
    Eigen::MatrixXd covariance;
};

// Mean, population covariance (each term divided by N before it is added,
// upper triangle then mirrored) and the regularization on the diagonal.
std::expected<GaussianModel, EnsembleSimilarityError> gaussian_model(EnsembleObservations observations,
                                                                     double regularization) {
    // The caller must have rejected empty ensembles and rows of unequal width, since `front()` and
    // the indexing by feature below check neither. A count that `exact_double` cannot deliver is
    // reported as InvalidEnsembles.
    const auto count = numeric::exact_double(observations.size());
    if (!count) return similarity_failure(SimilarityKind::InvalidEnsembles);
    const auto f = static_cast<Eigen::Index>(observations.front().size());
    GaussianModel model{Eigen::VectorXd::Zero(f), Eigen::MatrixXd::Zero(f, f)};
    for (Eigen::Index i = 0; i < f; ++i) {
        double sum = 0.0;
        for (const std::vector<double>& x : observations) sum += x[static_cast<std::size_t>(i)];
        model.mean(i) = sum / *count;
    }
    // One buffer is reused for all observations. For one feature with observations 1 and 3 the
    // mean is 2, the centred values are -1 and 1, and the covariance is 1/2 + 1/2 = 1, before
    // regularization.
    std::vector<double> centred(static_cast<std::size_t>(f));
    for (const std::vector<double>& x : observations) {
        for (Eigen::Index i = 0; i < f; ++i) {
            centred[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] - model.mean(i);
        }
        // Column j holds the entries (i, j) with i <= j.
        for (Eigen::Index j = 0; j < f; ++j) {
            const double dj = centred[static_cast<std::size_t>(j)];
            // Eigen's dynamic matrices are column-major by default, so a column is contiguous and
            // can be filled through a raw pointer.
            double* column = model.covariance.col(j).data();
            for (Eigen::Index i = 0; i <= j; ++i) column[i] += dj * centred[static_cast<std::size_t>(i)] / *count;
        }
    }
    for (Eigen::Index j = 0; j < f; ++j) {
        // The mirroring is needed because `Eigen::LLT` reads the lower triangle by default, and
        // the loop above filled only the upper one.
        for (Eigen::Index i = j + 1; i < f; ++i) model.covariance(i, j) = model.covariance(j, i);
        // An ensemble with a single observation, or with a feature that never varies, has zero
        // variance there. The added diagonal term is what lets such a covariance still be
        // factorised.
        model.covariance(j, j) += regularization;
    }
    return model;
}

// ln det of a symmetric positive-definite matrix from its Cholesky factor
// (the diagonal of the lower triangle).
double log_determinant(const Eigen::Ref<const Eigen::MatrixXd>& l) {
    double sum = 0.0;
    for (Eigen::Index i = 0; i < l.rows(); ++i) sum += std::log(l(i, i));
    // The determinant is the squared product of the factor's diagonal, hence the factor 2: a
    // diagonal of 2 and 3 gives 2 (ln 2 + ln 3) = ln 36. Adding logarithms avoids overflow or
    // underflow of the product itself when there are many features.
    return 2.0 * sum;
}

}  // namespace

std::string_view EnsembleSimilarityError::message() const noexcept {
    switch (kind) {
        case SimilarityKind::InvalidEnsembles:
            return "ensembles must be non-empty finite matrices with equal feature width";
        case SimilarityKind::InvalidParameter: return "regularization and memory limit must be finite and positive";
        case SimilarityKind::MemoryLimitExceeded: return "harmonic comparison exceeds the requested memory limit";
        case SimilarityKind::NotPositiveDefinite: return "regularized covariance is not positive definite";
        case SimilarityKind::InvalidClusterLabels:
            return "cluster labels must be non-empty and inside an explicit shared cluster count";
    }
    return "ensembles must be non-empty finite matrices with equal feature width";
}

std::uint16_t EnsembleSimilarityError::code() const noexcept {
    switch (kind) {
        case SimilarityKind::InvalidEnsembles: return 5102;
        case SimilarityKind::MemoryLimitExceeded: return 7001;
        case SimilarityKind::NotPositiveDefinite: return 5104;
        case SimilarityKind::InvalidParameter:
        case SimilarityKind::InvalidClusterLabels: return 5101;
    }
    return 5101;
}

// Wraps the numeric code as an error and attaches the fixed text, so the diagnostic carries no
// feature index or offending value.
core::Diagnostic EnsembleSimilarityError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

std::expected<HarmonicSimilarity, EnsembleSimilarityError> harmonic_ensemble_similarity(EnsembleObservations first,
                                                                                        EnsembleObservations second,
                                                                                        std::uint64_t memory_limit,
                                                                                        double regularization) {
    // Only the first ensemble's width is tested for zero. An empty observation in the second one
    // fails the comparison with `f` in the loop below.
    if (first.empty() || second.empty() || first.front().empty())
        return similarity_failure(SimilarityKind::InvalidEnsembles);
    const std::size_t f = first.front().size();
    for (const EnsembleObservations ensemble : {first, second}) {
        for (const std::vector<double>& x : ensemble) {
            if (x.size() != f) return similarity_failure(SimilarityKind::InvalidEnsembles);
            for (double value : x) {
                if (!std::isfinite(value)) return similarity_failure(SimilarityKind::InvalidEnsembles);
            }
        }
    }
    if (!numeric::finite_positive(regularization) || memory_limit == 0)
        return similarity_failure(SimilarityKind::InvalidParameter);
    std::uint64_t square = 0;
    std::uint64_t bytes = 0;
    // 2^59 - 1 is the largest square whose product with 32 still fits in 64 bits. With F = 1000
    // the need is 32,000,000 bytes, and a limit of exactly that passes. The test comes before any
    // matrix is allocated.
    if (__builtin_mul_overflow(std::uint64_t{f}, std::uint64_t{f}, &square) || square > (std::uint64_t{1} << 59) - 1 ||
        __builtin_mul_overflow(square, std::uint64_t{32}, &bytes) || bytes > memory_limit) {
        return similarity_failure(SimilarityKind::MemoryLimitExceeded);
    }
    auto one = gaussian_model(first, regularization);
    if (!one) return std::unexpected(one.error());
    auto two = gaussian_model(second, regularization);
    if (!two) return std::unexpected(two.error());

    // Must be computed before the factorisations below, which overwrite both covariances with
    // their factors.
    Eigen::MatrixXd average = (one->covariance + two->covariance) * 0.5;
    // Factorised in place: at most four F x F matrices are alive at once.
    const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> factor_one(one->covariance);
    const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> factor_two(two->covariance);
    const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> factor(average);
    // All three results are checked before any factor is used, as the solve and the logarithms are
    // meaningful only for completed factorisations.
    if (factor.info() != Eigen::Success || factor_one.info() != Eigen::Success || factor_two.info() != Eigen::Success) {
        return similarity_failure(SimilarityKind::NotPositiveDefinite);
    }
    const Eigen::VectorXd delta = one->mean - two->mean;
    // Solving with the factor gives S^-1 delta without forming an inverse. With one feature, means
    // 0 and 2 and both variances 1, q is 4, the mean term 0.5, the covariance term 0 and the
    // similarity exp(-0.5), about 0.607.
    const Eigen::VectorXd y = factor.solve(delta);
    double q = 0.0;
    for (Eigen::Index i = 0; i < delta.size(); ++i) q += delta(i) * y(i);
    HarmonicSimilarity out;
    out.mean_term = q * 0.125;
    out.covariance_term =
        0.5 * (log_determinant(factor.matrixLLT()) -
               (log_determinant(factor_one.matrixLLT()) + log_determinant(factor_two.matrixLLT())) / 2.0);
    // Rounding can leave the sum slightly below zero for nearly equal ensembles; the clamp keeps
    // the similarity from exceeding 1.
    out.distance = std::max(out.mean_term + out.covariance_term, 0.0);
    out.similarity = std::exp(-out.distance);
    return out;
}

std::expected<double, EnsembleSimilarityError> cluster_population_similarity(std::span<const std::uint64_t> first,
                                                                             std::span<const std::uint64_t> second,
                                                                             std::uint64_t clusters) {
    if (first.empty() || second.empty() || clusters == 0)
        return similarity_failure(SimilarityKind::InvalidClusterLabels);
    for (const std::span<const std::uint64_t> labels : {first, second}) {
        for (std::uint64_t label : labels) {
            // `shares` uses each label as an index without a check of its own, so this test has to
            // run first.
            if (label >= clusters) return similarity_failure(SimilarityKind::InvalidClusterLabels);
        }
    }
    const std::size_t n = static_cast<std::size_t>(clusters);
    auto shares = [&](std::span<const std::uint64_t> labels) -> std::optional<std::vector<double>> {
        const auto count = numeric::exact_double(labels.size());
        if (!count) return std::nullopt;
        const double step = 1.0 / *count;
        std::vector<double> share(n, 0.0);
        // Labels 0, 0, 1 over three clusters give shares of about 2/3, 1/3 and 0; the division by
        // the list's own length lets lists of different lengths be compared.
        for (std::uint64_t label : labels) share[static_cast<std::size_t>(label)] += step;
        return share;
    };
    const auto p = shares(first);
    const auto q = shares(second);
    if (!p || !q) return similarity_failure(SimilarityKind::InvalidClusterLabels);
    double kl_p = 0.0;
    double kl_q = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = ((*p)[i] + (*q)[i]) * 0.5;
        // An empty cluster contributes nothing, and skipping it avoids 0 times log 0, which would
        // be NaN. A positive share also makes `m` positive, so the division is defined.
        if ((*p)[i] > 0.0) kl_p += (*p)[i] * std::log((*p)[i] / m);
        if ((*q)[i] > 0.0) kl_q += (*q)[i] * std::log((*q)[i] / m);
    }
    constexpr double kHalfLargest = 8.988465674311579e307;
    // Two terms within this bound can be added without overflow; larger ones are halved first.
    const double js = std::fabs(kl_p) <= kHalfLargest && std::fabs(kl_q) <= kHalfLargest ? (kl_p + kl_q) * 0.5
                                                                                         : kl_p * 0.5 + kl_q * 0.5;
    // Dividing by -ln 2 converts to bits and flips the sign in one step. Labels {0, 0} against {0,
    // 1} give shares (1, 0) and (0.5, 0.5), a divergence of about 0.216 and a similarity of about
    // 0.689.
    return js / -0.6931471805599453 + 1.0;
}

}  // namespace korvalin::traj
