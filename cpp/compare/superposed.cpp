/*
 * Scores paired points by improving a rigid transform in three stages and keeping the highest sum
 * seen. The whole-set fit comes first, because it is both a result in its own right and the
 * starting transform of the seed search. That fit and the leaders of the search are then refined
 * independently, each writing to its own slot. The best sum is divided by the number of pairs only
 * at the end.
 */
#include "compare/superposed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "compare/alignment/data_parallel.hpp"

namespace korvalin::compare {

namespace {

constexpr int kRefineIterations = 32;

// max(a, b) where a NaN operand gives the other.
double max_ignoring_nan(double a, double b) noexcept {
    // One NaN sum must not hide the valid ones, and std::max would give a result that depends on
    // the argument order. Two NaN operands still give NaN.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// The reweighted refinement: refit with the squared score terms as weights
// while the sum strictly improves, at most 32 times.
double refined_sum(Points model, Points reference, geom::Rigid t, double d0) {
    const std::size_t n = reference.size();
    if (n == 0) return 0.0;
    double s = tm_sum(model, reference, t, d0);
    std::vector<double> weights(n);
    for (int iteration = 0; iteration < kRefineIterations; ++iteration) {
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double q = carried_distance(t, model[i], reference[i]) / d0;
            const double term = 1.0 / (1.0 + q * q);
            // Far pairs lose influence on the next fit: a distance of d0 gives a term of 0.5 and a
            // weight of 0.25, a distance of 2 d0 gives 0.2 and 0.04.
            weights[i] = term * term;
            total += weights[i];
        }
        // Weights that sum to zero, NaN or infinity cannot drive a fit, so the sum reached so far
        // stands.
        if (!(total > 0.0) || std::isinf(total)) return s;
        auto fit = geom::superpose_weighted_with_options(model, reference, weights, kFitOptions);
        if (!fit) return s;
        const double next = tm_sum(model, reference, fit->transform, d0);
        // The negation also stops on a NaN sum. The sum and transform advance together, so s
        // always belongs to t.
        if (!(next > s)) return s;
        s = next;
        t = fit->transform;
    }
    return s;
}

}  // namespace

double tm_d0(std::size_t length) noexcept {
    // The formula gives about 0.45 at 21 pairs and 0.57 at 22, so the floor takes over below 22.
    // At 100 pairs the scale is about 3.65.
    if (length < 22) return 0.5;
    return std::max(0.5, 1.24 * std::cbrt(static_cast<double>(length) - 15.0) - 1.8);
}

// A scale of 3.65 gives 5.15 and 4.5; a scale of 10 gives 11.5 and 8.
std::array<double, 2> tm_search_distances(double d0) noexcept { return {d0 + 1.5, std::min(8.0, std::max(4.5, d0))}; }

double tm_sum(Points model, Points reference, const geom::Rigid& t, double d0) noexcept {
    const std::size_t n = std::min(model.size(), reference.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double q = carried_distance(t, model[i], reference[i]) / d0;
        sum += 1.0 / (1.0 + q * q);
    }
    return sum;
}

std::expected<double, CompareError> tm_score(Points model, Points reference) {
    return tm_score_scheduled(model, reference, false);
}

std::expected<double, CompareError> tm_score_scheduled(Points model, Points reference, bool serial) {
    if (model.size() != reference.size())
        return std::unexpected(CompareError::length_mismatch(model.size(), reference.size()));
    const std::size_t length = reference.size();
    const double d0 = tm_d0(length);
    auto fit = geom::superpose_weighted_with_options(model, reference, {}, kFitOptions);
    if (!fit) return std::unexpected(CompareError::superposition(fit.error()));
    const geom::Rigid initial = fit->transform;
    const double s_fit = tm_sum(model, reference, initial, d0);

    const auto distances = tm_search_distances(d0);
    const Objective objective = Objective::tm_score(d0, {distances.begin(), distances.end()});
    const SearchResult search = maximise(model, reference, objective, initial, serial);
    double best = max_ignoring_nan(s_fit, search.best.front());

    std::vector<geom::Rigid> candidates;
    candidates.reserve(search.leaders.size() + 1);
    candidates.push_back(initial);
    candidates.insert(candidates.end(), search.leaders.begin(), search.leaders.end());
    // NaN marks a slot without a result, which the maximum below ignores.
    std::vector<double> refined(candidates.size(), std::numeric_limits<double>::quiet_NaN());
    detail::for_chunks(candidates.size(), serial, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) refined[i] = refined_sum(model, reference, candidates[i], d0);
    });
    for (const double s : refined) best = max_ignoring_nan(best, s);
    return best / static_cast<double>(length);
}

}  // namespace korvalin::compare
