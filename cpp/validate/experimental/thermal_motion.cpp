/*
 * Summarises the B factors of selected atoms and, separately, carries a selection over to a
 * derived list of atoms. The distribution is built in steps: recorded values are collected beside
 * their atom indices, the mean and variance are taken, a copy is ordered for the extremes and the
 * median, and the unsorted values are scored last, so each z-score still pairs with its atom.
 */
#include "validate/experimental/thermal_motion.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/chunk/atom_chunk.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::validate {

namespace {

// The IEEE 754 total order as a signed integer key: -NaN < -inf < ... < -0 <
// +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double value) noexcept {
    std::int64_t bits = std::bit_cast<std::int64_t>(value);
    // For a negative value the mask is every bit but the sign, so larger magnitudes get lower
    // keys; for a positive one it is zero. Thus -0.0, the sign bit alone, becomes -1, just below
    // +0.0 at 0.
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

double midpoint(double a, double b) noexcept {
    constexpr double half_max = std::numeric_limits<double>::max() / 2.0;
    // Adding two values this large could overflow to infinity, so they are halved first. Smaller
    // ones are added first, because halving a subnormal can round away its last bit.
    if (std::fabs(a) > half_max || std::fabs(b) > half_max) return a * 0.5 + b * 0.5;
    return (a + b) * 0.5;
}

}  // namespace

std::string BFactorError::message() const {
    return kind_ == Kind::InvalidThreshold ? "B-factor z-score threshold must be finite and non-negative"
                                           : "B-factor distribution requires at least one recorded selected value";
}

core::Diagnostic BFactorError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(kind_ == Kind::InvalidThreshold ? 5101 : 5103)).with_message(message());
}

std::expected<BFactorDistribution, BFactorError> b_factor_distribution(const core::Structure& structure,
                                                                       const core::AtomSelection& selection,
                                                                       double outlier_standard_deviations) {
    if (!std::isfinite(outlier_standard_deviations) || outlier_standard_deviations < 0.0) {
        return std::unexpected(BFactorError(BFactorError::Kind::InvalidThreshold));
    }
    const std::span<const core::AtomChunk> chunks = structure.data().chunks.span();
    const std::uint32_t atom_count = core::atom_count_of(chunks);
    std::vector<std::uint32_t> atoms;
    std::vector<double> values;
    for (const std::uint32_t atom : selection) {
        // An index past the structure is skipped here but still counts in `intended`, which takes
        // the selection's whole length.
        if (atom >= atom_count) continue;
        const core::AtomChunk* chunk = core::find_chunk(chunks, atom);
        if (chunk == nullptr) continue;
        const auto b = chunk->b_factor(atom - chunk->first_atom());
        if (!b || b->second != core::Presence::Present) continue;
        atoms.push_back(atom);
        values.push_back(static_cast<double>(b->first));
    }
    if (values.empty()) return std::unexpected(BFactorError(BFactorError::Kind::NoRecordedValues));

    BFactorDistribution out;
    out.intended = selection.len();
    out.assessed = values.size();
    const double n = static_cast<double>(values.size());
    // Starting from -0.0 keeps the sign when every value is -0.0; a start of +0.0 would turn that
    // sum into +0.0.
    double sum = -0.0;
    for (const double v : values) sum += v;
    out.mean = sum / n;
    double squares = 0.0;
    for (const double v : values) squares += (v - out.mean) * (v - out.mean);
    out.variance = squares / n;
    out.standard_deviation = std::sqrt(out.variance);

    std::vector<double> sorted = values;
    // Plain < is not a valid sort order once a NaN is present; the key gives NaNs a fixed place at
    // the ends.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    const std::size_t half = sorted.size() / 2;
    out.minimum = sorted.front();
    out.maximum = sorted.back();
    // Four values average sorted[1] and sorted[2]; five take sorted[2].
    out.median = sorted.size() % 2 == 1 ? sorted[half] : midpoint(sorted[half - 1], sorted[half]);

    // Equal values have no spread to divide by, and a NaN variance also fails this test, so both
    // cases report no outliers.
    if (out.variance > 0.0) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double z = (values[i] - out.mean) / out.standard_deviation;
            if (std::fabs(z) > outlier_standard_deviations) out.outliers.push_back({atoms[i], values[i], z});
        }
    }
    return out;
}

core::AtomSelection project(const core::AtomSelection& selection, std::span<const std::uint64_t> atom_origin) {
    std::vector<std::uint32_t> kept;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    // Rising i leaves `kept` ascending and free of duplicates, ready for from_sorted. With atom 2
    // selected, origins {2, 0, 2} keep atoms 0 and 2.
    for (std::size_t i = 0; i < atom_origin.size() && i <= limit; ++i) {
        const std::uint64_t origin = atom_origin[i];
        if (origin <= limit && selection.contains(static_cast<std::uint32_t>(origin))) {
            kept.push_back(static_cast<std::uint32_t>(i));
        }
    }
    return core::AtomSelection::from_sorted(std::move(kept));
}

}  // namespace korvalin::validate
