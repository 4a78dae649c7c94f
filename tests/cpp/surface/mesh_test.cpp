/*
 * Checks an indexed triangle mesh, and the shape measures computed from it, on meshes small enough
 * to work out by hand. Vertex and face lists are built into a mesh, which is either asked for its
 * own summary, normals and area or passed on to the component, geodesic and curvature functions.
 * Refused input is checked through its message, code or error kind, and where two things are wrong
 * at once the tests also fix which is reported. The tests share only constants and small builders,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "surface/shape/components.hpp"
#include "surface/shape/local_shape.hpp"
#include "surface/shape/triangulation.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using V = std::vector<SurfaceVertex>;
using F = std::vector<SurfaceFace>;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The fields compared below are, in order, boundary edges, non-manifold edges, degenerate faces
// and connected components.
MeshSummary summary(V vertices, F faces) { return IndexedSurfaceMesh(std::move(vertices), std::move(faces)).summary(); }

// A closed tetrahedron with consistently ordered faces.
const V kTetrahedron{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Each of the six edges is walked once in either direction, so none is left as a boundary;
// reversing a single face would break that consistent order.
const F kTetrahedronFaces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

TEST(IndexedSurfaceMesh, Summaries) {
    EXPECT_EQ(summary({}, {}), (MeshSummary{0, 0, 0, 0}));
    // A vertex without faces counts as a component of its own, hence 2 here.
    EXPECT_EQ(summary({{0, 0, 0}, {1, 1, 1}}, {}), (MeshSummary{0, 0, 0, 2}));
    EXPECT_EQ(summary(kTetrahedron, kTetrahedronFaces), (MeshSummary{0, 0, 0, 1}));
    const V square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    // The two triangles have six sides; the diagonal (0, 2) is used twice, leaving 4 boundary
    // edges. Unused vertex 4 is the second component.
    EXPECT_EQ(summary(square, {{0, 1, 2}, {0, 2, 3}}), (MeshSummary{4, 0, 0, 2}));
    // Edge (0, 1) belongs to three faces, which makes it the one non-manifold edge.
    const auto fan = summary(square, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    EXPECT_EQ(fan.non_manifold_edges, 1u);
    EXPECT_FALSE(fan.is_manifold());
    // (0, 0, 1): degenerate, (0, 0) a boundary edge, (0, 1) interior.
    EXPECT_EQ(summary({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}}), (MeshSummary{1, 0, 1, 1}));
    // Collinear corners.
    EXPECT_EQ(summary({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}).degenerate_faces, 1u);
}

TEST(IndexedSurfaceMesh, OneTriangleNormalsAndArea) {
    const IndexedSurfaceMesh mesh({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
    EXPECT_EQ(mesh.summary(), (MeshSummary{3, 0, 0, 1}));
    // The corner order 0, 1, 2 runs counter-clockwise seen from +z, so the normals point that way;
    // swapping two corners would flip them.
    for (const auto& n : mesh.normals()) EXPECT_EQ(n, (SurfaceVertex{0, 0, 1}));
    EXPECT_EQ(mesh.area(), 3.0);
}

TEST(IndexedSurfaceMesh, FaceNamingMissingVertexIsKept) {
    // (0, 1, 3) names vertex 3 of 3: degenerate, kept, no normal or area, but
    // its side (0, 1) still joins 0 and 1.
    const IndexedSurfaceMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}});
    EXPECT_EQ(mesh.faces().size(), 1u);
    // All three sides count as boundary edges, including the two that end at the missing vertex.
    // Vertex 2 is touched by no face and forms the second component.
    EXPECT_EQ(mesh.summary(), (MeshSummary{3, 0, 1, 2}));
    for (const auto& n : mesh.normals()) EXPECT_EQ(n, (SurfaceVertex{0, 0, 0}));
    EXPECT_EQ(mesh.area(), 0.0);
}

SurfaceTriangle triangle(SurfaceVertex a, SurfaceVertex b, SurfaceVertex c) {
    SurfaceTriangle t;
    t.corners = {a, b, c};
    return t;
}

TEST(IndexedSurfaceMesh, FromTrianglesWeldsExactBits) {
    const std::vector<SurfaceTriangle> shared{triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                                              triangle({1, 0, 0}, {1, 1, 0}, {0, 1, 0})};
    const auto mesh = IndexedSurfaceMesh::from_triangles(shared);
    // Six corners go in and two positions occur twice, so 4 vertices remain and the triangles
    // share one edge.
    EXPECT_EQ(mesh.vertices().size(), 4u);
    EXPECT_EQ(mesh.faces().size(), 2u);
    EXPECT_EQ(mesh.summary().boundary_edges, 4u);
    const std::vector<SurfaceTriangle> signed_zero{triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                                                   triangle({1, 0, 0}, {1, 1, 0}, {-0.0f, 1, 0})};
    const auto split = IndexedSurfaceMesh::from_triangles(signed_zero);
    // -0.0f equals 0.0f in a comparison but has a different sign bit, so that corner is not
    // welded. The common edge is lost with it, and all six sides become boundary edges.
    EXPECT_EQ(split.vertices().size(), 5u);
    EXPECT_EQ(split.summary().boundary_edges, 6u);
}

TEST(IndexedSurfaceMesh, AnalyticNormals) {
    core::CancellationToken token;
    const V triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const F face{{0, 1, 2}};
    // The two lengths bracket the tolerance: this one has a squared length of about 1.0019 and is
    // accepted, while 1.001 squared is 1.002001 and is refused.
    const float inside = std::sqrt(1.0019f);
    const V accepted{{0, 0, 1}, {0, 0, inside}, {0, 0, 1}};
    const auto mesh = IndexedSurfaceMesh::from_analytic_normals(triangle, face, accepted, token);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->normals()[1][2], inside);  // kept, not renormalised
    const auto too_long =
        IndexedSurfaceMesh::from_analytic_normals(triangle, face, {{0, 0, 1}, {0, 0, 1.001f}, {0, 0, 1}}, token);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(),
              "invalid molecular surface output: positions and unit normals must be finite");
    EXPECT_EQ(IndexedSurfaceMesh::from_analytic_normals(triangle, face, {{0, 0, 1}}, token).error().message(),
              "invalid molecular surface output: normal column has a different length");
    // Cancellation is reported even when there is nothing to process. It comes last because the
    // calls above use the same token and expect other results.
    token.cancel();
    EXPECT_EQ(IndexedSurfaceMesh::from_analytic_normals({}, {}, {}, token).error(), SurfaceOutputError::cancelled());
}

TEST(SurfaceComponents, ComponentsAndFiltering) {
    // Faces 0 and 1 share vertex 2 only; face 2 is apart; face 3 names a
    // missing vertex beside vertex 6.
    const V vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {5, 0, 0}, {7, 0, 0}, {5, 2, 0}, {9, 9, 9}};
    const IndexedSurfaceMesh mesh(vertices, {{0, 1, 2}, {2, 3, 4}, {5, 6, 7}, {6, 9, 9}});
    const auto components = surface_components(mesh);
    ASSERT_EQ(components.size(), 2u);
    // Components come in the order of their first faces, not by area: the pair with 0.5 + 0.5
    // precedes the triangle of area 2. Face 3 joins the second through vertex 6 and adds no area.
    // Vertex 8, having no face, yields no component here, unlike in the summary.
    EXPECT_EQ(components[0].faces, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(components[0].area, 1.0);
    EXPECT_EQ(components[1].faces, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(components[1].area, 2.0);
    // Negative zero is accepted as a minimum area, and an empty count sets no limit on how many
    // components are kept.
    const auto filtered = filter_surface_components(mesh, -0.0, std::nullopt);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->faces().size(), 3u);     // the missing-vertex face is dropped
    EXPECT_EQ(filtered->vertices().size(), 8u);  // vertex 8 is used by no face
    const auto largest = filter_surface_components(mesh, 0.0, 1);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->faces().size(), 1u);
    // Kept vertices are renumbered from 0, so old vertex 5 now comes first.
    EXPECT_EQ(largest->vertices()[0], (SurfaceVertex{5, 0, 0}));
    for (double bad : {-1.0, kInfinity, std::nan("")}) {
        const auto e = filter_surface_components(mesh, bad, std::nullopt);
        ASSERT_FALSE(e);
        testing::expect_diagnostic(e.error().to_diagnostic(), 5101,
                                   "surface component limits must be finite and non-negative, with a positive count");
    }
    EXPECT_FALSE(filter_surface_components(mesh, 0.0, 0));
    // Equal areas keep the order of their first faces.
    const IndexedSurfaceMesh twins({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                                   {{3, 4, 5}, {0, 1, 2}});
    EXPECT_EQ(filter_surface_components(twins, 0.0, 1)->vertices()[0], (SurfaceVertex{5, 0, 0}));
    // Filtering a mesh without faces succeeds and gives an empty mesh rather than an error.
    const auto empty = filter_surface_components(IndexedSurfaceMesh({{0, 0, 0}}, {}), 0.0, std::nullopt);
    EXPECT_TRUE(empty->vertices().empty());
}

TEST(SurfaceGeodesics, DistancesAndPatches) {
    const IndexedSurfaceMesh square({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {0, 4, 0}, {9, 9, 9}}, {{0, 1, 2}, {0, 2, 3}});
    const auto d = edge_geodesic_distances(square, 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->distances, (std::vector<double>{3, 0, 4, 7, kInfinity}));
    // The radius is inclusive: vertex 2 lies at exactly 4.0 and belongs to the patch.
    EXPECT_EQ(*surface_patch(square, 1, 4.0), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(*surface_patch(square, 1, 0.0), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(*surface_patch(square, 4, 100.0), (std::vector<std::uint32_t>{4}));
    for (double bad : {std::nan(""), kInfinity, -1.0}) {
        // Vertex 99 is out of range as well, so this also fixes that the radius is checked first.
        testing::expect_diagnostic(surface_patch(square, 99, bad).error().to_diagnostic(), 5101,
                                   "surface radius is invalid");
    }
    const IndexedSurfaceMesh fan({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
                                 {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    // The fan is non-manifold too, yet the vertex index is reported first; only with valid vertex
    // 0 does the mesh error show.
    testing::expect_diagnostic(edge_geodesic_distances(fan, 5).error().to_diagnostic(), 5102,
                               "surface vertex is out of bounds");
    testing::expect_diagnostic(edge_geodesic_distances(fan, 0).error().to_diagnostic(), 5104,
                               "surface mesh is non-manifold or degenerate");
}

TEST(SurfaceCurvature, Octahedron) {
    const V vertices{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const F faces{{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    const auto curvatures = surface_curvatures(IndexedSurfaceMesh(vertices, faces));
    ASSERT_TRUE(curvatures);
    ASSERT_EQ(curvatures->size(), 6u);
    for (const auto& c : *curvatures) {
        EXPECT_EQ(c.quality, CurvatureQuality::Interior);
        EXPECT_NEAR(c.mean, 1.0, 1e-12);
        // Four angles of 60 degrees meet at a vertex, leaving 2 pi / 3 of the full turn. Divided
        // by a third of the four adjoining face areas, 2 / sqrt(3), this gives 1.8138.
        EXPECT_NEAR(c.gaussian, 1.8137993642342178, 1e-12);
        // The squared mean, 1, is below the Gaussian value, so no real pair of principal
        // curvatures fits both; the expected result is that both equal the mean.
        EXPECT_NEAR(c.maximum, 1.0, 1e-12);
        EXPECT_NEAR(c.minimum, 1.0, 1e-12);
        EXPECT_NEAR(c.shape_index, 1.0, 1e-12);
        EXPECT_NEAR(c.curvedness, 1.0, 1e-12);
    }
}

TEST(SurfaceCurvature, SaddleBoundaryDegenerateAndRefusal) {
    // A monkey-saddle-free saddle: a ring of six vertices alternately up and
    // down around the centre.
    V vertices{{0, 0, 0}};
    for (int k = 0; k < 6; ++k) {
        const double a = k * 3.141592653589793 / 3.0;
        vertices.push_back({float(std::cos(a)), float(std::sin(a)), k % 2 == 0 ? 0.5f : -0.5f});
    }
    vertices.push_back({7, 7, 7});  // used by no face
    F faces;
    // The modulo closes the ring: k = 5 gives the face {0, 6, 1}.
    for (std::uint32_t k = 0; k < 6; ++k) faces.push_back({0, 1 + k, 1 + (k + 1) % 6});
    const auto c = surface_curvatures(IndexedSurfaceMesh(vertices, faces));
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)[0].quality, CurvatureQuality::Interior);
    // Neighbouring spokes have a cosine of 0.25 / 1.25 = 0.2, about 78.5 degrees. Six of them
    // exceed a full turn, which makes the curvature negative.
    EXPECT_LT((*c)[0].gaussian, 0.0);
    EXPECT_LT((*c)[0].minimum, 0.0);
    EXPECT_GT((*c)[0].maximum, 0.0);
    EXPECT_LT((*c)[0].shape_index, 0.5);
    EXPECT_EQ((*c)[1].quality, CurvatureQuality::Boundary);
    // An unused vertex does not make the call fail; it keeps the default-constructed result,
    // whereas a face with a repeated corner, below, refuses the whole mesh.
    EXPECT_EQ((*c)[7], VertexCurvature{});
    EXPECT_STREQ(curvature_quality_word((*c)[7].quality), "degenerate");
    const IndexedSurfaceMesh repeated(vertices, {{0, 0, 1}});
    testing::expect_diagnostic(surface_curvatures(repeated).error().to_diagnostic(), 5104,
                               "surface mesh is non-manifold or degenerate");
    const IndexedSurfaceMesh fan(vertices, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    EXPECT_EQ(surface_curvatures(fan).error().kind, SurfaceGeometryError::Kind::NonManifold);
}

}  // namespace
}  // namespace korvalin::surface
