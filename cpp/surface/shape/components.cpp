/*
 * Splits a triangle mesh into connected components, filters them by area and count, and measures
 * distances along mesh edges. filter_surface_components builds on surface_components and rebuilds
 * the survivors as a new mesh with compact vertex numbers. surface_patch builds on
 * edge_geodesic_distances and keeps the vertices whose distance is within a radius. Failures come
 * back as small error values that map their kind to a message and a diagnostic code. The input
 * mesh is read, never changed.
 */
#include "surface/shape/components.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <deque>
#include <limits>
#include <queue>

namespace korvalin::surface {

std::string SurfaceComponentError::message() const {
    return kind == Kind::InvalidLimits
               ? "surface component limits must be finite and non-negative, with a positive count"
               : "filtered surface exceeds the 32-bit mesh index range";
}

core::Diagnostic SurfaceComponentError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(kind == Kind::InvalidLimits ? 5101 : 1903)).with_message(message());
}

std::string SurfaceGeometryError::message() const {
    switch (kind) {
        case Kind::VertexOutOfBounds: return "surface vertex is out of bounds";
        case Kind::NonManifold: return "surface mesh is non-manifold or degenerate";
        case Kind::InvalidRadius: return "surface radius is invalid";
    }
    // Reached only when kind holds a value outside the enumerators, since the switch returns for
    // each of them.
    return "surface vertex is out of bounds";
}

core::Diagnostic SurfaceGeometryError::to_diagnostic() const {
    const std::uint16_t code = kind == Kind::VertexOutOfBounds ? 5102 : kind == Kind::NonManifold ? 5104 : 5101;
    return core::Diagnostic(core::Code::error(code)).with_message(message());
}

namespace {

// Half the length of the f32 cross product widened to f64; 0 for a face
// naming a missing vertex.
double component_face_area(const IndexedSurfaceMesh& mesh, const SurfaceFace& f) {
    const auto v = mesh.vertices();
    if (f[0] >= v.size() || f[1] >= v.size() || f[2] >= v.size()) return 0.0;
    const auto &a = v[f[0]], &b = v[f[1]], &c = v[f[2]];
    // Differences and products are taken in f32 and only the results are widened, so moving this
    // to f64 would shift areas slightly and could change which components pass a threshold.
    // Corners (0,0,0), (3,0,0), (0,4,0) give a cross product of (0, 0, 12) and an area of 6.
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float wx = c[0] - a[0], wy = c[1] - a[1], wz = c[2] - a[2];
    const double x = uy * wz - uz * wy, y = uz * wx - ux * wz, z = ux * wy - uy * wx;
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

}  // namespace

std::vector<SurfaceComponent> surface_components(const IndexedSurfaceMesh& mesh) {
    const auto faces = mesh.faces();
    const std::size_t V = mesh.vertices().size();
    // Face lists per vertex in compressed form.
    std::vector<std::size_t> start(V + 1, 0);
    for (const auto& f : faces) {
        for (std::uint32_t v : f) {
            // Counts go one slot to the right so that the running sum below turns them into start
            // offsets. With 4 vertices and faces {0,1,2} and {1,2,3}, start becomes 0, 1, 3, 5, 6,
            // and the faces of vertex 1 sit at positions 1 and 2 of incident.
            if (v < V) ++start[v + 1];
        }
    }
    for (std::size_t v = 0; v < V; ++v) start[v + 1] += start[v];
    std::vector<std::size_t> incident(start[V]);
    {
        // A separate write cursor per vertex, because start itself must stay intact for the search
        // below.
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t fi = 0; fi < faces.size(); ++fi) {
            for (std::uint32_t v : faces[fi]) {
                if (v < V) incident[fill[v]++] = fi;
            }
        }
    }
    std::vector<std::uint8_t> visited(faces.size(), 0);
    std::vector<SurfaceComponent> out;
    std::deque<std::size_t> queue;
    // Seeds are tried in ascending order, so any smaller face already belongs to an earlier
    // component. This is why the first entry of a component is its smallest face index, which the
    // tie-break in filter_surface_components relies on.
    for (std::size_t seed = 0; seed < faces.size(); ++seed) {
        if (visited[seed]) continue;
        visited[seed] = 1;
        SurfaceComponent component;
        queue.push_back(seed);
        while (!queue.empty()) {
            const std::size_t fi = queue.front();
            queue.pop_front();
            // A face index beyond 32 bits cannot be listed, but it still adds its area and carries
            // the search on to its neighbours.
            if (fi <= std::numeric_limits<std::uint32_t>::max())
                component.faces.push_back(static_cast<std::uint32_t>(fi));
            component.area += component_face_area(mesh, faces[fi]);
            for (std::uint32_t v : faces[fi]) {
                if (v >= V) continue;
                for (std::size_t k = start[v]; k < start[v + 1]; ++k) {
                    if (!visited[incident[k]]) {
                        // Marked when queued, not when taken out. Otherwise a face reached through
                        // two shared vertices would be queued twice and its area counted twice.
                        visited[incident[k]] = 1;
                        queue.push_back(incident[k]);
                    }
                }
            }
        }
        out.push_back(std::move(component));
    }
    return out;
}

std::expected<IndexedSurfaceMesh, SurfaceComponentError> filter_surface_components(const IndexedSurfaceMesh& mesh,
                                                                                   double minimum_area,
                                                                                   std::optional<std::size_t> maximum) {
    // An absent maximum means no cap, while a maximum of 0 is refused. The finite test also turns
    // away NaN, which would slip through the comparison with 0.
    if (!std::isfinite(minimum_area) || minimum_area < 0.0 || (maximum && *maximum == 0)) {
        return std::unexpected(SurfaceComponentError{SurfaceComponentError::Kind::InvalidLimits});
    }
    auto all = surface_components(mesh);
    std::vector<SurfaceComponent> kept;
    for (auto& c : all) {
        // The limit is inclusive, so a component of area 0 survives a minimum of 0. An area that
        // came out as NaN fails the comparison and is dropped.
        if (c.area >= minimum_area) kept.push_back(std::move(c));
    }
    auto first_face = [](const SurfaceComponent& c) {
        return c.faces.empty() ? std::numeric_limits<std::uint32_t>::max() : c.faces.front();
    };
    // Equal areas are ordered by smallest face index, so the cut to the maximum below always picks
    // the same components for the same mesh.
    std::stable_sort(kept.begin(), kept.end(), [&](const SurfaceComponent& a, const SurfaceComponent& b) {
        const auto order = std::strong_order(a.area, b.area);
        if (order != std::strong_ordering::equal) return order == std::strong_ordering::greater;
        return first_face(a) < first_face(b);
    });
    if (maximum && kept.size() > *maximum) kept.resize(*maximum);
    std::vector<std::uint32_t> chosen;
    for (const auto& c : kept) chosen.insert(chosen.end(), c.faces.begin(), c.faces.end());
    // The indices arrive grouped by component and in discovery order; sorting restores the input
    // order of the faces, and with it the numbering of the vertices.
    std::sort(chosen.begin(), chosen.end());
    const auto faces = mesh.faces();
    const auto vertices = mesh.vertices();
    // The map is 64 bits wide so that the marker can never equal a real new index, which is at
    // most 2^32 - 1.
    constexpr std::uint64_t kUnseen = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> renumbered(vertices.size(), kUnseen);
    std::vector<SurfaceVertex> new_vertices;
    std::vector<SurfaceFace> new_faces;
    for (std::uint32_t fi : chosen) {
        if (fi >= faces.size()) continue;
        SurfaceFace face{};
        bool complete = true;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = faces[fi][c];
            // A face naming a missing vertex may have been counted in a component, but it is not
            // carried into the new mesh.
            if (v >= vertices.size()) {
                complete = false;
                break;
            }
            if (renumbered[v] == kUnseen) {
                if (new_vertices.size() > std::numeric_limits<std::uint32_t>::max()) {
                    return std::unexpected(SurfaceComponentError{SurfaceComponentError::Kind::IndexRange});
                }
                // New numbers follow first use. If the first chosen face is {7,2,9}, then 7, 2 and
                // 9 become 0, 1 and 2, and a following {2,9,4} becomes {1,2,3}.
                renumbered[v] = new_vertices.size();
                new_vertices.push_back(vertices[v]);
            }
            face[c] = static_cast<std::uint32_t>(renumbered[v]);
        }
        if (complete) new_faces.push_back(face);
    }
    return IndexedSurfaceMesh(std::move(new_vertices), std::move(new_faces));
}

namespace {

struct QueueEntry {
    double distance;
    std::uint32_t vertex;
};
// The queue hands out the smallest distance first (total order), then the
// smaller vertex.
struct LaterFirst {
    // std::priority_queue puts its greatest element on top, so the comparison is reversed: it
    // answers whether a should come out after b.
    bool operator()(const QueueEntry& a, const QueueEntry& b) const {
        const auto order = std::strong_order(a.distance, b.distance);
        if (order != std::strong_ordering::equal) return order == std::strong_ordering::greater;
        return a.vertex > b.vertex;
    }
};

}  // namespace

std::expected<GeodesicDistances, SurfaceGeometryError> edge_geodesic_distances(const IndexedSurfaceMesh& mesh,
                                                                               std::uint32_t source) {
    const auto vertices = mesh.vertices();
    const std::size_t V = vertices.size();
    if (source >= V) return std::unexpected(SurfaceGeometryError{SurfaceGeometryError::Kind::VertexOutOfBounds});
    if (!mesh.is_manifold()) return std::unexpected(SurfaceGeometryError{SurfaceGeometryError::Kind::NonManifold});
    struct Edge {
        std::uint32_t neighbour;
        double length;
    };
    // Adjacency list per vertex, with each edge stored in both directions so that paths can run
    // either way.
    std::vector<std::vector<Edge>> graph(V);
    for (const auto& f : mesh.faces()) {
        const std::uint32_t ends[3][2] = {{f[0], f[1]}, {f[1], f[2]}, {f[2], f[0]}};
        for (const auto& e : ends) {
            if (e[0] >= V || e[1] >= V) continue;
            const auto &p = vertices[e[0]], &q = vertices[e[1]];
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            const double length = std::sqrt((dx * dx + dy * dy) + dz * dz);
            graph[e[0]].push_back({e[1], length});
            graph[e[1]].push_back({e[0], length});
        }
    }
    for (auto& list : graph) {
        // An edge shared by two faces was added once by each. Sorting by neighbour, then length,
        // puts the copies side by side with the shortest first, and unique keeps that first one.
        std::sort(list.begin(), list.end(), [](const Edge& a, const Edge& b) {
            if (a.neighbour != b.neighbour) return a.neighbour < b.neighbour;
            return std::strong_order(a.length, b.length) == std::strong_ordering::less;
        });
        list.erase(std::unique(list.begin(), list.end(),
                               [](const Edge& a, const Edge& b) { return a.neighbour == b.neighbour; }),
                   list.end());
    }
    // Infinity marks a vertex not reached yet, and it remains for those in other components.
    GeodesicDistances out{std::vector<double>(V, std::numeric_limits<double>::infinity()), source};
    auto& d = out.distances;
    d[source] = 0.0;
    std::priority_queue<QueueEntry, std::vector<QueueEntry>, LaterFirst> queue;
    queue.push({0.0, source});
    while (!queue.empty()) {
        const QueueEntry top = queue.top();
        queue.pop();
        // Entries are not updated in place when a shorter path turns up; a new one is pushed
        // instead. A vertex queued at 5 and later at 3 is handled at 3, and the old entry is
        // skipped here because 5 > 3.
        if (top.distance > d[top.vertex]) continue;
        for (const Edge& e : graph[top.vertex]) {
            const double candidate = top.distance + e.length;
            // The strict comparison avoids queueing a vertex again for a path of equal length.
            if (d[e.neighbour] > candidate) {
                d[e.neighbour] = candidate;
                queue.push({candidate, e.neighbour});
            }
        }
    }
    return out;
}

std::expected<std::vector<std::uint32_t>, SurfaceGeometryError> surface_patch(const IndexedSurfaceMesh& mesh,
                                                                              std::uint32_t source, double radius) {
    // The radius is checked before the source and the mesh, so a bad radius is the error reported
    // when several things are wrong.
    if (!std::isfinite(radius) || radius < 0.0) {
        return std::unexpected(SurfaceGeometryError{SurfaceGeometryError::Kind::InvalidRadius});
    }
    auto distances = edge_geodesic_distances(mesh, source);
    if (!distances) return std::unexpected(distances.error());
    std::vector<std::uint32_t> out;
    for (std::size_t v = 0; v < distances->distances.size(); ++v) {
        // The radius is finite, so unreachable vertices at infinity never pass. A radius of 0
        // still returns the source itself.
        if (distances->distances[v] <= radius) out.push_back(static_cast<std::uint32_t>(v));
    }
    return out;
}

}  // namespace korvalin::surface
