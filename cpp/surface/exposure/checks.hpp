#pragma once
// The argument checks the accessible-area operations share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "spatial/model/finite.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface::detail {

// A probe or radius: finite and not negative (-0 passes).
inline bool valid_length(float value) noexcept { return std::isfinite(value) && value >= 0.0f; }

inline bool finite_position(const spatial::Position& p) noexcept { return spatial::is_finite(p); }

// InvalidProbe, then InvalidRadius.
inline SasaResult<void> check_probe_and_radii(float probe, std::span<const float> radii) {
    if (!valid_length(probe)) return std::unexpected(SasaError::invalid_probe());
    if (!std::all_of(radii.begin(), radii.end(), valid_length)) return std::unexpected(SasaError::invalid_radius());
    return {};
}

// NonFiniteCoordinate for the first atom with an infinite or NaN coordinate.
inline SasaResult<void> check_positions(spatial::Positions positions) {
    if (const auto atom = spatial::first_non_finite(positions)) {
        return std::unexpected(SasaError::non_finite_coordinate(*atom));
    }
    return {};
}

// A point density: finite and above zero (InvalidDensity).
inline SasaResult<void> check_density(float density) {
    if (std::isfinite(density) && density > 0.0f) return {};
    return std::unexpected(SasaError::invalid_density());
}

}  // namespace korvalin::surface::detail
