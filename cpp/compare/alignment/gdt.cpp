/*
 * Scores a model by counting, per cutoff, the pairs that can be brought within it and averaging
 * the fractions. The input checks run first, then one fit over all pairs gives maximise its
 * initial transform, and the best counts come back in cutoff order. The two fixed-cutoff functions
 * only supply their lists.
 */
#include "compare/alignment/gdt.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace korvalin::compare {

std::expected<double, CompareError> gdt_with_cutoffs(Points model, Points reference, std::span<const double> cutoffs) {
    const auto bad_cutoff = std::unexpected(CompareError::of(CompareError::Kind::InvalidCutoff));
    if (cutoffs.empty()) return bad_cutoff;
    for (std::size_t i = 0; i < cutoffs.size(); ++i) {
        if (!std::isfinite(cutoffs[i]) || !(cutoffs[i] > 0.0)) return bad_cutoff;
        if (i > 0 && !(cutoffs[i] > cutoffs[i - 1])) return bad_cutoff;
    }
    if (model.size() != reference.size()) {
        return std::unexpected(CompareError::length_mismatch(model.size(), reference.size()));
    }
    auto fit = geom::superpose_weighted_with_options(model, reference, {}, kFitOptions);
    if (!fit) return std::unexpected(CompareError::superposition(fit.error()));
    const Objective objective = Objective::gdt_counts({cutoffs.begin(), cutoffs.end()});
    const SearchResult search = maximise(model, reference, objective, fit->transform, false);
    const double length = static_cast<double>(reference.size());
    double sum = -0.0;
    // Each count may come from a different superposition, so no single transform need reach them
    // all. With 4 pairs and counts 1, 2, 3, 4 the fractions add up to 2.5, giving 0.625.
    for (const double count : search.best) sum += count / length;
    return sum / static_cast<double>(cutoffs.size());
}

std::expected<double, CompareError> gdt_ts(Points model, Points reference) {
    static constexpr std::array<double, 4> kCutoffs{1.0, 2.0, 4.0, 8.0};
    return gdt_with_cutoffs(model, reference, kCutoffs);
}

std::expected<double, CompareError> gdt_ha(Points model, Points reference) {
    static constexpr std::array<double, 4> kCutoffs{0.5, 1.0, 2.0, 4.0};
    return gdt_with_cutoffs(model, reference, kCutoffs);
}

}  // namespace korvalin::compare
