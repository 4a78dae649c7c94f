#pragma once
// The TM-score of a model against a reference whose points are paired by
// position: the best, over rigid superpositions of the model onto the
// reference, of the mean of 1 / (1 + (d_i / d0)^2), found by a whole-set
// fit, the seed search and a reweighted refinement of the best candidates.

#include <array>
#include <cstddef>
#include <expected>

#include "compare/alignment/seed_search.hpp"
#include "compare/failure.hpp"

namespace korvalin::compare {

// The length scale for L pairs: 0.5 below 22, else
// max(0.5, 1.24 cbrt(L - 15) - 1.8).
double tm_d0(std::size_t length) noexcept;
// The core cut distances for scale d0: d0 + 1.5, then min(8, max(4.5, d0)).
std::array<double, 2> tm_search_distances(double d0) noexcept;

// The score sum over all pairs of transform t at scale d0.
double tm_sum(Points model, Points reference, const geom::Rigid& t, double d0) noexcept;

// The TM-score; its inner loops run on the default pool (no budget, no
// cancellation). LengthMismatch before anything else; Superposition when
// the whole-set fit fails (always below three pairs).
std::expected<double, CompareError> tm_score(Points model, Points reference);
// The same; with `serial` set every step runs on the calling thread.
std::expected<double, CompareError> tm_score_scheduled(Points model, Points reference, bool serial);

}  // namespace korvalin::compare
