#pragma once
// The voxel model shared by the grid solvent-excluded surface and the
// cavity search: the atoms' spheres, grown by the probe radius, painted onto
// a grid of cubic cells, and a span flood fill that marks every empty cell
// reachable from the grid's boundary as exterior. Everything runs on the
// calling thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

// The limits and cell edge of one grid-surface call; the caller supplies
// every field (there are no defaults here). `cancellation`, when set (not
// owned), is checked before every atom painted and every grid slab or
// flooded run of cells: once it is set the call fails with the spatial
// cancellation error.
struct SurfaceGridOptions {
    std::uint64_t max_cells = 0;
    std::uint64_t max_workspace_bytes = 0;
    float resolution = 0.0f;
    const core::CancellationToken* cancellation = nullptr;
};

// Whether `token` is set (never without one).
inline bool stop_requested(const core::CancellationToken* token) noexcept {
    return token != nullptr && token->is_cancelled();
}
// The error a cancelled grid call returns.
SasaError grid_cancelled();

// Cell labels, one byte per cell.
inline constexpr std::uint8_t kCellEmpty = 0;
inline constexpr std::uint8_t kCellOccupied = 1;
inline constexpr std::uint8_t kCellExterior = 2;
inline constexpr std::uint8_t kCellCavity = 3;

// A regular grid of cubic cells; cell (i, j, k) has the linear index
// i + nx (j + ny k) and its centre at origin + (index + 0.5) spacing.
struct Grid {
    std::array<double, 3> origin{};
    double spacing = 0.0;
    std::size_t nx = 0, ny = 0, nz = 0;

    // Sized to reach one cell edge beyond every expanded sphere (at least 3
    // cells per axis). NaN terms are ignored; an infinite extent is
    // GridIndexDomain; more than `max_cells` cells is GridTooLarge.
    static SasaResult<Grid> create(spatial::Positions positions, std::span<const double> expanded,
                                   std::uint64_t max_cells, float resolution);

    std::size_t cells() const noexcept { return nx * ny * nz; }
    std::size_t longest_axis() const noexcept { return std::max(nx, std::max(ny, nz)); }
    std::array<double, 3> centre(std::size_t i, std::size_t j, std::size_t k) const noexcept {
        return {origin[0] + (static_cast<double>(i) + 0.5) * spacing,
                origin[1] + (static_cast<double>(j) + 0.5) * spacing,
                origin[2] + (static_cast<double>(k) + 0.5) * spacing};
    }
};

// The checks both grid drivers apply before allocating anything, in order:
// the grid options, the radius count, the probe, the radii, the coordinates
// (NonFiniteCoordinate for the first atom), then (with
// atoms) 24 bytes per atom against the workspace limit. True when there are
// atoms to process, false for the empty result.
SasaResult<bool> check_grid_inputs(spatial::Positions positions, std::span<const float> radii, float probe,
                                   const SurfaceGridOptions& options);

// radius + probe in f64, one per atom.
SasaResult<std::vector<double>> expanded_radii(std::span<const float> radii, float probe);

// Labels 0 and 1: a cell is occupied when its centre lies within or on an
// expanded sphere. Atoms with a NaN coordinate or R <= 0 paint nothing.
SasaResult<std::vector<std::uint8_t>> paint(const Grid& grid, spatial::Positions positions,
                                            std::span<const double> expanded,
                                            const core::CancellationToken* cancellation = nullptr);

// A run of cells along x within one row, first and last inclusive.
struct Span {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// The span stack of the flood fill, reused for every seed of one call.
class FloodWorkspace {
public:
    // Room for (cells + 1) / 2 spans; 2^32 cells or more is GridIndexDomain.
    static SasaResult<FloodWorkspace> create(std::uint64_t cells);

private:
    friend std::uint64_t flood_from_seed(const Grid&, std::span<std::uint8_t>, FloodWorkspace&, std::uint32_t,
                                         std::uint8_t, const core::CancellationToken*);
    std::vector<Span> stack_;
};

// Fills the empty run around `index` within its x-row; nothing when the cell
// is not empty.
std::optional<Span> mark_run(std::size_t nx, std::span<std::uint8_t> labels, std::uint32_t index, std::uint8_t fill);

// Fills the face-connected piece of empty cells holding the seed; returns the
// cells filled (0 when the seed is not empty).
// A set `cancellation` stops the fill part way (the count is then short).
std::uint64_t flood_from_seed(const Grid& grid, std::span<std::uint8_t> labels, FloodWorkspace& workspace,
                              std::uint32_t seed, std::uint8_t fill,
                              const core::CancellationToken* cancellation = nullptr);

// Marks every empty cell face-connected to the grid's boundary as exterior;
// false when `cancellation` stopped it part way.
bool flood_exterior(const Grid& grid, std::span<std::uint8_t> labels, FloodWorkspace& workspace,
                    const core::CancellationToken* cancellation = nullptr);

namespace detail {
// a + b and a * b, nothing on 64-bit overflow.
inline std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}
inline std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// A vector of n values, or WorkspaceAllocation carrying `bytes` when the
// allocator refuses it.
template <class T>
SasaResult<std::vector<T>> try_vector(std::size_t n, const T& value, std::uint64_t bytes) {
    try {
        return std::vector<T>(n, value);
    } catch (const std::bad_alloc&) {
        return std::unexpected(SasaError::workspace_allocation(bytes));
    } catch (const std::length_error&) {
        return std::unexpected(SasaError::workspace_allocation(bytes));
    }
}
}  // namespace detail

}  // namespace korvalin::surface
