#pragma once
// Enclosed cavities: the empty cells of the occupancy grid that the exterior
// flood does not reach, grouped into face-connected pieces, largest first.
// Runs on the calling thread.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface/shape/flood.hpp"

namespace korvalin::surface {

struct Cavity {
    double volume = 0.0;  // cells x spacing^3
    std::uint64_t cells = 0;
    std::array<float, 3> centre{};  // centre of the cavity's lowest-index cell

    friend bool operator==(const Cavity&, const Cavity&) = default;
};

SasaResult<std::vector<Cavity>> cavities_with_options(spatial::Positions positions, std::span<const float> radii,
                                                      const SurfaceGridOptions& options, float probe);

// The peak working set before painting against `max_workspace_bytes`.
SasaResult<void> ensure_cavity_grid(std::uint64_t atoms, std::uint64_t cells, std::uint64_t max_workspace_bytes);

// Fills every piece of cells still labelled empty with 3 and lists it,
// sorted by volume, largest first (equal volumes in first-cell order).
SasaResult<std::vector<Cavity>> collect_cavities(const Grid& grid, std::span<std::uint8_t> labels,
                                                 FloodWorkspace& workspace,
                                                 const core::CancellationToken* cancellation = nullptr);

}  // namespace korvalin::surface
