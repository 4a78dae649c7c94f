/*
 * Computes a curvature record for each vertex of a triangle mesh in a sweep over the faces
 * followed by one over the vertices. The face sweep gathers a third of each face's area, the
 * corner angles and the cotangent weights of the edges. The vertex sweep turns these sums into
 * mean and Gaussian curvature and derives the remaining values from those two.
 */
#include "surface/shape/local_shape.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

namespace korvalin::surface {

namespace {
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kHalfMax = 8.988465674311579e307;

using EdgeKey = std::pair<std::uint32_t, std::uint32_t>;
EdgeKey key(std::uint32_t a, std::uint32_t b) { return {std::min(a, b), std::max(a, b)}; }
}  // namespace

const char* curvature_quality_word(CurvatureQuality quality) {
    switch (quality) {
        case CurvatureQuality::Interior: return "interior";
        case CurvatureQuality::Boundary: return "boundary";
        case CurvatureQuality::Degenerate: return "degenerate";
    }
    return "degenerate";
}

std::expected<std::vector<VertexCurvature>, SurfaceGeometryError> surface_curvatures(const IndexedSurfaceMesh& mesh) {
    if (!mesh.is_manifold()) return std::unexpected(SurfaceGeometryError{SurfaceGeometryError::Kind::NonManifold});
    const auto vertices = mesh.vertices();
    const auto faces = mesh.faces();
    const std::size_t V = vertices.size();
    std::map<EdgeKey, std::uint32_t> face_counts;
    for (const auto& f : faces) {
        // Edges are counted for every face, including those skipped below for a tiny area, so a
        // skipped face does not turn its neighbours' edges into boundary edges.
        ++face_counts[key(f[0], f[1])];
        ++face_counts[key(f[1], f[2])];
        ++face_counts[key(f[2], f[0])];
    }
    std::vector<double> area(V, 0.0), angles(V, 0.0);
    std::map<EdgeKey, double> weights;
    for (const auto& f : faces) {
        if (f[0] >= V || f[1] >= V || f[2] >= V) continue;
        std::array<std::array<double, 3>, 3> p;
        for (int c = 0; c < 3; ++c) {
            for (int axis = 0; axis < 3; ++axis) p[c][axis] = vertices[f[c]][axis];
        }
        const std::array<double, 3> u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const std::array<double, 3> w{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
        const double face_area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        if (!std::isfinite(face_area) || face_area <= kEpsilon) continue;
        for (int k = 0; k < 3; ++k) {
            const int next = (k + 1) % 3, previous = (k + 2) % 3;
            area[f[k]] += face_area / 3.0;
            const std::array<double, 3> e1{p[next][0] - p[k][0], p[next][1] - p[k][1], p[next][2] - p[k][2]};
            const std::array<double, 3> e2{p[previous][0] - p[k][0], p[previous][1] - p[k][1],
                                           p[previous][2] - p[k][2]};
            const double dot = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
            const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
            const double l2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
            const double angle = std::acos(std::clamp(dot / (l1 * l2), -1.0, 1.0));
            angles[f[k]] += angle;
            // The angle at k weights the edge opposite it by its cotangent: 0 for 90 degrees, 1
            // for 45. An edge between two faces collects both cotangents, and the floor under the
            // sine avoids a division by zero.
            weights[key(f[next], f[previous])] += std::cos(angle) / std::max(std::sin(angle), kEpsilon);
        }
    }
    std::vector<std::uint8_t> boundary(V, 0);
    for (const auto& [edge, count] : face_counts) {
        if (count != 1) continue;
        if (edge.first < V) boundary[edge.first] = 1;
        if (edge.second < V) boundary[edge.second] = 1;
    }
    // The weighted neighbours of each vertex, in ascending neighbour order.
    std::vector<std::vector<std::pair<std::uint32_t, double>>> around(V);
    for (const auto& [edge, weight] : weights) {
        around[edge.first].emplace_back(edge.second, weight);
        around[edge.second].emplace_back(edge.first, weight);
    }
    std::vector<VertexCurvature> out(V);
    for (std::size_t j = 0; j < V; ++j) {
        const double A = area[j];
        if (!std::isfinite(A) || A <= kEpsilon) continue;  // all zero, Degenerate
        auto& list = around[j];
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        double L[3] = {0.0, 0.0, 0.0};
        for (const auto& [u, weight] : list) {
            for (int axis = 0; axis < 3; ++axis) {
                const float difference = vertices[u][axis] - vertices[j][axis];
                L[axis] += weight * static_cast<double>(difference);
            }
        }
        const double length = std::sqrt((L[0] * L[0] + L[1] * L[1]) + L[2] * L[2]);
        VertexCurvature& r = out[j];
        // The weights are sums of whole cotangents, not halves, so the length is divided by 4A
        // rather than 2A. A length has no sign, so mean is never below zero.
        r.mean = length / (4.0 * A);
        // Six equilateral corners add up to 2 pi and give zero, a flat vertex; three right angles
        // leave pi / 2 to be spread over A. A boundary vertex is measured against pi, a straight
        // border.
        r.gaussian = ((boundary[j] ? kPi : 2.0 * kPi) - angles[j]) / A;
        // On a mesh the squared mean can fall below the Gaussian value; clamping at zero then
        // makes both principal curvatures equal to the mean instead of NaN.
        const double d = std::sqrt(std::max(std::fma(r.mean, r.mean, -r.gaussian), 0.0));
        r.maximum = r.mean + d;
        r.minimum = r.mean - d;
        const double sum = r.maximum + r.minimum, difference = r.maximum - r.minimum;
        double x;
        // Principal curvatures 2 and 0 give x = 1 and an index of 0.5; 1 and -1 give 0. Nearly
        // equal ones would divide by almost nothing, so x is set to infinity, whose arctangent is
        // still finite.
        if (std::fabs(difference) > kEpsilon) {
            x = sum / difference;
        } else {
            x = sum >= 0.0 ? HUGE_VAL : -HUGE_VAL;
        }
        r.shape_index = kTwoOverPi * std::atan(x);
        const double s1 = r.maximum * r.maximum, s2 = r.minimum * r.minimum;
        r.curvedness = std::sqrt(s1 <= kHalfMax && s2 <= kHalfMax ? (s1 + s2) * 0.5 : s1 * 0.5 + s2 * 0.5);
        r.quality = boundary[j] ? CurvatureQuality::Boundary : CurvatureQuality::Interior;
    }
    return out;
}

}  // namespace korvalin::surface
