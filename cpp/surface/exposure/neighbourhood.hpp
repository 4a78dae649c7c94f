#pragma once
// The overlap graph of a set of accessible spheres: every atom's expanded
// radius R = radius + probe and the ascending list of the other atoms whose
// expanded spheres overlap its own (strictly: (R_i + R_j)^2 > |p_i - p_j|^2).
// The surface-point and contact-area operations start from it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

class Neighbourhood {
public:
    // Checks, in order: positions and radii counts (RadiusCount), the probe
    // (InvalidProbe), every radius (InvalidRadius); no atoms gives nothing;
    // then the first non-finite coordinate (NonFiniteCoordinate). The pairs
    // come from the ordered pair search (its errors as Spatial). The positions
    // are borrowed and must outlive the result.
    static SasaResult<std::optional<Neighbourhood>> build(spatial::Positions positions, std::span<const float> radii,
                                                          const core::ExecutionContext& context, float probe);

    // The density check of the point operations (InvalidDensity), then build.
    static SasaResult<std::optional<Neighbourhood>> at_density(spatial::Positions positions,
                                                               std::span<const float> radii,
                                                               const core::ExecutionContext& context, float probe,
                                                               float density);

    std::size_t size() const noexcept { return expanded_.size(); }
    double expanded(std::size_t atom) const noexcept { return expanded_[atom]; }
    double expanded_squared(std::size_t atom) const noexcept { return squared_[atom]; }
    const spatial::Position& position(std::size_t atom) const noexcept { return positions_[atom]; }
    spatial::Positions positions() const noexcept { return positions_; }
    // The atoms overlapping `atom`, ascending.
    std::span<const std::uint32_t> neighbours(std::size_t atom) const noexcept {
        return std::span(entries_).subspan(offsets_[atom], offsets_[atom + 1] - offsets_[atom]);
    }
    std::span<const std::uint64_t> offsets() const noexcept { return offsets_; }

private:
    Neighbourhood() = default;
    std::vector<double> expanded_;
    std::vector<double> squared_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint32_t> entries_;
    spatial::Positions positions_;
};

}  // namespace korvalin::surface
