#pragma once
// Membrane leaflets of one frame: the representative sites (one atom per
// lipid, chosen by the caller) split into the connected components of the
// "within the connection distance" relation. The pair search goes through
// the pair-reduce engine, on the context's workers where it runs in
// parallel; the components are joined on the calling thread.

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

// Union-find over local site positions, union by rank with full path
// compression.
class DisjointSet {
 public:
  explicit DisjointSet(std::size_t n);

  // The representative of k (k below the size); points every entry on the
  // way straight at it.
  std::size_t root(std::size_t k) noexcept;
  // Joins the sets of a and b; on equal ranks the set of b joins that of a.
  void link(std::size_t a, std::size_t b) noexcept;

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::uint8_t> rank_;
};

// Every connected component of the sites, two sites being connected when
// their (minimum-image, with a box) distance is at most
// `connection_distance`; ordered by smallest site. Errors, in order:
// InvalidCutoff for a NaN, infinite or negative distance (also for an empty
// selection); then the index workspace's (cancellation, memory budget,
// AtomOutOfBounds for the smallest site past the positions); then the
// backend's.
spatial::SpatialResult<std::vector<Leaflet>> identify_leaflets(spatial::Positions positions,
                                                               const core::AtomSelection& sites,
                                                               float connection_distance,
                                                               spatial::SpatialBackend backend,
                                                               const spatial::PeriodicBox* periodic,
                                                               const core::ExecutionContext& context);

}  // namespace korvalin::analysis
