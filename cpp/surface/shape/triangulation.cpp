/*
 * Builds indexed triangle meshes and measures their area. Loose triangles are first welded into
 * shared vertices and then go through the two-argument constructor, which derives summary and
 * normals from the faces. Caller-given normals take a separate path that validates them, can be
 * cancelled and fills the members directly. Both paths feed the faces in order to the same
 * diagnostics, and faces that point past the vertex list stay stored but add nothing to derived
 * normals or area.
 */
#include "surface/shape/triangulation.hpp"

#include <bit>
#include <cmath>
#include <map>

namespace korvalin::surface {

namespace {

// Edges are widened to f64 before subtracting, so the f32 corners add no f32 rounding here. The
// result's length is twice the triangle's area: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), area 0.5.
// Swapping two corners flips its sign.
std::array<double, 3> cross(const SurfaceVertex& a, const SurfaceVertex& b, const SurfaceVertex& c) {
    const double ux = double(b[0]) - double(a[0]), uy = double(b[1]) - double(a[1]), uz = double(b[2]) - double(a[2]);
    const double wx = double(c[0]) - double(a[0]), wy = double(c[1]) - double(a[1]), wz = double(c[2]) - double(a[2]);
    return {uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
}

// Indices are unsigned, so the upper bound suffices; this must hold before a face is used to index
// vertices.
bool addressable(const SurfaceFace& f, std::size_t V) { return f[0] < V && f[1] < V && f[2] < V; }

MeshSummary summarise(std::span<const SurfaceVertex> vertices, std::span<const SurfaceFace> faces) {
    MeshDiagnostics diagnostics(vertices.size(), faces.size());
    for (const auto& face : faces) diagnostics.add(vertices, face);
    return std::move(diagnostics).finish();
}

}  // namespace

IndexedSurfaceMesh::IndexedSurfaceMesh(std::vector<SurfaceVertex> vertices, std::vector<SurfaceFace> faces)
    : vertices_(std::move(vertices)), faces_(std::move(faces)) {
    // Reads the members, since the parameters have already been moved from.
    summary_ = summarise(vertices_, faces_);
    const std::size_t V = vertices_.size();
    std::vector<std::array<double, 3>> sums(V, {0.0, 0.0, 0.0});
    for (const auto& f : faces_) {
        if (!addressable(f, V)) continue;
        const auto n = cross(vertices_[f[0]], vertices_[f[1]], vertices_[f[2]]);
        for (std::uint32_t v : f) {
            // The cross product is added unnormalised, which is what weights each face by its
            // area; a face that repeats a vertex adds zero.
            for (int axis = 0; axis < 3; ++axis) sums[v][axis] += n[axis];
        }
    }
    normals_.resize(V, {0.0f, 0.0f, 0.0f});
    for (std::size_t v = 0; v < V; ++v) {
        const auto& s = sums[v];
        const double squared = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        // Zero for a vertex without usable faces or whose faces cancel out; skipping it avoids
        // dividing by zero.
        if (squared == 0.0) continue;
        const double length = std::sqrt(squared);
        normals_[v] = {float(s[0] / length), float(s[1] / length), float(s[2] / length)};
    }
}

IndexedSurfaceMesh IndexedSurfaceMesh::from_triangles(std::span<const SurfaceTriangle> triangles) {
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> index;
    std::vector<SurfaceVertex> vertices;
    std::vector<SurfaceFace> faces;
    faces.reserve(triangles.size());
    for (const auto& t : triangles) {
        SurfaceFace face{};
        for (int c = 0; c < 3; ++c) {
            const auto& p = t.corners[c];
            // Integer keys keep the map's ordering valid even for NaN coordinates, which float
            // comparison would not.
            const std::array<std::uint32_t, 3> key{std::bit_cast<std::uint32_t>(p[0]),
                                                   std::bit_cast<std::uint32_t>(p[1]),
                                                   std::bit_cast<std::uint32_t>(p[2])};
            // Taken before the insertion so that a new key's number is the slot push_back fills.
            // Triangles ABC and CBD become faces (0,1,2) and (2,1,3) over four vertices.
            const std::size_t next = vertices.size();
            auto [it, inserted] = index.try_emplace(key, next > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(next));
            if (inserted) vertices.push_back(p);
            face[c] = it->second;
        }
        faces.push_back(face);
    }
    return IndexedSurfaceMesh(std::move(vertices), std::move(faces));
}

std::expected<IndexedSurfaceMesh, SurfaceOutputError> IndexedSurfaceMesh::from_analytic_normals(
    std::vector<SurfaceVertex> vertices, std::vector<SurfaceFace> faces, std::vector<SurfaceVertex> normals,
    const core::CancellationToken& token) {
    if (token.is_cancelled()) return std::unexpected(SurfaceOutputError::cancelled());
    if (normals.size() != vertices.size()) {
        return std::unexpected(SurfaceOutputError::invalid("normal column has a different length"));
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i % 1024 == 0 && token.is_cancelled()) return std::unexpected(SurfaceOutputError::cancelled());
        const auto& p = vertices[i];
        const auto& n = normals[i];
        // A NaN or infinite component makes this sum non-finite, so one test covers all three.
        // Length 1.0005 gives about 1.001 and passes; 1.002 gives about 1.004 and fails.
        const double squared = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(squared) || !std::isfinite(p[2]) ||
            std::fabs(squared - 1.0) > 0.002) {
            return std::unexpected(SurfaceOutputError::invalid("positions and unit normals must be finite"));
        }
    }
    MeshDiagnostics diagnostics(vertices.size(), faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (f % 1024 == 0 && token.is_cancelled()) return std::unexpected(SurfaceOutputError::cancelled());
        diagnostics.add(vertices, faces[f]);
    }
    const MeshSummary summary = std::move(diagnostics).finish();
    if (token.is_cancelled()) return std::unexpected(SurfaceOutputError::cancelled());
    // Starts from an empty mesh because the public constructor would replace the given normals
    // with derived ones.
    IndexedSurfaceMesh mesh;
    mesh.vertices_ = std::move(vertices);
    mesh.faces_ = std::move(faces);
    mesh.normals_ = std::move(normals);
    mesh.summary_ = summary;
    return mesh;
}

double IndexedSurfaceMesh::area() const {
    double total = 0.0;
    for (const auto& f : faces_) {
        if (!addressable(f, vertices_.size())) continue;
        const auto n = cross(vertices_[f[0]], vertices_[f[1]], vertices_[f[2]]);
        total += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return total;
}

}  // namespace korvalin::surface
