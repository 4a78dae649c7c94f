/*
 * Tallies mesh defects as faces are fed in and settles the edge counts at the end. Adding a face
 * tests it for degeneracy, stores its three edges and merges its vertices in a union-find forest.
 * Finishing sorts the stored edges in place so that equal ones lie side by side, and it is
 * callable just on an rvalue because it is meant to come last.
 */
#include "surface/shape/mesh_diagnostics.hpp"

#include <algorithm>
#include <cmath>

namespace korvalin::surface {

namespace {
std::uint32_t saturate(std::size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n); }
}  // namespace

// Each vertex starts as its own component and a successful join removes one, so a vertex that no
// face uses still counts.
MeshDiagnostics::MeshDiagnostics(std::size_t vertices, std::size_t faces)
    : parent_(vertices), rank_(vertices, 0), components_(vertices) {
    edges_.reserve(3 * faces);
    for (std::size_t i = 0; i < vertices; ++i) parent_[i] = i;
}

std::size_t MeshDiagnostics::find(std::size_t v) {
    while (parent_[v] != v) {
        parent_[v] = parent_[parent_[v]];
        v = parent_[v];
    }
    return v;
}

void MeshDiagnostics::join(std::uint32_t a, std::uint32_t b) {
    const std::size_t V = parent_.size();
    if (a >= V || b >= V) return;
    std::size_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    if (rank_[ra] < rank_[rb] || (rank_[ra] == rank_[rb] && rb < ra)) std::swap(ra, rb);
    // ra becomes the parent: the higher rank, or the smaller index on a tie.
    if (rank_[ra] == rank_[rb]) ++rank_[ra];
    parent_[rb] = ra;
    --components_;
}

void MeshDiagnostics::add(std::span<const SurfaceVertex> vertices, const SurfaceFace& face) {
    const auto [a, b, c] = face;
    const std::size_t V = parent_.size();
    bool degenerate = a == b || b == c || a == c || a >= V || b >= V || c >= V;
    if (!degenerate) {
        const auto& va = vertices[a];
        const auto& vb = vertices[b];
        const auto& vc = vertices[c];
        const double ux = double(vb[0]) - double(va[0]), uy = double(vb[1]) - double(va[1]),
                     uz = double(vb[2]) - double(va[2]);
        const double wx = double(vc[0]) - double(va[0]), wy = double(vc[1]) - double(va[1]),
                     wz = double(vc[2]) - double(va[2]);
        const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        degenerate = !std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz) || (nx == 0 && ny == 0 && nz == 0);
    }
    // A degenerate face still stores its edges and joins its valid vertices, so it affects the
    // other counts too.
    if (degenerate) ++degenerate_;
    const std::uint32_t ends[3][2] = {{a, b}, {b, c}, {c, a}};
    for (const auto& e : ends) {
        edges_.emplace_back(std::min(e[0], e[1]), std::max(e[0], e[1]));
        join(e[0], e[1]);
    }
}

MeshSummary MeshDiagnostics::finish() && {
    std::sort(edges_.begin(), edges_.end());
    std::size_t boundary = 0, non_manifold = 0;
    // Faces (0,1,2) and (2,1,3) store six entries but five distinct edges: (1,2) occurs twice and
    // is counted nowhere, the other four are boundary edges.
    for (std::size_t i = 0; i < edges_.size();) {
        std::size_t j = i + 1;
        while (j < edges_.size() && edges_[j] == edges_[i]) ++j;
        if (j - i == 1) ++boundary;
        if (j - i >= 3) ++non_manifold;
        i = j;
    }
    return {saturate(boundary), saturate(non_manifold), saturate(degenerate_), saturate(components_)};
}

}  // namespace korvalin::surface
