#pragma once
// Per-vertex curvature of a manifold mesh: mean curvature from the
// cotangent Laplacian, Gaussian curvature from the angle deficit, the
// principal curvatures, Koenderink's shape index and curvedness, each over
// the vertex's barycentric area.

#include <cstdint>
#include <expected>
#include <vector>

#include "surface/shape/components.hpp"
#include "surface/shape/triangulation.hpp"

namespace korvalin::surface {

enum class CurvatureQuality : std::uint8_t { Interior = 0, Boundary = 1, Degenerate = 2 };

struct VertexCurvature {
    double mean = 0.0;
    double gaussian = 0.0;
    double maximum = 0.0;
    double minimum = 0.0;
    double shape_index = 0.0;
    double curvedness = 0.0;
    CurvatureQuality quality = CurvatureQuality::Degenerate;

    friend bool operator==(const VertexCurvature&, const VertexCurvature&) = default;
};

// "interior", "boundary" or "degenerate".
const char* curvature_quality_word(CurvatureQuality quality);

// One record per vertex; NonManifold for a mesh with a non-manifold edge or
// a degenerate face.
std::expected<std::vector<VertexCurvature>, SurfaceGeometryError> surface_curvatures(const IndexedSurfaceMesh& mesh);

}  // namespace korvalin::surface
