#pragma once
// Weighted densities of one frame's atoms: a regular 3-D grid of voxels
// (weight per cubic ångström) with the weight that fell outside it, and a
// profile along one Cartesian axis (weight per ångström). Pure functions of
// their inputs; no spatial index.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract/vocabulary.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

enum class CartesianAxis : std::uint8_t { X = 0, Y = 1, Z = 2 };

// "X", "Y" or "Z".
std::string_view axis_debug_name(CartesianAxis axis) noexcept;
// Every "_" read as "-", ASCII letters lower-cased, then exactly "x", "y" or
// "z"; anything else fails for the field "axis" with the text as given.
std::expected<CartesianAxis, core::contract::PolicyParseError> parse_axis(std::string_view text);

struct DensityGridSpec {
    std::array<float, 3> origin{};   // lower corner, ångström
    std::array<float, 3> spacing{};  // voxel edges, ångström
    std::array<std::uint64_t, 3> shape{};
};

struct DensityGrid {
    // Voxel (ix, iy, iz) at (ix·shape[1] + iy)·shape[2] + iz: z fastest.
    std::vector<double> values;
    std::array<std::uint64_t, 3> shape{};
    std::array<float, 3> origin{};
    std::array<float, 3> spacing{};
    double excluded_weight = 0.0;  // weights of the atoms outside the grid
};

struct LinearDensityOptions {
    CartesianAxis axis = CartesianAxis::Z;
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::uint64_t bins = 0;
};

// One interval [lower, upper) of a profile.
struct LinearDensityBin {
    float lower = 0.0f;
    float upper = 0.0f;
    double weight = 0.0;
    double density = 0.0;  // weight / interval width

    friend bool operator==(const LinearDensityBin&, const LinearDensityBin&) = default;
};

struct DensityError {
    enum class Kind : std::uint8_t {
        LengthMismatch,
        InvalidRange,
        InvalidGrid,
        GridOverflow,
        NonFinite,
        NonFiniteCoordinate,
    };

    Kind kind = Kind::InvalidRange;
    std::uint64_t positions = 0;  // LengthMismatch; NonFiniteCoordinate: the atom
    std::uint64_t weights = 0;    // LengthMismatch

    static DensityError of(Kind kind) { return DensityError{kind}; }
    static DensityError length_mismatch(std::uint64_t positions, std::uint64_t weights) {
        return DensityError{Kind::LengthMismatch, positions, weights};
    }
    static DensityError non_finite_coordinate(std::uint64_t atom) {
        return DensityError{Kind::NonFiniteCoordinate, atom, 0};
    }

    // "expected 3 weights, found 2", "density bounds must be finite and
    // increasing and bins must be non-zero", "grid origin must be finite;
    // spacing and shape must be positive", "grid shape overflows the platform
    // index range", "coordinates and weights must be finite" (a weight),
    // "atom 4 has a non-finite coordinate".
    std::string message() const;
    // 5102, 5101, 5101, 7001, 5101, 5101.
    core::Code code() const noexcept;
    // The code, its registry severity and message() as the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const DensityError&, const DensityError&) = default;
};

template <class T>
using DensityResult = std::expected<T, DensityError>;

// Each atom's weight goes, as weight per voxel volume, into the one voxel
// holding it, or into `excluded_weight`. Errors in order: LengthMismatch,
// NonFiniteCoordinate (the first atom), NonFinite (a weight), InvalidGrid, GridOverflow (also for a
// grid whose storage the address space cannot hold).
DensityResult<DensityGrid> density_map(spatial::Positions positions, std::span<const double> weights,
                                       const DensityGridSpec& spec);

// Exactly `bins` intervals, lowest first; atoms outside [minimum, maximum)
// add nothing. Errors in order: LengthMismatch, NonFinite, InvalidRange,
// GridOverflow for a bin count the address space cannot hold.
DensityResult<std::vector<LinearDensityBin>> linear_density(spatial::Positions positions,
                                                            std::span<const double> weights,
                                                            const LinearDensityOptions& options);

}  // namespace korvalin::analysis
