/*
 * Checks the grid-based surface and cavity code, from its single steps up to the full calls.
 * Inputs are validated, a grid is laid around the probe-expanded atoms, cells inside an atom are
 * painted occupied, and a flood from outside marks the exterior; cells still empty are enclosed.
 * Cavities gather those cells into pockets, while the solvent-excluded surface uses a distance
 * transform and cuts tetrahedra at a level. The labels array passes between the steps, so painting
 * must come before the flood, and the flood before collecting, or outside cells would count as
 * cavities.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "surface/shape/cavity.hpp"
#include "surface/shape/flood.hpp"
#include "surface/shape/ses.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::Position;

SurfaceGridOptions options(float resolution, std::uint64_t max_cells = 8000000,
                           std::uint64_t max_workspace = 500000000) {
    return {max_cells, max_workspace, resolution};
}

const std::vector<Position> kOrigin{{0, 0, 0}};
const std::vector<float> kUnit{1.0f};

TEST(OccupancyGrid, InputChecksInOrder) {
    const std::vector<Position> three(3, Position{0, 0, 0});
    const std::vector<float> two{1, 1};
    // An invalid grid wins over the count mismatch and a bad probe.
    for (const auto& bad : {options(0.0f), options(-0.5f), options(kNaN), options(kInf), options(0.5f, 0)}) {
        const auto e = check_grid_inputs(three, two, -1.0f, bad);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), SasaError::invalid_grid());
        testing::expect_diagnostic(e.error().to_diagnostic(), 5101,
                                   "grid resolution must be positive and finite and max_cells must be non-zero");
    }
    EXPECT_EQ(check_grid_inputs(three, two, -1.0f, options(0.5f)).error(), SasaError::radius_count(3, 2));
    EXPECT_EQ(check_grid_inputs(kOrigin, kUnit, -1.0f, options(0.5f)).error(), SasaError::invalid_probe());
    const std::vector<float> tiny_negative{-1e-45f};
    EXPECT_EQ(check_grid_inputs(kOrigin, tiny_negative, 0.0f, options(0.5f)).error(), SasaError::invalid_radius());
    const std::vector<float> negative_zero{-0.0f};
    // -0.0 is not less than zero, so it passes. The returned true means there are atoms to work
    // on; the empty input below returns false, which is not an error.
    EXPECT_EQ(check_grid_inputs(kOrigin, negative_zero, -0.0f, options(0.5f)), true);
    EXPECT_EQ(check_grid_inputs({}, {}, 0.0f, options(0.5f)), false);
    // Three atoms need 72 bytes, 24 per atom, so a budget of 71 falls one short.
    EXPECT_EQ(check_grid_inputs(three, std::vector<float>(3, 1.0f), 0.0f, options(0.5f, 8000000, 71)).error(),
              SasaError::workspace_over_budget(72, 71));
}

TEST(OccupancyGrid, OneAtomGridAndPainting) {
    const auto expanded = *expanded_radii(kUnit, 0.0f);
    const auto grid = Grid::create(kOrigin, expanded, 8000000, 0.5f);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->nx, 7u);
    EXPECT_EQ(grid->ny, 7u);
    EXPECT_EQ(grid->nz, 7u);
    // The atom reaches from -1 to 1 and the grid starts one 0.5 cell before that, at -1.5, which
    // leaves a layer of empty cells outside the atom.
    EXPECT_EQ(grid->origin, (std::array<double, 3>{-1.5, -1.5, -1.5}));
    const auto labels = *paint(*grid, kOrigin, expanded);
    std::size_t occupied = 0;
    for (std::size_t k = 0; k < 7; ++k) {
        for (std::size_t j = 0; j < 7; ++j) {
            for (std::size_t i = 0; i < 7; ++i) {
                if (labels[i + 7 * (j + 7 * k)] != kCellOccupied) continue;
                ++occupied;
                for (std::size_t index : {i, j, k}) EXPECT_TRUE(index >= 1 && index <= 4);
            }
        }
    }
    // Centres on an axis lie at -0.75, -0.25, 0.25 and 0.75 for indices 1 to 4, and a cell is
    // painted when its centre is within 1 of the atom. Eight cells have three 0.25 offsets
    // (squared distance 0.1875) and 24 have one 0.75 (0.6875); two offsets of 0.75 give 1.1875,
    // which is outside. 8 + 24 = 32.
    EXPECT_EQ(occupied, 32u);
    // A NaN atom is ignored by the extent and by painting.
    const std::vector<Position> with_nan{{0, 0, 0}, {kNaN, 0, 0}};
    const std::vector<double> two{1.0, 1.0};
    const auto same = Grid::create(with_nan, two, 8000000, 0.5f);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->origin, grid->origin);
    EXPECT_EQ(same->cells(), 343u);
    EXPECT_EQ(*paint(*same, with_nan, two), labels);
}

TEST(OccupancyGrid, Limits) {
    const std::vector<double> expanded{1.0};
    EXPECT_EQ(Grid::create(kOrigin, expanded, 342, 0.5f).error(), SasaError::grid_too_large(343, 342));
    // A limit of 6 is exceeded by the first axis alone, so the error reports 7 and not the full
    // 343.
    EXPECT_EQ(Grid::create(kOrigin, expanded, 6, 0.5f).error(), SasaError::grid_too_large(7, 6));
    EXPECT_TRUE(Grid::create(kOrigin, expanded, 343, 0.5f));
    // Unlike a NaN coordinate, an infinite one counts towards the extent, which then has no usable
    // cell count; this gives its own error, not the max_cells one.
    const std::vector<Position> infinite{{0, 0, 0}, {kInf, 0, 0}};
    const auto e = Grid::create(infinite, std::vector<double>{1.0, 1.0}, 8000000, 0.5f);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "the requested grid dimensions exceed the host index domain");
}

// A 7^3 grid whose cells 1..5 on every axis form a closed 5^3 box shell.
struct Shell {
    Grid grid{{0, 0, 0}, 1.0, 7, 7, 7};
    std::vector<std::uint8_t> labels = std::vector<std::uint8_t>(343, kCellEmpty);
    static std::size_t at(std::size_t i, std::size_t j, std::size_t k) { return i + 7 * (j + 7 * k); }
    Shell() {
        for (std::size_t k = 1; k <= 5; ++k) {
            for (std::size_t j = 1; j <= 5; ++j) {
                for (std::size_t i = 1; i <= 5; ++i) {
                    if (i == 1 || i == 5 || j == 1 || j == 5 || k == 1 || k == 5) labels[at(i, j, k)] = kCellOccupied;
                }
            }
        }
    }
    // Floods the labels in place and returns how many cells stay empty, that is, how many the
    // outside could not reach. A second call on the same object would start from the changed
    // labels.
    std::size_t flood() {
        auto workspace = *FloodWorkspace::create(343);
        flood_exterior(grid, labels, workspace);
        return static_cast<std::size_t>(std::count(labels.begin(), labels.end(), kCellEmpty));
    }
};

TEST(OccupancyGrid, ExteriorFloodRespectsFaceConnectivity) {
    Shell closed;
    EXPECT_EQ(closed.flood(), 27u);
    EXPECT_EQ(closed.labels[Shell::at(0, 0, 0)], kCellExterior);
    Shell face;
    // This hole is in the middle of a wall and shares faces with outside and inside, so the flood
    // passes through and takes the 27 enclosed cells.
    face.labels[Shell::at(3, 3, 1)] = kCellEmpty;
    EXPECT_EQ(face.flood(), 0u);
    Shell edge;
    // The opened cell touches outside by its faces but meets the nearest inside cell, (2, 2, 3),
    // along an edge. It turns exterior itself and the flood goes no further; the corner case below
    // works alike with (2, 2, 2).
    edge.labels[Shell::at(1, 1, 3)] = kCellEmpty;
    EXPECT_EQ(edge.flood(), 27u);
    EXPECT_EQ(edge.labels[Shell::at(1, 1, 3)], kCellExterior);
    Shell corner;
    corner.labels[Shell::at(1, 1, 1)] = kCellEmpty;
    EXPECT_EQ(corner.flood(), 27u);
    EXPECT_EQ(FloodWorkspace::create(std::uint64_t{1} << 32).error(), SasaError::grid_index_domain());
}

TEST(SolventExcludedSurface, WorkspaceEstimate) {
    auto limited = [](std::uint64_t bytes) {
        return solvent_excluded_surface_with_options(kOrigin, kUnit, options(0.5f, 8000000, bytes), 0.0f);
    };
    EXPECT_EQ(limited(1730).error(), SasaError::workspace_over_budget(1731, 1730));
    EXPECT_TRUE(ensure_ses_grid(1, 343, 7, 1731));
    // At exactly 1731 bytes the estimate passes, but the run may still need more later. So success
    // is not required, just that a refusal asks for some other amount.
    const auto passed = limited(1731);
    if (!passed) {
        EXPECT_NE(passed.error().first, 1731u);
    }
    EXPECT_TRUE(limited(500000000));
    const auto empty = solvent_excluded_surface_with_options({}, {}, options(0.5f, 1, 0), 1.4f);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->triangles.empty());
    EXPECT_EQ(empty->area, 0.0);
}

TEST(SolventExcludedSurface, LineTransform) {
    auto scratch = *DistanceScratch::create(5);
    // The transform replaces an entry by the smallest sum of a seed's value and the squared
    // distance to it in cells: from the 0 at index 2, index 0 gets 2^2 = 4.
    std::vector<float> line{kInf, kInf, 0.0f, kInf, kInf};
    scratch.transform_line(line.data(), 0, 1, 5);
    EXPECT_EQ(line, (std::vector<float>{4, 1, 0, 1, 4}));
    // With stride 2 the line is entries 0, 2 and 4; the -1 entries between them must stay
    // untouched, since on a real grid they belong to other lines.
    std::vector<float> strided{kInf, -1, kInf, -1, 0, -1};
    scratch.transform_line(strided.data(), 0, 2, 3);
    EXPECT_EQ(strided, (std::vector<float>{4, -1, 1, -1, 0, -1}));
    std::vector<float> none(5, kInf);
    scratch.transform_line(none.data(), 0, 1, 5);
    EXPECT_EQ(none, std::vector<float>(5, kInf));
}

TEST(SolventExcludedSurface, LevelCornersAndDroppedTriangles) {
    const double level = 1.4;
    const std::vector<std::array<double, 3>> corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Three corners sit exactly on the level, so interpolating from the corner above lands on them
    // and the coordinates can be compared exactly.
    const std::vector<double> values{level, level, level, level + 1};
    GridSurface out;
    emit_single_side(out, corners, values, 3, {0, 1, 2}, level);
    ASSERT_EQ(out.triangles.size(), 1u);
    const auto& t = out.triangles[0];
    // The lone corner above the level lies inside: the normal faces away.
    EXPECT_EQ(t.corners[0], (std::array<float, 3>{0, 0, 0}));
    // The corners went in as 0, 1, 2 and come out as 0, 2, 1: the winding is reversed to agree
    // with a normal that points away from the lone corner at z = 1.
    EXPECT_EQ(t.corners[1], (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(t.corners[2], (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(t.normal, (std::array<float, 3>{0, 0, -1}));
    EXPECT_EQ(t.area, 0.5);
    push_triangle(out, {0, 0, 0}, {1, 0, 0}, {2, 0, 0});  // collinear: dropped
    EXPECT_EQ(out.triangles.size(), 1u);
    EXPECT_EQ(out.area, 0.5);
}

TEST(SolventExcludedSurface, LoneCornerTrianglesFaceTheSideBelowTheLevel) {
    // A lone corner above the level or below it, in a tetrahedron of either
    // handedness: the normal points from the corners above towards those
    // below. (Two-against-two cuts are checked on whole grids below.)
    const double level = 1.0;
    for (const bool mirrored : {false, true}) {
        std::vector<std::array<double, 3>> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        if (mirrored) std::swap(p[1], p[2]);
        for (const bool lone_above : {true, false}) {
            for (int lone = 0; lone < 4; ++lone) {
                std::vector<double> v(4, lone_above ? 0.5 : 2.0);
                v[lone] = lone_above ? 2.0 : 0.5;
                std::array<int, 3> others{};
                // The other three are listed in ascending index order, which fixes no orientation,
                // so emit_single_side has to work it out from the geometry.
                for (int c = 0, k = 0; c < 4; ++c) {
                    if (c != lone) others[k++] = c;
                }
                GridSurface out;
                emit_single_side(out, p, v, lone, others, level);
                ASSERT_EQ(out.triangles.size(), 1u);
                const auto& n = out.triangles[0].normal;
                double away = 0.0;  // n . (others - lone), positive when facing away from the lone corner
                for (const int o : others) {
                    for (int k = 0; k < 3; ++k) away += n[k] * (p[o][k] - p[lone][k]);
                }
                EXPECT_EQ(away > 0.0, lone_above) << lone << (mirrored ? " mirrored" : "");
            }
        }
    }
}

TEST(SolventExcludedSurface, SphereArea) {
    const std::vector<float> radius{1.5f};
    // A lone atom has no crevice for the probe to bridge, so the surface is the atom's own sphere
    // of radius 1.5 and not the expanded one of 2.9.
    const auto surface = solvent_excluded_surface_with_options(kOrigin, radius, options(0.1f), 1.4f);
    ASSERT_TRUE(surface);
    const double expected = 12.566370614359172 * 1.5 * 1.5;
    EXPECT_NEAR(surface->area, expected, 0.03 * expected);
    double sum = 0.0;
    std::size_t inward = 0;
    for (const auto& t : surface->triangles) {
        sum += t.area;
        // Normal and winding face away from the atom at the origin.
        double outward = 0.0, wound = 0.0;
        const auto& [a, b, c] = t.corners;
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double cross[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        for (int k = 0; k < 3; ++k) {
            // With the atom at the origin, the triangle's centre is itself the outward direction,
            // so a positive dot product means facing away.
            const double centre = (double(a[k]) + b[k] + c[k]) / 3.0;
            outward += t.normal[k] * centre;
            wound += cross[k] * centre;
        }
        inward += outward <= 0.0 || wound <= 0.0;
    }
    EXPECT_EQ(inward, 0u);
    EXPECT_EQ(sum, surface->area);
    // Radii 0 and probe 0: every cell is exterior, nothing is emitted.
    const std::vector<float> zero{0.0f};
    const auto nothing = solvent_excluded_surface_with_options(kOrigin, zero, options(0.5f), 0.0f);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->triangles.empty());
}

TEST(Cavities, WorkspaceEstimateAndNoCavity) {
    auto limited = [](std::uint64_t bytes) {
        return cavities_with_options(kOrigin, kUnit, options(0.5f, 8000000, bytes), 0.0f);
    };
    EXPECT_EQ(limited(12738).error(), SasaError::workspace_over_budget(12739, 12738));
    ASSERT_TRUE(limited(12739));
    EXPECT_TRUE(limited(12739)->empty());
}

TEST(Cavities, HollowShellOfSpheres) {
    // Atoms of radius 0.5 on the integer points of a 5^3 box's surface; at
    // resolution 1 the cell centres fall on the integers, so each atom paints
    // its own cell and the 3^3 inside stays enclosed.
    std::vector<Position> atoms;
    for (int z = 0; z <= 4; ++z) {
        for (int y = 0; y <= 4; ++y) {
            for (int x = 0; x <= 4; ++x) {
                if (x == 0 || x == 4 || y == 0 || y == 4 || z == 0 || z == 4) {
                    atoms.push_back({float(x), float(y), float(z)});
                }
            }
        }
    }
    const std::vector<float> radii(atoms.size(), 0.5f);
    const auto found = cavities_with_options(atoms, radii, options(1.0f), 0.0f);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    // The third field is the centre of the pocket's first cell in scan order, (1, 1, 1), not the
    // middle of the pocket at (2, 2, 2).
    EXPECT_EQ((*found)[0], (Cavity{27.0, 27, {1, 1, 1}}));
    // A probe that fills the pocket leaves nothing.
    EXPECT_TRUE(cavities_with_options(atoms, radii, options(1.0f), 2.0f)->empty());
}

TEST(Cavities, FaceContactOnlyAndStableOrder) {
    Grid grid{{0, 0, 0}, 0.5, 8, 8, 5};
    std::vector<std::uint8_t> labels(grid.cells(), kCellOccupied);
    auto at = [&](std::size_t i, std::size_t j, std::size_t k) { return i + 8 * (j + 8 * k); };
    labels[at(1, 1, 1)] = kCellEmpty;  // edge contact with (2, 2, 1)
    labels[at(2, 2, 1)] = kCellEmpty;
    labels[at(5, 5, 2)] = kCellEmpty;  // corner contact with (6, 6, 3)
    labels[at(6, 6, 3)] = kCellEmpty;
    labels[at(1, 5, 3)] = kCellEmpty;  // a two-cell pocket, found after the others' first cells
    labels[at(2, 5, 3)] = kCellEmpty;
    auto workspace = *FloodWorkspace::create(grid.cells());
    flood_exterior(grid, labels, workspace);
    const auto found = collect_cavities(grid, labels, workspace);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 5u);
    const double cell = 0.125;
    // Larger pockets come first, and equal ones keep scan order. The volume is 2 * 0.5^3 = 0.25
    // and the point is the centre of cell (1, 5, 3): 1.5 * 0.5 = 0.75, 5.5 * 0.5 = 2.75, 3.5 * 0.5
    // = 1.75.
    EXPECT_EQ((*found)[0], (Cavity{2 * cell, 2, {0.75f, 2.75f, 1.75f}}));
    const std::vector<std::array<float, 3>> singles{
        {0.75f, 0.75f, 0.75f}, {1.25f, 1.25f, 0.75f}, {2.75f, 2.75f, 1.25f}, {3.25f, 3.25f, 1.75f}};
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ((*found)[c + 1], (Cavity{cell, 1, singles[c]}));
}

TEST(Cavities, VoidsGrowByTheProbeAndDropPiecesSmallerThanIt) {
    // Two enclosed probe centres two cells apart in an occupied 9 x 5 x 5
    // grid of unit cells.
    Grid grid{{0, 0, 0}, 1.0, 9, 5, 5};
    std::vector<std::uint8_t> labels(grid.cells(), kCellOccupied);
    auto at = [&](std::size_t i, std::size_t j, std::size_t k) { return i + 9 * (j + 5 * k); };
    labels[at(3, 2, 2)] = kCellEmpty;
    labels[at(5, 2, 2)] = kCellEmpty;
    auto workspace = *FloodWorkspace::create(grid.cells());
    // A probe of 1 reaches the six face neighbours of each centre; the two
    // voids share the cell between them and make one cavity of 13 cells.
    const auto joined = collect_voids(grid, labels, 1.0f, workspace);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->size(), 1u);
    // 7 + 7 - 1 = 13 cells. The point is the first probe centre, cell (3, 2, 2), although the
    // grown void also holds (3, 2, 1), which comes earlier in scan order.
    EXPECT_EQ((*joined)[0], (Cavity{13.0, 13, {3.5f, 2.5f, 2.5f}}));
    // A probe of 0.7 reaches no neighbour: each void is its one cell, less
    // than the probe's own 1.44 cells, and is dropped.
    EXPECT_TRUE(collect_voids(grid, labels, 0.7f, workspace)->empty());
    // A probe of 0.6 (0.90 cells) keeps both, in the order of their centres.
    const auto single = collect_voids(grid, labels, 0.6f, workspace);
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 2u);
    EXPECT_EQ((*single)[1], (Cavity{1.0, 1, {5.5f, 2.5f, 2.5f}}));
    // The labels are left as they were.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), kCellEmpty), 2);
}

TEST(Cavities, ACancelledTokenStopsTheGridCalls) {
    core::CancellationToken token;
    token.cancel();
    auto cancelled = options(0.5f);
    // The options hold a pointer, so the token has to stay alive for the calls below.
    cancelled.cancellation = &token;
    const auto expected = SasaError::from_spatial(spatial::SpatialError::cancelled());
    EXPECT_EQ(cavities_with_options(kOrigin, kUnit, cancelled, 1.4f).error(), expected);
    EXPECT_EQ(solvent_excluded_surface_with_options(kOrigin, kUnit, cancelled, 1.4f).error(), expected);
}

}  // namespace
}  // namespace korvalin::surface
