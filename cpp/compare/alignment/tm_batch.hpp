#pragma once
// TM-scores of many pairs of structures at once, on the context's shared
// pool under its memory budget and cancellation, in pair order. Each
// structure is its list of paired points; each pair runs serially inside
// its job. The screening runs share the driver.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "compare/alignment/seed_search.hpp"
#include "compare/failure.hpp"
#include "core/execution/context.hpp"

namespace korvalin::compare {

// A pair of structure indices: the model first, the reference second.
using StructurePair = std::pair<std::size_t, std::size_t>;

// The outcome counts of a run: evaluated, pruned by bound, pruned by the
// coarse fit.
struct Tally {
    std::uint64_t evaluated = 0;
    std::uint64_t pruned_bound = 0;
    std::uint64_t pruned_coarse = 0;

    Tally& operator+=(const Tally& other) noexcept {
        evaluated += other.evaluated;
        pruned_bound += other.pruned_bound;
        pruned_coarse += other.pruned_coarse;
        return *this;
    }
};

struct TmPrefilter;

// InvalidMapping when an index is not below the structure count, before
// anything is computed.
std::expected<std::vector<double>, CompareError> tm_score_pairs(std::span<const Points> structures,
                                                                std::span<const StructurePair> pairs,
                                                                const core::ExecutionContext& context);
// The pairs (i, j), i < j, in row-major order.
std::expected<std::vector<double>, CompareError> tm_score_all_pairs(std::span<const Points> structures,
                                                                    const core::ExecutionContext& context);

namespace tm_batch {

// Pair k of the row-major all-pairs order over m structures.
StructurePair all_pairs_index(std::uint64_t m, std::uint64_t k) noexcept;
// The number of all pairs, or InvalidMapping when m(m - 1) overflows.
std::expected<std::uint64_t, CompareError> all_pairs_count(std::uint64_t m);
// The largest point count among the structures.
std::size_t longest(std::span<const Points> structures) noexcept;
// 384 P + 128 bytes (the product saturating); a Spatial memory error when
// adding the 128 overflows.
std::expected<std::uint64_t, CompareError> job_estimate(std::uint64_t extra, std::size_t longest_points);

// Runs the pairs in blocks of 4 on the context's pool and returns the
// scores (NaN for pruned pairs) in pair order with the summed tally.
std::expected<std::pair<std::vector<double>, Tally>, CompareError> run(
    std::uint64_t pair_count, const std::function<StructurePair(std::uint64_t)>& source, const TmPrefilter* prefilter,
    std::span<const Points> structures, std::uint64_t job_bytes, const core::ExecutionContext& context);

}  // namespace tm_batch

}  // namespace korvalin::compare
