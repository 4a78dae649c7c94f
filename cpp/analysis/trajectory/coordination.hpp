#pragma once
// Coordination numbers of one frame: for every atom of a first selection,
// the atoms of a second selection in a distance shell, both ends included.
// The pair search goes through the pair-reduce engine, on the context's
// workers where it runs in parallel; the counts do not depend on them.

#include <cstdint>
#include <vector>

#include "analysis/trajectory/radial_distribution.hpp"

namespace korvalin::analysis {

struct CoordinationOptions {
    float minimum_distance = 0.0f;
    float maximum_distance = 0.0f;  // also the cutoff of the pair search
    spatial::SpatialBackend spatial_backend = spatial::SpatialBackend::Auto;
};

// One count per atom of `first`, ascending: the atoms b of `second`, b not
// the atom itself, with minimum² <= d²(a, b) <= maximum² in 32-bit floats
// (minimum-image with a box, each neighbour once). InvalidBounds as for the
// radial distribution; the spatial search's errors as Spatial.
RadialResult<std::vector<std::uint32_t>> coordination_numbers(
    spatial::Positions positions, const core::AtomSelection& first, const core::AtomSelection& second,
    const CoordinationOptions& options, const spatial::PeriodicBox* periodic, const core::ExecutionContext& context);

}  // namespace korvalin::analysis
