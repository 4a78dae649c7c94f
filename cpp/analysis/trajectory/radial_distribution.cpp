/*
 * Turns pair counts by distance into a radial distribution, each count divided by what a uniform
 * spread of the pairs would put in that shell. The options are checked first, then memory is
 * reserved and allocated, the pairs are binned by the shared histogram code, and the shells are
 * filled from the counts. Failures of any stage come back as one error type that either names the
 * kind or wraps the spatial error.
 */
#include "analysis/trajectory/radial_distribution.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "analysis/trajectory/pair_distribution.hpp"

namespace korvalin::analysis {

std::string RadialError::message() const {
    switch (kind) {
        case Kind::InvalidBounds: return "radial bounds must be finite, non-negative, and increasing";
        case Kind::NoBins: return "at least one radial bin is required";
        case Kind::InvalidVolume: return "normalization volume must be finite and positive";
        case Kind::Spatial: return spatial.message();
        case Kind::PairCountOverflow: return "possible radial pair count exceeds the supported integer domain";
    }
    // Every kind returns above, so this is reached only by a value outside the enumerators.
    return {};
}

core::Code RadialError::code() const {
    switch (kind) {
        case Kind::Spatial: return spatial.to_diagnostic().code;
        case Kind::PairCountOverflow: return core::Code::error(1903);
        default: return core::Code::error(5101);
    }
}

core::Diagnostic RadialError::to_diagnostic() const {
    if (kind == Kind::Spatial) return spatial.into_diagnostic().with_message(message());
    return core::Diagnostic(code()).with_message(message());
}

bool valid_radial_bounds(float minimum, float maximum) noexcept {
    // A NaN on either side fails a comparison. An infinite minimum needs no test of its own, since
    // no finite maximum lies above it.
    return maximum > minimum && minimum >= 0.0f && std::isfinite(maximum);
}

std::optional<std::uint64_t> possible_pair_count(const core::AtomSelection& first, const core::AtomSelection& second) {
    const std::uint64_t shared = intersect(first, second).len();
    std::uint64_t product = 0;
    std::uint64_t shared_pairs = 0;
    if (__builtin_mul_overflow(first.len(), second.len(), &product)) return std::nullopt;
    if (__builtin_mul_overflow(shared, shared > 0 ? shared - 1 : 0, &shared_pairs)) return std::nullopt;
    // Takes off each shared atom paired with itself and the second copy of each pair inside the
    // overlap. For {0,1,2} and {1,2}: 6 - (2/2 + 2) = 3, the pairs 0-1, 0-2 and 1-2. The
    // subtraction cannot wrap, as the overlap is no larger than either selection.
    return product - (shared_pairs / 2 + shared);
}

RadialResult<std::vector<RadialBin>> radial_distribution(spatial::Positions positions, const core::AtomSelection& first,
                                                         const core::AtomSelection& second,
                                                         const RadialOptions& options,
                                                         const spatial::PeriodicBox* periodic,
                                                         const core::ExecutionContext& context) {
    if (!valid_radial_bounds(options.minimum_distance, options.maximum_distance)) {
        return std::unexpected(RadialError::of(RadialError::Kind::InvalidBounds));
    }
    if (options.bins == 0) return std::unexpected(RadialError::of(RadialError::Kind::NoBins));
    // Written as a negated test so that a NaN volume is refused too.
    if (!(options.volume > 0.0 && std::isfinite(options.volume))) {
        return std::unexpected(RadialError::of(RadialError::Kind::InvalidVolume));
    }

    // The histogram and the result, charged to the budget before they exist,
    // so that an absurd bin count is refused instead of exhausting memory.
    const std::uint64_t bins = options.bins;
    constexpr std::uint64_t kBytesPerBin = sizeof(std::uint64_t) + sizeof(RadialBin);
    // Saturates instead of multiplying past 64 bits: a wrapped product could be a small number
    // that the budget would grant.
    const std::uint64_t bytes = bins > std::numeric_limits<std::uint64_t>::max() / kBytesPerBin
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : bins * kBytesPerBin;
    auto held = context.try_reserve(bytes);
    if (!held)
        return std::unexpected(RadialError::from_spatial(spatial::SpatialError::memory_budget_exceeded(held.error())));
    std::vector<std::uint64_t> histogram;
    std::vector<RadialBin> shells;
    try {
        histogram.assign(bins, 0);
        shells.resize(bins);
    } catch (const std::exception&) {  // a budget larger than the address space
        return std::unexpected(RadialError::from_spatial(
            spatial::SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(bytes, 0))));
    }

    // The same expression as the histogram's own bin width, so the shell edges computed below
    // match the bins the pairs were counted in. The two must change together.
    const float width = (options.maximum_distance - options.minimum_distance) / static_cast<float>(bins);
    auto added = add_pair_distances(positions, periodic, first, second, options.minimum_distance,
                                    options.maximum_distance, histogram, options.spatial_backend, context);
    if (!added) return std::unexpected(RadialError::from_spatial(std::move(added.error())));

    // Computed after the search, so a spatial error is reported ahead of a pair count overflow.
    const auto possible = possible_pair_count(first, second);
    if (!possible) return std::unexpected(RadialError::of(RadialError::Kind::PairCountOverflow));
    const double pairs = static_cast<double>(*possible);
    constexpr double kFourPi = 12.566370614359172;
    for (std::uint64_t i = 0; i < bins; ++i) {
        // Each edge comes from the index rather than from a running sum, so rounding does not
        // build up over many bins.
        const float lower = static_cast<float>(i) * width + options.minimum_distance;
        const float upper = width + lower;
        const double l = lower;
        const double u = upper;
        // Shell volume times pair density. For a shell from 4 to 6, 100 possible pairs and a
        // volume of 1000: 152 * 4.18879 * 100 / 1000 is about 63.7, so a count of 32 gives a
        // distribution near 0.50.
        const double ideal = (u * u * u - l * l * l) * kFourPi / 3.0 * pairs / options.volume;
        const double count = static_cast<double>(histogram[i]);
        // The expected count is zero when no pair is possible, as with the same single atom in
        // both selections, or when rounding makes both edges equal. The distribution is then 0
        // rather than a division by zero.
        shells[i] = RadialBin{lower, upper, histogram[i], ideal > 0.0 ? count / ideal : 0.0};
    }
    return shells;
}

}  // namespace korvalin::analysis
