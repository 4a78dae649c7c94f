#pragma once
// Membrane leaflets of one frame: the representative sites (one atom per
// lipid, chosen by the caller) split into the connected components of the
// "within the connection distance" relation. The pair search goes through
// the pair-reduce engine, on the context's workers where it runs in
// parallel, each block joining its links into one shared union-find.

#include <cstdint>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// One connected component of sites: ascending site indices, never empty.
struct Leaflet {
    std::vector<std::uint32_t> sites;

    friend bool operator==(const Leaflet&, const Leaflet&) = default;
};

// Every connected component of the sites, two sites being connected when
// their (minimum-image, with a box) distance is at most
// `connection_distance`; ordered by smallest site. Errors, in order:
// InvalidCutoff for a NaN, infinite or negative distance (also for an empty
// selection); then the index workspace's (cancellation, memory budget,
// AtomOutOfBounds for the smallest site past the positions); then the
// backend's.
spatial::SpatialResult<std::vector<Leaflet>> identify_leaflets(
    spatial::Positions positions, const core::AtomSelection& sites, float connection_distance,
    spatial::SpatialBackend backend, const spatial::PeriodicBox* periodic, const core::ExecutionContext& context);

}  // namespace korvalin::analysis
