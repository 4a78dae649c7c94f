#pragma once
// Enclosed cavities. The cells where a probe's centre fits (farther than
// radius + probe from every atom) and that the exterior flood does not reach
// are the enclosed probe centres; a cavity is a face-connected piece of the
// void they give, the cells within one probe radius of an enclosed probe
// centre (the space the probe fills), so that its volume is the volume of the
// void and pieces of centre region that one probe spans count once. Pieces
// smaller than the probe's own volume, 4/3 pi probe^3 (grid artefacts of
// places where a probe barely fits), are dropped. With a probe of 0 the void
// is the enclosed empty cells themselves. Runs on the calling thread.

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
    // The centre of the cavity's lowest-index cell where a probe centre fits.
    std::array<float, 3> centre{};

    friend bool operator==(const Cavity&, const Cavity&) = default;
};

SasaResult<std::vector<Cavity>> cavities_with_options(spatial::Positions positions, std::span<const float> radii,
                                                      const SurfaceGridOptions& options, float probe);

// The peak working set before painting against `max_workspace_bytes`;
// `void_pass` adds the distance field and void labels of a probe above 0.
SasaResult<void> ensure_cavity_grid(std::uint64_t atoms, std::uint64_t cells, std::uint64_t max_workspace_bytes,
                                    bool void_pass = false);

// Fills every piece of cells still labelled empty with 3 and lists it,
// sorted by volume, largest first (equal volumes in first-cell order).
SasaResult<std::vector<Cavity>> collect_cavities(const Grid& grid, std::span<std::uint8_t> labels,
                                                 FloodWorkspace& workspace,
                                                 const core::CancellationToken* cancellation = nullptr);

// The voids of the enclosed probe centres (the cells still labelled empty
// after the exterior flood), one per face-connected piece of cells within
// `probe` of one of them, largest first (equal volumes in the order of their
// first probe centre); pieces below 4/3 pi probe^3 are dropped. The labels
// are read, not changed.
SasaResult<std::vector<Cavity>> collect_voids(const Grid& grid, std::span<const std::uint8_t> labels, float probe,
                                              FloodWorkspace& workspace,
                                              const core::CancellationToken* cancellation = nullptr);

}  // namespace korvalin::surface
