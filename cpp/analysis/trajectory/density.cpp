/*
 * Spreads per-atom weights over a 3-D voxel grid or over equal intervals along one axis, working
 * in 32-bit geometry and summing in double. Both entry points validate the frame first and their
 * own settings second, then allocate zeroed storage, and only then make a single pass over the
 * atoms. Failures come back as error values, which can be turned into text, a numeric code or a
 * diagnostic. The functions keep no state between calls, so a result depends on the arguments
 * alone.
 */
#include "analysis/trajectory/density.hpp"

#include <cmath>
#include <exception>
#include <limits>

#include "spatial/model/finite.hpp"

namespace korvalin::analysis {
namespace {

// Bytes of result storage no 64-bit address space can hold: past the 47 bits
// of user space, storage is refused before any allocation is tried.
constexpr std::uint64_t kStorageLimit = std::uint64_t{1} << 47;

// The checks both functions start with.
std::expected<void, DensityError> check_inputs(spatial::Positions positions, std::span<const double> weights) {
    // The lengths must agree before anything else, because the atom loops index the weights with
    // positions of the coordinate list and make no bounds check of their own.
    if (positions.size() != weights.size()) {
        return std::unexpected(DensityError::length_mismatch(positions.size(), weights.size()));
    }
    // Coordinates are tested before weights, so a frame with both kinds of bad value reports the
    // atom.
    if (const auto atom = spatial::first_non_finite(positions)) {
        return std::unexpected(DensityError::non_finite_coordinate(*atom));
    }
    for (const double w : weights) {
        if (!std::isfinite(w)) return std::unexpected(DensityError::of(DensityError::Kind::NonFinite));
    }
    return {};
}

// `count` zeros of type T, or GridOverflow when they cannot be held.
template <class T>
std::expected<std::vector<T>, DensityError> zeros(std::uint64_t count) {
    const auto overflow = std::unexpected(DensityError::of(DensityError::Kind::GridOverflow));
    // Dividing the limit avoids the overflow that multiplying the count by the element size could
    // cause. For 8-byte doubles the largest count let through is 2^44.
    if (count > kStorageLimit / sizeof(T)) return overflow;
    try {
        // The sized constructor value-initialises its elements, so sums can start at once. A
        // failed allocation or a count above the vector's own maximum throws, and both end as
        // GridOverflow.
        return std::vector<T>(count);
    } catch (const std::exception&) {
        return overflow;
    }
}

}  // namespace

std::string_view axis_debug_name(CartesianAxis axis) noexcept {
    switch (axis) {
        case CartesianAxis::X: return "X";
        case CartesianAxis::Y: return "Y";
        case CartesianAxis::Z: return "Z";
    }
    // Reached only when the value matches no enumerator, for example after a cast from an integer.
    return "?";
}

std::expected<CartesianAxis, core::contract::PolicyParseError> parse_axis(std::string_view text) {
    std::string word = core::contract::canonical(text);
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (word == "x") return CartesianAxis::X;
    if (word == "y") return CartesianAxis::Y;
    if (word == "z") return CartesianAxis::Z;
    return std::unexpected(core::contract::PolicyParseError("axis", text, "x, y, z"));
}

std::string DensityError::message() const {
    switch (kind) {
        case Kind::LengthMismatch:
            return "expected " + std::to_string(positions) + " weights, found " + std::to_string(weights);
        case Kind::InvalidRange: return "density bounds must be finite and increasing and bins must be non-zero";
        case Kind::InvalidGrid: return "grid origin must be finite; spacing and shape must be positive";
        case Kind::GridOverflow: return "grid shape overflows the platform index range";
        case Kind::NonFinite: return "coordinates and weights must be finite";
        // For this kind the positions field holds the index of the offending atom, not a count.
        case Kind::NonFiniteCoordinate: return spatial::non_finite_coordinate_message(positions);
    }
    return {};
}

core::Code DensityError::code() const noexcept {
    switch (kind) {
        case Kind::LengthMismatch: return core::Code::error(5102);
        case Kind::GridOverflow: return core::Code::error(7001);
        default: return core::Code::error(5101);
    }
}

core::Diagnostic DensityError::to_diagnostic() const { return core::Diagnostic(code()).with_message(message()); }

DensityResult<DensityGrid> density_map(spatial::Positions positions, std::span<const double> weights,
                                       const DensityGridSpec& spec) {
    if (auto ok = check_inputs(positions, weights); !ok) return std::unexpected(ok.error());
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(spec.origin[a])) return std::unexpected(DensityError::of(DensityError::Kind::InvalidGrid));
    }
    for (int a = 0; a < 3; ++a) {
        // The comparison is written so that a NaN spacing fails it, as zero and negative values
        // do; infinity passes it and needs the second test.
        if (!(spec.spacing[a] > 0.0f && std::isfinite(spec.spacing[a])) || spec.shape[a] == 0) {
            return std::unexpected(DensityError::of(DensityError::Kind::InvalidGrid));
        }
    }
    std::uint64_t plane = 0;
    std::uint64_t count = 0;
    // The product is formed in two checked steps, since a wrapped count could look small and lead
    // to a grid too short for its own indices.
    if (__builtin_mul_overflow(spec.shape[0], spec.shape[1], &plane) ||
        __builtin_mul_overflow(plane, spec.shape[2], &count)) {
        return std::unexpected(DensityError::of(DensityError::Kind::GridOverflow));
    }
    auto values = zeros<double>(count);
    if (!values) return std::unexpected(values.error());

    DensityGrid grid;
    grid.values = std::move(*values);
    grid.shape = spec.shape;
    grid.origin = spec.origin;
    grid.spacing = spec.spacing;
    // The cast on the first factor makes the whole product double, so tiny spacings do not
    // underflow to a zero volume. With edges of 0.5 the volume is 0.125 and the factor 8, so a
    // weight of 2 adds 16 to its voxel.
    const double inv = 1.0 / ((static_cast<double>(spec.spacing[0]) * spec.spacing[1]) * spec.spacing[2]);
    const std::array<float, 3> extent = {static_cast<float>(spec.shape[0]), static_cast<float>(spec.shape[1]),
                                         static_cast<float>(spec.shape[2])};
    for (std::size_t atom = 0; atom < positions.size(); ++atom) {
        std::array<std::uint64_t, 3> voxel{};
        bool inside = true;
        // The loop stops at the first axis that puts the atom outside. With origin 0 and spacing
        // 0.5, a coordinate of 1.3 gives 2.6 and so voxel 2.
        for (int a = 0; a < 3 && inside; ++a) {
            const float f = (positions[atom][a] - spec.origin[a]) / spec.spacing[a];
            // NaN fails both comparisons; the extent is below 2^64, so f fits.
            inside = f >= 0.0f && f < extent[a];
            if (inside) voxel[a] = static_cast<std::uint64_t>(f);
        }
        // A 32-bit extent can round up past the shape; such a voxel is outside.
        for (int a = 0; a < 3 && inside; ++a) inside = voxel[a] < spec.shape[a];
        if (inside) {
            grid.values[(voxel[0] * spec.shape[1] + voxel[1]) * spec.shape[2] + voxel[2]] += weights[atom] * inv;
        } else {
            // The raw weight is kept here, without the volume factor. Voxel sum times voxel volume
            // plus this value therefore gives back the total weight, up to rounding.
            grid.excluded_weight += weights[atom];
        }
    }
    return grid;
}

DensityResult<std::vector<LinearDensityBin>> linear_density(spatial::Positions positions,
                                                            std::span<const double> weights,
                                                            const LinearDensityOptions& options) {
    if (auto ok = check_inputs(positions, weights); !ok) return std::unexpected(ok.error());
    if (!(std::isfinite(options.minimum) && std::isfinite(options.maximum) && options.minimum < options.maximum &&
          options.bins >= 1)) {
        return std::unexpected(DensityError::of(DensityError::Kind::InvalidRange));
    }
    auto histogram = zeros<double>(options.bins);
    if (!histogram) return std::unexpected(histogram.error());
    auto bins = zeros<LinearDensityBin>(options.bins);
    if (!bins) return std::unexpected(bins.error());

    const float width = (options.maximum - options.minimum) / static_cast<float>(options.bins);
    // The enumerator values 0, 1 and 2 double as the component index into a position, so
    // renumbering them would read the wrong coordinate.
    const auto axis = static_cast<std::size_t>(options.axis);
    for (std::size_t atom = 0; atom < positions.size(); ++atom) {
        const float c = positions[atom][axis];
        if (!(c >= options.minimum && c < options.maximum)) continue;
        // For the range 0 to 10 in 4 bins the width is 2.5; a coordinate of 6 gives 2.4 and lands
        // in bin 2, which covers 5 to 7.5.
        const float t = (c - options.minimum) / width;
        // Converting a float outside the range of a 64-bit integer is undefined, so NaN, infinity
        // and values from 2^64 upwards must be stopped before the cast.
        if (!(t > -1.0f && t < 18446744073709551616.0f)) continue;
        const auto k = static_cast<std::uint64_t>(t);
        // Rounding in the division can bring a coordinate just below the maximum to exactly the
        // bin count; this test keeps the write inside the histogram.
        if (k < options.bins) (*histogram)[k] += weights[atom];
    }
    for (std::uint64_t b = 0; b < options.bins; ++b) {
        // Each lower edge is computed from the bin number, not by adding widths one after another,
        // so rounding errors do not build up along the profile.
        const float lower = static_cast<float>(b) * width + options.minimum;
        const float upper = width + lower;
        const double weight = (*histogram)[b];
        (*bins)[b] = LinearDensityBin{lower, upper, weight, weight / static_cast<double>(width)};
    }
    return std::move(*bins);
}

}  // namespace korvalin::analysis
