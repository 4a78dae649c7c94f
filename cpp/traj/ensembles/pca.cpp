/*
 * Runs a Cartesian principal component analysis as a fixed sequence: check the input, estimate the
 * memory, obtain a reference if one is wanted, fit the frames, decompose. The estimate uses
 * overflow-tracking integers and is compared with the limit before the observation matrix is
 * built. The reference is the caller's, or a Procrustes mean computed here, or absent, and
 * fitted_observations treats an absent one as no fitting. Its matrix and mean then go to
 * principal_components, and an error from any stage is returned unchanged.
 */
#include "traj/ensembles/pca.hpp"

#include <algorithm>

#include "traj/ensembles/numeric.hpp"
#include "traj/ensembles/pca_fit.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;

// Unsigned 64-bit arithmetic that remembers an overflow.
struct Checked {
    // Meaningful only while overflow is false; after an overflow it may hold a wrapped or stale
    // number.
    std::uint64_t value = 0;
    bool overflow = false;

    Checked times(std::uint64_t factor) const {
        Checked out = *this;
        // The flag is sticky, so a long chain of steps needs just one test at the end.
        out.overflow = overflow || __builtin_mul_overflow(value, factor, &out.value);
        return out;
    }
    Checked plus(Checked other) const {
        Checked out = *this;
        out.overflow = overflow || other.overflow || __builtin_add_overflow(value, other.value, &out.value);
        return out;
    }
};

Checked of(std::uint64_t value) { return Checked{value, false}; }

}  // namespace

std::string_view pca_fit_word(PcaAlignment::Kind kind) noexcept {
    switch (kind) {
        case PcaAlignment::Kind::None: return "none";
        case PcaAlignment::Kind::Reference: return "reference";
        case PcaAlignment::Kind::IterativeMean: return "iterative-mean";
    }
    return "none";
}

std::expected<PcaResult, EnsembleGeometryError> cartesian_pca_view(const FrameView& view, const PcaAlignment& alignment,
                                                                   std::uint64_t components,
                                                                   std::uint64_t memory_limit) {
    return cartesian_pca_view(view, alignment, components, memory_limit, core::ExecutionContext());
}

std::expected<PcaResult, EnsembleGeometryError> cartesian_pca_view(const FrameView& view, const PcaAlignment& alignment,
                                                                   std::uint64_t components, std::uint64_t memory_limit,
                                                                   const core::ExecutionContext& context) {
    const std::uint64_t n = view.n_frames();
    const std::uint64_t atoms = view.n_atoms();
    if (n == 0) return geometry_error(Kind::EmptyEnsemble);
    if (atoms < 3) return geometry_error(Kind::TooFewAtomsToFit, atoms);
    for (std::uint64_t f = 0; f < n; ++f) {
        if (!view.frame(f)) return geometry_error(Kind::DimensionMismatch);
    }
    const Checked features = of(atoms).times(3);
    // A feature count that does not fit 64 bits is reported as a memory failure, not as a bad
    // dimension.
    if (features.overflow) return geometry_error(Kind::MemoryLimitExceeded);
    const std::uint64_t f_count = features.value;

    // Both stay zero unless the iterative mean is requested, so they cannot raise the estimate for
    // the other alignments.
    Checked fit_extra = of(0);
    Checked procrustes = of(0);
    if (alignment.kind == PcaAlignment::Kind::IterativeMean) {
        if (!numeric::finite_positive(alignment.tolerance) || alignment.max_iterations == 0) {
            return geometry_error(Kind::IterationControls);
        }
        fit_extra = of(atoms).times(12);
        procrustes = of(atoms).times(48);
    }
    if (components == 0) return geometry_error(Kind::ComponentCount);
    // Refusing a single frame keeps n - 1 at 1 or more, and so k as well. Because the component
    // test comes first, one frame with zero components reports ComponentCount.
    if (n == 1) return geometry_error(Kind::TooFewFrames, n);

    // The route matrix and its eigenvectors, the observations, projections,
    // components, mean and eigenvalues; or the fitting working set.
    const std::uint64_t k = std::min({f_count, n - 1, components});
    const std::uint64_t m = std::min(n, f_count);
    // Counts doubles and converts to bytes in the last step. For n = 10, f_count = 15, k = 3 and m
    // = 10 the terms are 200 + 150 + 30 + 45 + 15 + 3 = 443, or 3544 bytes.
    const Checked main = of(m)
                             .times(m)
                             .times(2)
                             .plus(of(n).times(f_count))
                             .plus(of(n).times(k))
                             .plus(of(f_count).times(k))
                             .plus(of(f_count))
                             .plus(of(k))
                             .times(8);
    const Checked fit = of(n).times(f_count).times(8).plus(fit_extra);
    // The three estimates are alternatives, so the largest is compared with the limit, not their
    // sum. The overflow flags must be tested first, because an overflowed value says nothing about
    // the size.
    if (main.overflow || fit.overflow || procrustes.overflow ||
        std::max({main.value, fit.value, procrustes.value}) > memory_limit) {
        return geometry_error(Kind::MemoryLimitExceeded);
    }
    if (alignment.kind == PcaAlignment::Kind::Reference && alignment.reference.size() != atoms) {
        return geometry_error(Kind::DimensionMismatch);
    }

    // Declared at function scope because reference may point into it; it has to outlive the
    // fitting call and stay unmodified until then.
    std::vector<Vec3f> mean_structure;
    std::optional<std::span<const Vec3f>> reference;
    if (alignment.kind == PcaAlignment::Kind::Reference) reference = alignment.reference;
    if (alignment.kind == PcaAlignment::Kind::IterativeMean) {
        auto mean = generalized_procrustes_mean_source(view, alignment.max_iterations, alignment.tolerance, context);
        if (!mean) return std::unexpected(mean.error());
        mean_structure = std::move(*mean);
        reference = std::span<const Vec3f>(mean_structure);
    }
    auto fitted = fitted_observations(view, reference, context);
    if (!fitted) return std::unexpected(fitted.error());
    // Passes the requested component count, not k, which serves the memory estimate only.
    return principal_components(fitted->observations, fitted->mean, n, f_count, components, context);
}

}  // namespace korvalin::traj
