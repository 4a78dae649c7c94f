#pragma once
// The indexed triangle mesh of the surface operations: f32 vertices, faces of
// three u32 indices, one unit normal per vertex and a summary of its
// defects. It reports rather than repairs: no constructor drops, merges or
// reorders a face.

#include <expected>
#include <span>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "surface/shape/mesh_diagnostics.hpp"
#include "surface/shape/ses.hpp"
#include "surface/solver_output/output_error.hpp"

namespace korvalin::surface {

class IndexedSurfaceMesh {
public:
    IndexedSurfaceMesh() = default;
    // Computes the summary and area-weighted vertex normals ((0, 0, 0) where
    // none can be formed). Never fails.
    IndexedSurfaceMesh(std::vector<SurfaceVertex> vertices, std::vector<SurfaceFace> faces);

    // Welds corners with equal f32 bit patterns (0.0 and -0.0 differ), vertices
    // numbered in order of first appearance, one face per triangle.
    static IndexedSurfaceMesh from_triangles(std::span<const SurfaceTriangle> triangles);

    // Keeps the caller's normals, which must be unit (squared length within
    // 0.002 of 1) and beside finite positions. Every face index must already be
    // below the vertex count.
    static std::expected<IndexedSurfaceMesh, SurfaceOutputError> from_analytic_normals(
        std::vector<SurfaceVertex> vertices, std::vector<SurfaceFace> faces, std::vector<SurfaceVertex> normals,
        const core::CancellationToken& token);

    std::span<const SurfaceVertex> vertices() const noexcept { return vertices_; }
    std::span<const SurfaceFace> faces() const noexcept { return faces_; }
    std::span<const SurfaceVertex> normals() const noexcept { return normals_; }
    const MeshSummary& summary() const noexcept { return summary_; }
    bool is_manifold() const noexcept { return summary_.is_manifold(); }

    // Total area of the faces whose three vertices exist, in f64.
    double area() const;

private:
    std::vector<SurfaceVertex> vertices_;
    std::vector<SurfaceFace> faces_;
    std::vector<SurfaceVertex> normals_;
    MeshSummary summary_{};
};

}  // namespace korvalin::surface
