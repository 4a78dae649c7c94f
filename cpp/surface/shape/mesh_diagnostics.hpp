#pragma once
// The defect summary of an indexed triangle mesh: boundary and non-manifold
// edges, degenerate faces and connected components of the vertex graph.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvalin::surface {

using SurfaceVertex = std::array<float, 3>;
// Three vertex indices; an index may name a vertex the mesh does not have.
using SurfaceFace = std::array<std::uint32_t, 3>;

// Four counts, each saturating at 4294967295.
struct MeshSummary {
    std::uint32_t boundary_edges = 0;      // edges used by exactly one face
    std::uint32_t non_manifold_edges = 0;  // edges used by three or more faces
    std::uint32_t degenerate_faces = 0;    // repeated or missing index, or no area
    std::uint32_t component_count = 0;     // components of the vertex graph

    bool is_manifold() const noexcept { return non_manifold_edges == 0 && degenerate_faces == 0; }
    friend bool operator==(const MeshSummary&, const MeshSummary&) = default;
};

// Accumulates the summary one face at a time, in face order.
class MeshDiagnostics {
public:
    MeshDiagnostics(std::size_t vertices, std::size_t faces);
    void add(std::span<const SurfaceVertex> vertices, const SurfaceFace& face);
    MeshSummary finish() &&;

private:
    std::size_t find(std::size_t v);
    void join(std::uint32_t a, std::uint32_t b);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_;
    std::vector<std::size_t> parent_;
    std::vector<std::uint8_t> rank_;
    std::size_t components_;
    std::size_t degenerate_ = 0;
};

}  // namespace korvalin::surface
