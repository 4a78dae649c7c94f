#pragma once
// Analyses of an indexed surface mesh: connected components of faces with
// their areas, filtering to the largest ones, edge-graph geodesic distances
// and patches around a vertex. Pure functions on the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "surface/shape/triangulation.hpp"

namespace korvalin::surface {

struct SurfaceComponent {
    std::vector<std::uint32_t> faces;  // breadth-first discovery order, smallest index first
    double area = 0.0;
};

struct SurfaceComponentError {
    enum class Kind : std::uint8_t { InvalidLimits, IndexRange };
    Kind kind = Kind::InvalidLimits;
    // "surface component limits must be finite and non-negative, with a
    // positive count" (E5101), "filtered surface exceeds the 32-bit mesh index
    // range" (E1903).
    std::string message() const;
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const SurfaceComponentError&, const SurfaceComponentError&) = default;
};

// Also the error of the curvature estimate.
struct SurfaceGeometryError {
    enum class Kind : std::uint8_t { VertexOutOfBounds, NonManifold, InvalidRadius };
    Kind kind = Kind::VertexOutOfBounds;
    // "surface vertex is out of bounds" (E5102), "surface mesh is non-manifold
    // or degenerate" (E5104), "surface radius is invalid" (E5101).
    std::string message() const;
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const SurfaceGeometryError&, const SurfaceGeometryError&) = default;
};

// Faces sharing a vertex (even one) belong to one component; components in
// order of their smallest face index. Faces naming a missing vertex join
// through the vertices they have and add no area.
std::vector<SurfaceComponent> surface_components(const IndexedSurfaceMesh& mesh);

// The components of at least `minimum_area`, largest first, at most
// `maximum` of them, rebuilt as a new mesh (faces in input order, vertices
// renumbered in order of first use).
std::expected<IndexedSurfaceMesh, SurfaceComponentError> filter_surface_components(const IndexedSurfaceMesh& mesh,
                                                                                   double minimum_area,
                                                                                   std::optional<std::size_t> maximum);

struct GeodesicDistances {
    std::vector<double> distances;  // +infinity where no path exists
    std::uint32_t source = 0;
};

// Dijkstra over the mesh edges from `source`. Refuses a source beyond the
// vertices, then a mesh that is not manifold.
std::expected<GeodesicDistances, SurfaceGeometryError> edge_geodesic_distances(const IndexedSurfaceMesh& mesh,
                                                                               std::uint32_t source);

// The vertices within `radius` of `source` along the edges, ascending.
std::expected<std::vector<std::uint32_t>, SurfaceGeometryError> surface_patch(const IndexedSurfaceMesh& mesh,
                                                                              std::uint32_t source, double radius);

}  // namespace korvalin::surface
