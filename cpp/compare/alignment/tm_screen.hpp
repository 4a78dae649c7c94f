#pragma once
// TM-score screening: which pairs reach a threshold, faster than scoring
// every pair. A cheap upper bound from internal distances (no fit) prunes
// first, an optional coarse whole-set fit second; the rest get the full
// TM-score. Runs like the batches (same orders, budget and errors).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "compare/alignment/tm_batch.hpp"

namespace korvalin::compare {

// The work area of the bound, reused for every pair of a block.
struct TmBound {
    std::vector<double> matrix;  // n x n distance differences, row-major
    std::vector<std::uint32_t> heads;
    std::vector<std::uint32_t> links;
};

enum class Settled : std::uint8_t { Evaluated, PrunedBound, PrunedCoarse };

struct TmPrefilter {
    std::optional<double> coarse_ratio;  // no coarse test when absent
    double threshold = 0.5;

    // The pair's outcome and score (NaN when pruned).
    std::expected<std::pair<Settled, double>, CompareError> settle(Points model, Points reference,
                                                                   TmBound& bound) const;
};

// The bound alone: min(1, (L - n + m) / L + 0.0001) for a sample of
// n = min(L, 512) points; L must be at least 3.
double tm_upper_bound(Points model, Points reference, TmBound& bound);

struct TmScreen {
    std::vector<double> scores;  // NaN for pruned pairs
    std::uint64_t evaluated = 0;
    std::uint64_t pruned_bound = 0;
    std::uint64_t pruned_coarse = 0;
};

std::expected<TmScreen, CompareError> tm_screen_pairs(std::span<const Points> structures,
                                                      std::span<const StructurePair> pairs,
                                                      const TmPrefilter& prefilter,
                                                      const core::ExecutionContext& context);
std::expected<TmScreen, CompareError> tm_screen_all_pairs(std::span<const Points> structures,
                                                          const TmPrefilter& prefilter,
                                                          const core::ExecutionContext& context);

}  // namespace korvalin::compare
