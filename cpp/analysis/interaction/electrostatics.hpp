#pragma once
// The contact electrostatic potential: a screened Coulomb field on a regular
// grid. Each grid point sums q x 560.7414325445884 / (4 r^2) kT/e over the
// atoms within a cutoff (a distance-dependent dielectric of 4 r at 298 K,
// distances below 1 A counted as 1 A). A quick field for mapping and
// comparison, not a Poisson-Boltzmann solution. Grid points are computed in
// blocks of 4096 on the shared pool and handed over in order, so the values
// do not depend on the number of workers.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Voxel (i, j, k) lies at world x = m00 i + m01 j + m02 k + m03 (rows for y
// and z likewise); the matrix is stored row by row and its fourth row must
// be (0, 0, 0, 1). Point p = i + n_i (j + n_j k) in the values.
struct GridSpec {
    std::array<double, 16> voxel_to_world{};
    std::array<std::uint64_t, 3> dimensions{};
    friend bool operator==(const GridSpec&, const GridSpec&) = default;
};

struct ScalarGrid {
    GridSpec spec;
    std::vector<double> values;  // kT/e, one per grid point in linear order
};

struct PotentialError {
    enum class Kind : std::uint8_t { InputShape, NonFinite, InvalidGrid, IndexRange, Spatial, WorkerPanicked };
    Kind kind = Kind::InputShape;
    spatial::SpatialError spatial;  // Spatial

    std::string message() const;
    friend bool operator==(const PotentialError&, const PotentialError&) = default;
};

template <class T>
using PotentialResult = std::expected<T, PotentialError>;

// The radius of the 32-bit cell search: the cutoff plus eight 32-bit
// epsilons of the largest coordinate magnitude in play (atoms or grid), so
// the search loses no atom the exact 64-bit test would take. InvalidGrid
// when a grid bound or the radius leaves the 32-bit range.
PotentialResult<float> conservative_radius(const GridSpec& spec, spatial::Positions positions, float cutoff);

// The potential under `context` (workers, memory budget, cancellation). In
// order: one dense position and one charge per atom (InputShape), finite
// positions (Spatial, NonFiniteCoordinate naming the first atom), finite
// charges (NonFinite), the grid (InvalidGrid), its size below
// 2^60 points (IndexRange), the cutoff (Spatial), then the cell list and
// the blocks.
PotentialResult<ScalarGrid> contact_potential_in(const core::Structure& structure, std::span<const double> charges,
                                                 const GridSpec& spec, const core::ExecutionContext& context,
                                                 float cutoff);

// The same on every worker of the shared pool with the automatic memory
// budget, under a cancellation token no one else holds.
PotentialResult<ScalarGrid> contact_potential(const core::Structure& structure, std::span<const double> charges,
                                              const GridSpec& spec, float cutoff);

}  // namespace korvalin::analysis
