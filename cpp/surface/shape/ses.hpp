#pragma once
// The solvent-excluded surface on a grid: the spheres grown by the probe are
// painted and the space a probe centre reaches from outside is flooded; the
// exact Euclidean distance of every cell centre to that space is taken, and
// the level set at the probe radius is polygonised by marching tetrahedra.
// Memory is estimated and refused before it is committed. Runs on the
// calling thread; the options' cancellation token stops it between slabs.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface/shape/flood.hpp"

namespace korvalin::surface {

// One emitted triangle: its area, corners and unit normal (formed in f64
// before the corners were rounded).
struct SurfaceTriangle {
    double area = 0.0;
    std::array<std::array<float, 3>, 3> corners{};
    std::array<float, 3> normal{};
};

struct GridSurface {
    std::vector<SurfaceTriangle> triangles;
    double area = 0.0;  // the triangles' areas summed in emission order
};

SasaResult<GridSurface> solvent_excluded_surface_with_options(spatial::Positions positions,
                                                              std::span<const float> radii,
                                                              const SurfaceGridOptions& options, float probe);

// The peak working set before painting against `max_workspace_bytes`.
SasaResult<void> ensure_ses_grid(std::uint64_t atoms, std::uint64_t cells, std::uint64_t longest_axis,
                                 std::uint64_t max_workspace_bytes);

// The lower envelope of one line for the squared distance transform,
// with room for the longest grid axis; reused for every line.
class DistanceScratch {
public:
    static SasaResult<DistanceScratch> create(std::uint64_t longest_axis);
    // Replaces the n samples at first, first + stride, ... by their exact
    // one-dimensional squared distance transform; a line without any finite
    // sample is left unchanged.
    void transform_line(float* field, std::size_t first, std::size_t stride, std::size_t n);

private:
    std::vector<std::uint32_t> sites_;
    std::vector<float> values_;
    std::vector<double> boundaries_;
};

// Replaces `field` (one value per cell: 0 at the seed cells, +infinity
// elsewhere) by each cell's exact squared distance to the nearest seed, in
// cell edges squared, one axis after the other; fails with the cancellation
// error when `cancellation` is set before a slab.
SasaResult<void> squared_distance_transform(const Grid& grid, std::span<float> field,
                                            const core::CancellationToken* cancellation = nullptr);

// The distance of every cell centre to the nearest exterior cell centre, in
// angstrom (+infinity without any exterior cell). Consumes the labels. Each
// step below checks `cancellation` before every grid slab.
SasaResult<std::vector<float>> distance_from_exterior(const Grid& grid, std::vector<std::uint8_t> labels,
                                                      const core::CancellationToken* cancellation = nullptr);

// The number of triangles `polygonise` forms at this level (dropped ones
// included).
SasaResult<std::uint64_t> triangle_capacity(const Grid& grid, std::span<const float> field, float level,
                                            const core::CancellationToken* cancellation = nullptr);

SasaResult<GridSurface> polygonise(const Grid& grid, std::span<const float> field, std::uint64_t capacity, float level,
                                   const core::CancellationToken* cancellation = nullptr);

// The triangle between the edge points from the lone corner to the three
// others, wound so that its normal points away from the corners above the
// level (inside the molecule); positions and values indexed by corner.
void emit_single_side(GridSurface& out, std::span<const std::array<double, 3>> positions,
                      std::span<const double> values, int lone, std::array<int, 3> others, double level);

// Appends the triangle unless its cross product is no longer than 2^-52.
void push_triangle(GridSurface& out, const std::array<double, 3>& p0, const std::array<double, 3>& p1,
                   const std::array<double, 3>& p2);

}  // namespace korvalin::surface
