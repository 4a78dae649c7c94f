/*
 * Turns two equally long coordinate lists into one score from 0 to 1 by comparing pair distances.
 * Inputs and options are checked first, then the radius is widened to a 32-bit cutoff with which
 * the engine searches the reference for candidate pairs. CountPreserved decides each candidate
 * again in 64-bit floats and counts into the accumulator it is handed. The window counts are
 * summed as integers and divided once at the end, so the way pairs are split among windows does
 * not change the score.
 */
#include "compare/scoring/local_distance.hpp"

#include <cmath>
#include <limits>

#include "core/selection/atom_selection.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::compare {

namespace {

bool finite_points(Points points) noexcept {
    for (const Point& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    }
    return true;
}

bool valid(const DistanceDifferenceOptions& o) noexcept {
    if (!valid_tolerances(o.tolerances)) return false;
    if (!std::isfinite(o.inclusion_radius) || !(o.inclusion_radius > 0.0)) return false;
    // Zero switches the lower bound off apart from coincident points. The minimum must also lie
    // below the radius, or the window (minimum, radius] would hold no distance.
    const double m = o.minimum_reference_distance;
    if (!(m == 0.0 || (std::isfinite(m) && m > 0.0))) return false;
    return o.inclusion_radius > m;
}

// Folds one reference pair: tested when minimum^2 < d^2 <= radius^2,
// preserved per tolerance when the model distance deviates by less.
struct CountPreserved {
    Points model;
    Points reference;
    std::span<const double> tolerances;
    double radius_squared;
    double minimum_squared;

    // The engine's own 32-bit distance is ignored, since it was searched with a widened cutoff.
    // The indices address both lists, which therefore must have equal length.
    void operator()(PreservedCounts& acc, std::uint32_t i, std::uint32_t j, float) const {
        const Point& ri = reference[i];
        const Point& rj = reference[j];
        const double dx = static_cast<double>(ri[0]) - static_cast<double>(rj[0]);
        const double dy = static_cast<double>(ri[1]) - static_cast<double>(rj[1]);
        const double dz = static_cast<double>(ri[2]) - static_cast<double>(rj[2]);
        // The fused sum rounds differently from the plain sum used for the model below, so
        // swapping the two forms can move a pair across the radius in the last bit.
        const double d2 = std::fma(dx, dx, std::fma(dy, dy, dz * dz));
        // With the default minimum of 0, two coincident reference points have d2 = 0 and are not
        // tested.
        if (!(minimum_squared < d2 && d2 <= radius_squared)) return;
        ++acc.tested;
        const Point& mi = model[i];
        const Point& mj = model[j];
        const double mx = static_cast<double>(mi[0]) - static_cast<double>(mj[0]);
        const double my = static_cast<double>(mi[1]) - static_cast<double>(mj[1]);
        const double mz = static_cast<double>(mi[2]) - static_cast<double>(mj[2]);
        const double deviation = std::abs(std::sqrt((mx * mx + my * my) + mz * mz) - std::sqrt(d2));
        // A deviation of 1.5 against 0.5, 1, 2 and 4 adds one to the last two lanes. A deviation
        // equal to a tolerance does not count.
        for (std::size_t k = 0; k < tolerances.size(); ++k) acc.preserved[k] += deviation < tolerances[k] ? 1 : 0;
    }
};

}  // namespace

bool valid_tolerances(std::span<const double> tolerances) noexcept {
    if (tolerances.empty()) return false;
    for (std::size_t k = 0; k < tolerances.size(); ++k) {
        const double t = tolerances[k];
        if (!std::isfinite(t) || !(t > 0.0)) return false;
        // Strict growth also rules out duplicates, which would weigh one tolerance twice in the
        // mean.
        if (k > 0 && !(t > tolerances[k - 1])) return false;
    }
    return true;
}

std::optional<float> conservative_f32(double x) noexcept {
    // At or beyond this magnitude a double rounds to a 32-bit infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    // The negated comparison is also true for NaN, so one test turns away NaN, infinities and too
    // large values.
    if (!(std::abs(x) < kOverflow)) return std::nullopt;
    float r = static_cast<float>(x);
    const float inf = std::numeric_limits<float>::infinity();
    // The cast rounds to nearest and may land below x; one step up then makes r the ceiling.
    if (x > static_cast<double>(r)) r = std::nextafter(r, inf);
    // The extra steps leave room for rounding in a 32-bit search, so that pairs right at the
    // radius still reach the 64-bit test. For 15.0 a step is 2^-20, giving about 15.0000076.
    for (int step = 0; step < 8; ++step) {
        r = std::nextafter(r, inf);
        if (std::isinf(r)) return std::numeric_limits<float>::max();
    }
    return r;
}

std::expected<double, CompareError> distance_difference_with_options(Points model, Points reference,
                                                                     const DistanceDifferenceOptions& options,
                                                                     const core::ExecutionContext& context) {
    // Comes before any pair work because the fold reads the model at reference indices without a
    // bounds check.
    if (model.size() != reference.size()) {
        return std::unexpected(CompareError::length_mismatch(model.size(), reference.size()));
    }
    if (!finite_points(model) || !finite_points(reference) || !valid(options)) {
        return std::unexpected(CompareError::of(CompareError::Kind::NonFinite));
    }
    // Pair indices are 32 bits wide, so a longer list must be refused before its size is narrowed
    // below.
    if (reference.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(CompareError::from_spatial(spatial::SpatialError::numeric_range()));
    }
    const std::optional<float> cutoff = conservative_f32(options.inclusion_radius);
    // A finite radius can still fail here, for example 1e39, which no 32-bit float can hold.
    if (!cutoff) return std::unexpected(CompareError::of(CompareError::Kind::InvalidCutoff));

    const auto all = core::AtomSelection::all(static_cast<std::uint32_t>(reference.size()));
    spatial::SpatialOptions spatial_options;
    spatial_options.backend = spatial::SpatialBackend::CellList;
    // Comparisons check their own coordinates; an atom the reference lacks
    // takes part in no pair.
    spatial_options.non_finite = spatial::NonFiniteAtoms::Skip;
    const spatial::PairRequest request{reference, nullptr, all, all, context, spatial_options, *cutoff};
    const std::size_t lanes = options.tolerances.size();
    const CountPreserved fold{model, reference, options.tolerances, options.inclusion_radius * options.inclusion_radius,
                              options.minimum_reference_distance * options.minimum_reference_distance};
    // Every accumulator starts with one zeroed lane per tolerance, because the fold writes
    // preserved[k] without growing the vector.
    auto windows = spatial::reduce_pairs_within_unsorted(
        request, [lanes] { return PreservedCounts{std::vector<std::uint64_t>(lanes, 0), 0}; }, fold);
    if (!windows) return std::unexpected(CompareError::from_spatial(windows.error()));

    PreservedCounts total{std::vector<std::uint64_t>(lanes, 0), 0};
    for (const PreservedCounts& w : *windows) {
        for (std::size_t k = 0; k < lanes; ++k) total.preserved[k] += w.preserved[k];
        total.tested += w.tested;
    }
    // Without this exit the final division would be 0/0. Nothing tested means nothing violated,
    // hence a full score unless the caller demands pairs.
    if (total.tested == 0) {
        if (options.require_pairs) return std::unexpected(CompareError::of(CompareError::Kind::NoEligiblePairs));
        return 1.0;
    }
    double sum = -0.0;
    for (const std::uint64_t c : total.preserved) sum += static_cast<double>(c);
    // The divisor is the number of tests, not pairs. Two pairs with lane counts 1, 1, 2, 2 give 6
    // / (4 * 2) = 0.75.
    return sum / (static_cast<double>(lanes) * static_cast<double>(total.tested));
}

}  // namespace korvalin::compare
