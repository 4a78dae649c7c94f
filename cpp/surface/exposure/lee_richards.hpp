#pragma once
// Per-atom accessible areas by slicing (Lee and Richards): each expanded
// sphere is cut into `slices` slices perpendicular to z; in each slice the
// arcs of the slice circle covered by neighbouring spheres are merged and
// the uncovered fraction of the slice's spherical zone is added.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

// One overlapping neighbour seen from the atom being measured.
struct SliceNeighbour {
  double radius = 0.0;    // expanded radius R_j
  double z = 0.0;         // z_j
  double planar2 = 0.0;   // squared xy distance of the centres
  double planar = 0.0;    // its square root
  double azimuth = 0.0;   // atan2(dy, dx) in [0, 2 pi)
  double start = 0.0;     // roughly where its arcs start: azimuth less a typical half-width
};

// An arc of a slice circle, in radians, 0 <= start <= end <= 2 pi.
using Arc = std::pair<double, double>;

// The overlapping neighbours of one atom at a time.
class Cloud {
 public:
  Cloud(const spatial::CellList& cells, std::span<const double> expanded, float cutoff)
      : cells_(cells), expanded_(expanded), cutoff_(cutoff) {}

  // Replaces the list with the neighbours of `atom` whose expanded spheres
  // overlap its own (strictly).
  std::expected<void, spatial::SpatialError> gather(std::uint64_t atom);

  // In ascending `start`.
  std::span<const SliceNeighbour> neighbours() const noexcept { return neighbours_; }
  double radius() const noexcept { return radius_; }
  double z() const noexcept { return z_; }

 private:
  const spatial::CellList& cells_;
  std::span<const double> expanded_;
  float cutoff_;
  double radius_ = 0.0;
  double z_ = 0.0;
  std::vector<SliceNeighbour> neighbours_;
};

// The covered fraction of the full circle, 0 to 1: the arcs sorted by start,
// merged where one starts at or before the run's end.
double covered_fraction(std::vector<Arc>& arcs);

// The per-slice lists of one worker, reused atom after atom.
struct SliceScratch {
  struct Slice {
    double rho = 0.0;    // radius of the slice circle
    double plane = 0.0;  // height of the slice plane
    double inverse = 0.0;  // 1 / rho
    std::uint32_t count = 0;  // circles meeting it
    bool open = false;        // has a circle that no neighbour encloses
  };
  std::vector<Slice> slices;
  // Per slice, room for one circle of each neighbour: (azimuth, cos alpha),
  // then alpha, of the circles meeting the slice.
  std::vector<Arc> pending;
  std::span<Arc> circles(std::size_t slice, std::size_t neighbours) {
    return {pending.data() + slice * neighbours, slices[slice].count};
  }
  std::vector<Arc> arcs, middle, last;    // the arcs of one slice as they are built
};

// The area of the atom `cloud` last gathered, with `slices` slices.
double sliced_area(const Cloud& cloud, std::uint16_t slices, SliceScratch& scratch);

// Errors, in order: NoTestPoints (slices 0), RadiusCount, InvalidProbe,
// InvalidRadius, NonFiniteCoordinate, 2^32 atoms, the index build (no slab
// fallback: a list that does not fit the budget is the memory error), then
// the windows.
SasaResult<std::vector<double>> lee_richards(spatial::Positions positions, std::span<const float> radii,
                                             std::uint16_t slices, float probe,
                                             const core::ExecutionContext& context);

}  // namespace korvalin::surface
