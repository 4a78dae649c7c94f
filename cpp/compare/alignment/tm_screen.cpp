/*
 * Decides for each pair whether the full TM-score is worth computing. The screening calls reuse
 * the batch driver and pass it the prefilter, whose settle method tries the distance bound, then
 * the optional coarse fit, then the full score, and stops at the first that decides. The bound
 * works in buffers owned by the block, which are refilled for every pair, and the memory estimate
 * includes them.
 */
#include "compare/alignment/tm_screen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compare/superposed.hpp"

namespace korvalin::compare {

namespace {

// Caps the quadratic work and the matrix, which holds at most 512 * 512 doubles.
constexpr std::size_t kBoundSample = 512;
// Ends a group's chain; sample positions stay below 512, so none can equal it.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Group separations tried, in multiples of d0. Each gives a valid bound by itself, so changing the
// list affects only how tight the smallest is.
constexpr double kFactors[] = {1.0, 2.0, 3.0, 4.0, 6.0};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double point_distance(const Point& a, const Point& b) noexcept {
    const geom::Vec3 d = geom::widened_difference(a, b);
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// 8 s (s + 1) + 384 P + 128, s = min(P, 512), saturating.
std::expected<std::uint64_t, CompareError> screen_estimate(std::size_t longest) {
    // The extra 8 s (s + 1) is the bound's work area: 8 s s for the matrix and 8 s for heads and
    // links, at 4 bytes an entry each. For 300 points it is 722400 bytes.
    const std::uint64_t s = std::min<std::uint64_t>(longest, kBoundSample);
    return tm_batch::job_estimate(8 * s * (s + 1), longest);
}

std::expected<TmScreen, CompareError> to_screen(
    std::expected<std::pair<std::vector<double>, Tally>, CompareError>&& done) {
    if (!done) return std::unexpected(done.error());
    TmScreen out;
    out.scores = std::move(done->first);
    out.evaluated = done->second.evaluated;
    out.pruned_bound = done->second.pruned_bound;
    out.pruned_coarse = done->second.pruned_coarse;
    return out;
}

}  // namespace

// If the internal distance of two pairs differs by at least t between the structures, the triangle
// inequality keeps any rigid fit from bringing both within t / 2. So each group of mutually
// distant positions has at most one pair closer than that, and the others score at most 1 / (1 + q
// * q).
double tm_upper_bound(Points model, Points reference, TmBound& bound) {
    const std::size_t length = reference.size();
    const std::size_t n = std::min(length, kBoundSample);
    // Spreads the sample evenly: for 1000 points positions 0, 1, 2 become 0, 1, 3, and up to 512
    // points each position maps to itself.
    auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned __int128>(i) * length / n); };
    bound.matrix.assign(n * n, 0.0);
    for (std::size_t a = 0; a < n; ++a) {
        const std::size_t pa = at(a);
        for (std::size_t b = a + 1; b < n; ++b) {
            const std::size_t pb = at(b);
            const double diff =
                std::abs(point_distance(model[pa], model[pb]) - point_distance(reference[pa], reference[pb]));
            bound.matrix[a * n + b] = diff;
            // Mirrored because the grouping below reads row a at earlier positions b.
            bound.matrix[b * n + a] = diff;
        }
    }
    const double d0 = tm_d0(length);
    double m = static_cast<double>(n);
    for (const double f : kFactors) {
        const double t = f * d0;
        // Greedy groups of mutually distant positions: a joins the first group
        // whose every member differs from it by at least t.
        bound.heads.clear();
        // One links array serves every group, since a position belongs to exactly one.
        bound.links.assign(n, kNone);
        for (std::size_t a = 0; a < n; ++a) {
            bool placed = false;
            for (std::uint32_t& head : bound.heads) {
                bool fits = true;
                std::uint32_t last = kNone;
                for (std::uint32_t b = head; b != kNone; b = bound.links[b]) {
                    // Written as a negation so that a NaN difference counts as not distant; the
                    // position then tends to open its own group, which only raises the bound.
                    if (!(bound.matrix[a * n + b] >= t)) {
                        fits = false;
                        break;
                    }
                    last = b;
                }
                if (fits) {
                    bound.links[last] = static_cast<std::uint32_t>(a);
                    placed = true;
                    break;
                }
            }
            if (!placed) bound.heads.push_back(static_cast<std::uint32_t>(a));
        }
        const double j = static_cast<double>(bound.heads.size());
        const double q = t / (2.0 * d0);
        // With n = 100, 30 groups and f = 2, q is 1 and the value is 30 + 70 / 2 = 65.
        const double value = j + (static_cast<double>(n) - j) / (1.0 + q * q);
        if (!std::isnan(value)) m = std::min(m, value);
    }
    const double l = static_cast<double>(length);
    // Points outside the sample count as perfect matches. For l = 600, n = 512 and m = 300 this
    // gives 388 / 600 + 0.0001, about 0.6468.
    return std::min(1.0, (l - static_cast<double>(n) + m) / l + 0.0001);
}

std::expected<std::pair<Settled, double>, CompareError> TmPrefilter::settle(Points model, Points reference,
                                                                            TmBound& bound) const {
    // Must come first, as the bound indexes both lists by the reference length.
    if (model.size() != reference.size()) {
        return std::unexpected(CompareError::length_mismatch(model.size(), reference.size()));
    }
    const std::size_t length = reference.size();
    if (length > 2) {
        // The comparison is strict, so a pair whose bound equals the threshold, or is NaN, goes on
        // to the next step.
        if (threshold > tm_upper_bound(model, reference, bound)) return std::pair{Settled::PrunedBound, kNaN};
        if (coarse_ratio) {
            auto fit = geom::superpose_weighted_with_options(model, reference, {}, kFitOptions);
            // Unlike the bound, the score of this one fit is no ceiling for the full search, so
            // the ratio sets the margin: threshold 0.5 and ratio 0.8 prune below 0.4. A failed fit
            // prunes nothing.
            if (fit && threshold * *coarse_ratio >
                           tm_sum(model, reference, fit->transform, tm_d0(length)) / static_cast<double>(length)) {
                return std::pair{Settled::PrunedCoarse, kNaN};
            }
        }
    }
    auto score = tm_score_scheduled(model, reference, true);
    if (!score) return std::unexpected(score.error());
    // Evaluated means only that the score was computed; it may lie below the threshold.
    return std::pair{Settled::Evaluated, *score};
}

std::expected<TmScreen, CompareError> tm_screen_pairs(std::span<const Points> structures,
                                                      std::span<const StructurePair> pairs,
                                                      const TmPrefilter& prefilter,
                                                      const core::ExecutionContext& context) {
    for (const auto& [a, b] : pairs) {
        if (a >= structures.size() || b >= structures.size()) {
            return std::unexpected(CompareError::of(CompareError::Kind::InvalidMapping));
        }
    }
    auto bytes = screen_estimate(tm_batch::longest(structures));
    if (!bytes) return std::unexpected(bytes.error());
    return to_screen(tm_batch::run(
        pairs.size(), [&](std::uint64_t k) { return pairs[static_cast<std::size_t>(k)]; }, &prefilter, structures,
        *bytes, context));
}

std::expected<TmScreen, CompareError> tm_screen_all_pairs(std::span<const Points> structures,
                                                          const TmPrefilter& prefilter,
                                                          const core::ExecutionContext& context) {
    auto count = tm_batch::all_pairs_count(structures.size());
    if (!count) return std::unexpected(count.error());
    auto bytes = screen_estimate(tm_batch::longest(structures));
    if (!bytes) return std::unexpected(bytes.error());
    const std::uint64_t m = structures.size();
    return to_screen(tm_batch::run(
        *count, [m](std::uint64_t k) { return tm_batch::all_pairs_index(m, k); }, &prefilter, structures, *bytes,
        context));
}

}  // namespace korvalin::compare
