/*
 * Estimates from a sample how many target atoms share a cube whose edge is the cutoff.
 * crowding_estimate gives each sampled atom a cube key, sorts the keys so that atoms of one cube
 * form a run, and derives a mean occupancy from the run lengths; is_crowded compares that with a
 * limit.
 */
#include "spatial/queries/crowding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "spatial/model/distance.hpp"

namespace korvalin::spatial {

namespace {

// floor in 32-bit, then to a signed 64-bit integer with saturation (NaN: 0).
std::int64_t cube_coordinate(float coordinate, float cutoff) {
    // floor keeps cubes equally wide on both sides of zero: at cutoff 2, -0.5 falls in cube -1 and
    // 0.5 in cube 0, whereas truncation would put both in 0.
    const float cube = std::floor(coordinate / cutoff);
    if (std::isnan(cube)) return 0;
    // As a float this constant rounds up to 2^63, so >= catches each value too large for the cast,
    // infinity included.
    if (cube >= 9223372036854775807.0f) return std::numeric_limits<std::int64_t>::max();
    if (cube <= -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cube);
}

}  // namespace

std::optional<double> crowding_estimate(Positions positions, std::span<const std::uint32_t> targets, float cutoff) {
    const std::uint64_t t = targets.size();
    // The quotient is rounded up so that at most kCrowdingSamples atoms are taken. If that limit
    // were 1000, 2500 targets would give step 3 and 834 samples. The maximum with 1 keeps the step
    // positive for an empty list.
    const std::uint64_t step = std::max<std::uint64_t>(1, t / kCrowdingSamples + (t % kCrowdingSamples != 0 ? 1 : 0));
    std::vector<std::array<std::int64_t, 3>> keys;
    keys.reserve(static_cast<std::size_t>(std::min(t, kCrowdingSamples)));
    for (std::uint64_t k = 0; k < t; k += step) {
        const std::uint32_t atom = targets[static_cast<std::size_t>(k)];
        // A skipped atom is not replaced, so there may be fewer keys than sampling steps.
        if (atom >= positions.size() || !is_finite(positions[atom])) continue;
        const Position& p = positions[atom];
        keys.push_back({cube_coordinate(p[0], cutoff), cube_coordinate(p[1], cutoff), cube_coordinate(p[2], cutoff)});
    }
    if (keys.empty()) return std::nullopt;
    // Only the lengths of the runs of equal keys count, so keys whose three
    // parts fit 21 bits each are packed one-to-one into one word, which sorts
    // several times faster than the triples.
    auto fits = [](std::int64_t v) { return v >= -(std::int64_t{1} << 20) && v < (std::int64_t{1} << 20); };
    // One key out of range sends the whole sample to the triple sort, as runs can be compared only
    // within one representation.
    const bool packable = std::all_of(keys.begin(), keys.end(), [&](const std::array<std::int64_t, 3>& k) {
        return fits(k[0]) && fits(k[1]) && fits(k[2]);
    });
    double sum = 0.0;
    auto add_runs = [&sum](const auto& sorted) {
        for (std::size_t begin = 0; begin < sorted.size();) {
            std::size_t end = begin + 1;
            while (end < sorted.size() && sorted[end] == sorted[begin]) ++end;
            const double run = static_cast<double>(end - begin);
            // A run of r atoms adds r * r, which counts each atom of the cube once for every atom
            // in it, itself included.
            sum += run * run;
            begin = end;
        }
    };
    if (packable) {
        std::vector<std::uint64_t> packed(keys.size());
        // The bias moves each part from [-2^20, 2^20) to [0, 2^21), so -1 becomes 1048575 and the
        // three shifted fields cannot overlap.
        constexpr std::int64_t kBias = std::int64_t{1} << 20;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            packed[k] = (static_cast<std::uint64_t>(keys[k][0] + kBias) << 42) |
                        (static_cast<std::uint64_t>(keys[k][1] + kBias) << 21) |
                        static_cast<std::uint64_t>(keys[k][2] + kBias);
        }
        std::sort(packed.begin(), packed.end());
        add_runs(packed);
    } else {
        std::sort(keys.begin(), keys.end());
        add_runs(keys);
    }
    const double n = static_cast<double>(keys.size());
    // Subtracting n removes the self-counts, dividing by n gives the mean number of sampled
    // neighbours, the step scales it to all targets, and 1 adds the atom itself. Runs of 3 and 1
    // at step 2 give (10 - 4) / (0.5 * 4) + 1 = 4.
    return (sum - n) / ((1.0 / static_cast<double>(step)) * n) + 1.0;
}

bool is_crowded(Positions positions, std::span<const std::uint32_t> targets, float cutoff) {
    const auto estimate = crowding_estimate(positions, targets, cutoff);
    // Without an estimate, as when no sampled atom is finite, the answer is false; a value equal
    // to the limit is not crowded either.
    return estimate && *estimate > kCrowdingLimit;
}

}  // namespace korvalin::spatial
