#pragma once
// The coordinate kernel of the local distance difference test: every pair of
// reference points whose distance lies in (minimum, radius] is tested, and
// the score is the fraction of (pair, tolerance) tests whose model distance
// stays within the tolerance. Also the widened 32-bit search cutoff that the
// local-distance scores hand to the pair-reduce engine before deciding each
// pair in 64-bit floats.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "compare/alignment/seed_search.hpp"
#include "compare/failure.hpp"
#include "core/execution/context.hpp"

namespace korvalin::compare {

// The 32-bit ceiling of x plus eight units in the last place, saturating at
// the largest finite 32-bit float; absent for NaN, infinities and values
// beyond the 32-bit range.
std::optional<float> conservative_f32(double x) noexcept;

// A non-empty, strictly increasing list of finite positive tolerances.
bool valid_tolerances(std::span<const double> tolerances) noexcept;

struct DistanceDifferenceOptions {
    std::vector<double> tolerances{0.5, 1.0, 2.0, 4.0};  // strict, increasing
    double inclusion_radius = 15.0;                      // inclusive
    double minimum_reference_distance = 0.0;             // exclusive
    bool require_pairs = false;                          // fail with NoEligiblePairs when nothing is tested
};

// The per-window counts: preserved pairs per tolerance and tested pairs.
struct PreservedCounts {
    std::vector<std::uint64_t> preserved;
    std::uint64_t tested = 0;
};

// LengthMismatch, then NonFinite (a coordinate or an option), then the
// engine's failures as Spatial. The pairs are gathered on the context's pool.
std::expected<double, CompareError> distance_difference_with_options(Points model, Points reference,
                                                                     const DistanceDifferenceOptions& options,
                                                                     const core::ExecutionContext& context);

}  // namespace korvalin::compare
