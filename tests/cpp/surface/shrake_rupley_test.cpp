/*
 * Tests the area a probe can reach on each atom, by point sampling (Shrake-Rupley) and by
 * Lee-Richards, from the test directions up to whole runs under a memory budget. An atom's sphere
 * is its radius plus the probe, and a sample point counts unless a neighbour's sphere holds it; a
 * cell list finds the neighbours. `KernelView` builds that list by hand and calls the sampling
 * kernel directly, with a plain double loop as reference. The later tests compare periodic with
 * open space, one worker with eight, and slabs with a single list.
 */
#include "surface/exposure/accessible_area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "spatial/backends/cell/cell_list.hpp"
#include "surface/exposure/candidates.hpp"
#include "surface/exposure/lee_richards.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface/exposure/sampling_plan.hpp"
#include "surface/exposure/stream.hpp"
#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using testing::context_with;
using testing::kNaN;
using testing::kPi;
using testing::Position;

// Row numbers 0 to n - 1, the selection that puts all atoms in a cell list.
std::vector<std::uint32_t> all_of(std::size_t n) {
    std::vector<std::uint32_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
    return out;
}

TEST(FibonacciSphere, FirstDirections) {
    EXPECT_TRUE(fibonacci_sphere(0).empty());
    EXPECT_EQ(fibonacci_sphere(1), (std::vector<Direction>{{1.0, 0.0, 0.0}}));
    const auto two = fibonacci_sphere(2);
    ASSERT_EQ(two.size(), 2u);
    // The heights are evenly spaced: for two points they are 0.5 and -0.5, and the first x is
    // sqrt(1 - 0.25) = 0.866.
    EXPECT_EQ(two[0], (Direction{0.8660254037844386, 0.5, 0.0}));
    EXPECT_EQ(two[1][1], -0.5);
    for (const Direction& u : fibonacci_sphere(960)) {
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-15);
    }
}

TEST(DoubledCutoff, RoundsUpwards) {
    EXPECT_EQ(doubled_cutoff(1.5), 3.0f);
    // Rounding down would make the search a hair shorter than two spheres at the limit need and
    // could lose a neighbour, so the bound is one-sided.
    EXPECT_GE(static_cast<double>(doubled_cutoff(1.4 + 1.7)), 2 * (1.4 + 1.7));
    EXPECT_EQ(doubled_cutoff(0.0), 0.0f);
    // Twice 3e38 is beyond the float range, and the result is infinity, not the largest float.
    EXPECT_TRUE(std::isinf(doubled_cutoff(3e38)));
}

// Both methods agree on the geometric cases that have exact answers.
struct AreaCase {
    const char* name;
    std::vector<Position> positions;
    std::vector<float> radii;
    float probe;
    std::vector<double> expected;
    double tolerance;  // 0: exact
};

class BothMethods : public ::testing::TestWithParam<AreaCase> {};

TEST_P(BothMethods, GiveTheExpectedAreas) {
    const AreaCase& c = GetParam();
    const auto context = context_with(2);
    const auto sr = shrake_rupley(c.positions, c.radii, 960, c.probe, context);
    const auto lr = lee_richards(c.positions, c.radii, 20, c.probe, context);
    ASSERT_TRUE(sr) << sr.error().message();
    ASSERT_TRUE(lr) << lr.error().message();
    ASSERT_EQ(sr->size(), c.expected.size());
    ASSERT_EQ(lr->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        for (const double got : {(*sr)[i], (*lr)[i]}) {
            if (c.tolerance == 0.0) {
                EXPECT_EQ(got, c.expected[i]) << c.name << " atom " << i;
            } else {
                // The tolerance is relative, and the added 1e-9 leaves room for rounding where the
                // expected area is zero.
                EXPECT_NEAR(got, c.expected[i], c.tolerance * c.expected[i] + 1e-9) << c.name << " atom " << i;
            }
        }
    }
}

// A free sphere has the area 4 pi R^2 with R = radius + probe: `alone` has R = 3 and so 36 pi =
// 113.097. In `concentric` the radii come to 2 and 3, and the larger sphere keeps its 36 pi.
INSTANTIATE_TEST_SUITE_P(
    Areas, BothMethods,
    ::testing::Values(AreaCase{"alone", {{1, 2, 3}}, {1.5f}, 1.5f, {113.09733552923255}, 0.0},
                      // Concentric: every point of the smaller sphere is inside the larger.
                      AreaCase{"concentric", {{0, 0, 0}, {0, 0, 0}}, {0.5f, 1.5f}, 1.5f, {0.0, 36 * kPi}, 1e-12},
                      // Exactly R_i + R_j apart: touching is no overlap.
                      AreaCase{"touching", {{0, 0, 0}, {4, 0, 0}}, {1.5f, 0.5f}, 0.5f, {16 * kPi, 4 * kPi}, 0.0},
                      AreaCase{"zero radii", {{0, 0, 0}, {0.5f, 0, 0}}, {0.0f, 0.0f}, 0.0f, {0.0, 0.0}, 0.0},
                      // Each sphere of R = 3 loses a cap of height 1.5: 36 pi - 9 pi.
                      AreaCase{"pair", {{0, 0, 0}, {3, 0, 0}}, {1.6f, 1.6f}, 1.4f, {27 * kPi, 27 * kPi}, 0.01}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so `zero radii` becomes
        // `zero_radii`. The cast is needed because isalnum is undefined for negative values.
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(ShrakeRupley, ArgumentErrorsInOrder) {
    const auto context = context_with(1);
    const std::vector<Position> none;
    const std::vector<float> no_radii;
    // A count of zero is refused even when there are no atoms. With a valid count, no atoms give
    // an empty list and not an error.
    EXPECT_EQ(shrake_rupley(none, no_radii, 0, 1.4f, context).error(), SasaError::no_test_points());
    EXPECT_EQ(lee_richards(none, no_radii, 0, 1.4f, context).error(), SasaError::no_test_points());
    EXPECT_EQ(shrake_rupley(none, no_radii, 10, 1.4f, context), std::vector<double>{});
    EXPECT_EQ(lee_richards(none, no_radii, 20, 1.4f, context), std::vector<double>{});

    const std::vector<Position> two{{0, 0, 0}, {1, 0, 0}};
    const std::vector<float> three{1, 1, 1};
    EXPECT_EQ(shrake_rupley(two, three, 10, 1.4f, context).error().message(),
              "expected 2 radii to match the positions, found 3");
    // A bad probe with mismatched counts: the sampler's checks come first.
    EXPECT_EQ(shrake_rupley(two, three, 10, -1.0f, context).error(), SasaError::invalid_probe());
    // Lee-Richards compares the counts before it looks at the probe, so the same arguments give
    // the other error.
    EXPECT_EQ(lee_richards(two, three, 10, -1.0f, context).error(), SasaError::radius_count(2, 3));

    const std::vector<Position> nan_y{{0, 0, 0}, {0, kNaN, 0}};
    const std::vector<float> radii{1, 1};
    EXPECT_EQ(shrake_rupley(nan_y, radii, 10, 1.4f, context).error().message(), "atom 1 has a non-finite coordinate");
    EXPECT_EQ(lee_richards(nan_y, radii, 10, 1.4f, context).error().message(), "atom 1 has a non-finite coordinate");
    const std::vector<float> nan_radius{1, kNaN};
    for (const auto& error : {shrake_rupley(two, nan_radius, 10, 1.4f, context).error(),
                              lee_richards(two, nan_radius, 10, 1.4f, context).error()}) {
        EXPECT_EQ(error.message(), "every radius must be finite and non-negative");
    }
    EXPECT_EQ(shrake_rupley(two, radii, 10, kNaN, context).error().message(),
              "the probe radius must be finite and non-negative");
    // -0 is a valid probe and radius.
    EXPECT_TRUE(shrake_rupley(two, std::vector<float>{-0.0f, 1.0f}, 10, -0.0f, context));

    const auto cancelled = context_with(1);
    cancelled.cancellation().cancel();
    EXPECT_EQ(shrake_rupley(two, radii, 10, 1.4f, cancelled).error().to_diagnostic().code, core::Code::error(1904));
}

// The kernel on a hand-built view.
struct KernelView {
    std::vector<Position> positions;
    std::vector<float> radii;
    std::vector<Direction> directions;
    double probe = 0.0;
    float cutoff = 0.0f;
    std::optional<spatial::CellList> cells;

    KernelView(std::vector<Position> p, std::vector<float> r, std::uint16_t points, double probe_radius,
               float list_cutoff = -1.0f)
        : positions(std::move(p)), radii(std::move(r)), directions(fibonacci_sphere(points)), probe(probe_radius) {
        // Two spheres overlap only if their centres are closer than the sum of their radii, which
        // is at most twice the largest. Radii of 1 with a probe of 1 give a cutoff of 2 * 2 = 4.
        double largest = 0.0;
        for (float radius : radii) largest = std::max(largest, radius + probe);
        cutoff = doubled_cutoff(largest);
        // A negative `list_cutoff` builds the list for the kernel's own cutoff. Another value lets
        // a test make the two disagree.
        auto built = spatial::CellList::build_with_options(positions, all_of(positions.size()), nullptr,
                                                           list_cutoff < 0 ? cutoff : list_cutoff, 2.0f, 1'000'000);
        cells.emplace(std::move(*built));
    }
    // The view points to the cell list in this object, so it must not outlive the object.
    Sampling view() const { return Sampling{positions, radii, directions, &*cells, probe, nullptr, cutoff, {}}; }
    std::expected<double, spatial::SpatialError> area(std::uint64_t atom, std::size_t n = 0) const {
        // Zero stands for one slot per direction; a test passes another number to try the limits.
        if (n == 0) n = directions.size();
        std::vector<Direction> points(n);
        // One bit per point, rounded up to whole 64-bit words: 500 points need (500 + 63) / 64 =
        // 8.
        std::vector<std::uint64_t> buried((n + 63) / 64);
        return view().area(atom, points, buried);
    }
};

// The area with every neighbour tested against every point, the plain way.
double reference_area(const KernelView& k, std::size_t atom) {
    const double R = k.radii[atom] + k.probe;
    std::size_t open = 0;
    for (const Direction& u : k.directions) {
        const double p[3] = {R * u[0] + k.positions[atom][0], R * u[1] + k.positions[atom][1],
                             R * u[2] + k.positions[atom][2]};
        bool buried = false;
        for (std::size_t j = 0; j < k.positions.size() && !buried; ++j) {
            if (j == atom) continue;
            const double Rj = k.radii[j] + k.probe;
            double d2 = 0;
            for (int a = 0; a < 3; ++a) d2 += (p[a] - k.positions[j][a]) * (p[a] - k.positions[j][a]);
            // The comparison is strict, so a point lying exactly on a neighbour's sphere stays
            // open. The kernel has to follow the same rule.
            buried = d2 < Rj * Rj;
        }
        open += !buried;
    }
    // Each open point stands for an equal share of the sphere, 4 pi R^2 / n.
    return kFourPi / static_cast<double>(k.directions.size()) * static_cast<double>(open) * R * R;
}

TEST(SamplingKernel, MoreThanSixtyFourNeighboursGiveTheAllAtOnceArea) {
    // 150 small spheres around a central one, most of them overlapping it.
    auto cloud = testing::packed_spheres(150, 7);
    // Inserted in front so that the central atom is index 0. With the probe its sphere has R = 2 +
    // 1.4 = 3.4.
    cloud.positions.insert(cloud.positions.begin(), Position{6.0f, 6.0f, 6.0f});
    cloud.radii.insert(cloud.radii.begin(), 2.0f);
    const KernelView k(cloud.positions, cloud.radii, 500, 1.4);
    const auto area = k.area(0);
    ASSERT_TRUE(area);
    // One point of the 500 is worth 4 pi * 3.4^2 / 500 = 0.29, so 1e-9 allows for rounding but not
    // for a single point judged differently.
    EXPECT_NEAR(*area, reference_area(k, 0), 1e-9);
    for (std::size_t atom = 1; atom < 20; ++atom) EXPECT_NEAR(*k.area(atom), reference_area(k, atom), 1e-9) << atom;
}

TEST(SamplingKernel, PointExactlyOnANeighbourSphereIsNotBuried) {
    // One test point, (2, 0, 0); the neighbour's sphere of R = 1 passes
    // through it.
    const KernelView on({{0, 0, 0}, {2, 1, 0}}, {1.5f, 0.5f}, 1, 0.5);
    EXPECT_EQ(*on.area(0), 16 * kPi);
    // The point is now 0.99 from the neighbour's centre, and 0.9801 < 1, so the only point is
    // buried and no area is left.
    const KernelView inside({{0, 0, 0}, {2, 0.99f, 0}}, {1.5f, 0.5f}, 1, 0.5);
    EXPECT_EQ(*inside.area(0), 0.0);
}

TEST(SamplingKernel, RangeCutoffAndIndexErrors) {
    const KernelView k({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}},
                       {1, 1, 1, 1, 1, 1, 1}, 10, 1.0);
    const std::string range = "a derived spatial value exceeds its representable numeric range";
    // A count of 65536 is one more than 16 bits can hold, and an atom number of 2^32 fails in the
    // same way. Number 7 fits but comes after the last of the seven atoms, so it gets the index
    // error.
    EXPECT_EQ(k.area(0, 65536).error().message(), range);
    EXPECT_EQ(k.area(std::uint64_t{1} << 32).error().message(), range);
    EXPECT_EQ(k.area(7).error().message(), "atom 7 is outside the coordinate array");
    // A zero expanded radius returns before any check.
    const KernelView zero({{0, 0, 0}}, {0.0f}, 10, 0.0);
    EXPECT_EQ(*zero.area(0, 65536), 0.0);

    // The kernel needs a reach of 2 * (1 + 1) = 4, but this list was built for 1 and could miss
    // neighbours, so the search is refused instead of giving too large an area.
    const KernelView small_list({{0, 0, 0}, {1, 0, 0}}, {1, 1}, 10, 1.0, 1.0f);
    EXPECT_EQ(small_list.area(0).error().message(), "cutoff must be finite and non-negative");
}

TEST(SamplingKernel, PeriodicGridOfOneOrTwoCellsVisitsEachCellOnceAndFindsImages) {
    for (const double side : {10.0, 14.0}) {  // 1 and 2 cells per axis at cutoff 6
        const auto box = *spatial::PeriodicBox::from_cell(side, side, side, 90, 90, 90);
        const std::vector<Position> positions{{0.5f, 5, 5}, {static_cast<float>(side) - 0.5f, 5, 5}};
        const std::vector<float> radii{1.5f, 1.5f};
        const float cutoff = 6.0f;
        auto cells = spatial::CellList::build_with_options(positions, all_of(2), &box, cutoff, 2.0f, 1'000'000);
        ASSERT_TRUE(cells);
        ASSERT_EQ(cells->grid(), spatial::CellGrid::Periodic);
        std::vector<std::uint32_t> seen;
        ASSERT_TRUE(detail::for_each_candidate(*cells, 0, cutoff, [&](std::uint32_t j) {
            seen.push_back(j);
            return true;
        }));
        // With one or two cells along an axis, the cells to the left and right wrap round to the
        // same one. Visiting both would report atom 1 twice, and atom 0 must not turn up as its
        // own neighbour.
        EXPECT_EQ(seen, std::vector<std::uint32_t>{1}) << side;

        const auto directions = fibonacci_sphere(200);
        const Sampling view{positions, radii, directions, &*cells, 0.0, &box, cutoff, {}};
        std::vector<Direction> points(200);
        std::vector<std::uint64_t> buried(4);
        // Through the minimum image the pair is 1 apart: the same area as two
        // spheres 1 apart without a box.
        const std::vector<Position> plain{{0, 0, 0}, {1, 0, 0}};
        const KernelView reference(plain, radii, 200, 0.0);
        EXPECT_NEAR(*view.area(0, points, buried), *reference.area(0), 1e-9) << side;
    }
}

TEST(SasaSampler, VisitWithABoxMeasuresAcrossTheFaces) {
    // Two atoms near opposite faces of a 10 A cube are 1 A apart through the
    // faces: the same areas as two atoms 1 A apart, on the same sides, without
    // a box.
    const auto box = *spatial::PeriodicBox::from_cell(10, 10, 10, 90, 90, 90);
    const std::vector<float> radii{1.5f, 1.5f};
    const auto ctx = context_with(1);
    const auto sampler = SasaSampler::create(radii, 200, ctx, 1.4f);
    ASSERT_TRUE(sampler);
    const std::vector<Position> across{{0.5f, 5, 5}, {9.5f, 5, 5}};
    // The list takes its cutoff from the sampler, here 2 * (1.5 + 1.4) = 5.8, because a list built
    // for less would not reach all neighbours.
    auto cells = spatial::CellList::build_in(across, all_of(2), &box, sampler->cutoff(), 2.0f, 1'000'000, ctx);
    ASSERT_TRUE(cells);
    const auto periodic = sampler->visit(across, *cells, &box);
    const std::vector<Position> adjacent{{0, 0, 0}, {-1, 0, 0}};  // same sides as through the faces
    const auto plain = shrake_rupley(adjacent, radii, 200, 1.4f, ctx);
    ASSERT_TRUE(periodic && plain);
    EXPECT_NEAR((*periodic)[0], (*plain)[0], 1e-9);
    EXPECT_NEAR((*periodic)[1], (*plain)[1], 1e-9);
    // An uncovered sphere of R = 2.9 measures about 105.7. Without this line, two runs that both
    // missed the neighbour would agree and pass.
    EXPECT_LT((*periodic)[0], 4 * kPi * 2.9 * 2.9 - 1.0);  // the neighbour buries some points
}

TEST(SasaSampler, VisitInALargeBoxMeasuresAClusterAcrossACornerAsInOpenSpace) {
    // A cluster cut by the faces of a box at least twice the cutoff wide
    // (where each neighbour has one image near an atom, tested by plain
    // differences): the areas of the same cluster whole, without a box.
    const auto cloud = testing::packed_spheres(300, 5);  // about 15 A across
    const auto ctx = context_with(1);
    const auto sampler = SasaSampler::create(cloud.radii, 200, ctx, 1.4f);
    ASSERT_TRUE(sampler);
    struct Case {
        const char* name;
        std::array<double, 6> cell;
    };
    for (const Case& c : {Case{"cube", {30, 30, 30, 90, 90, 90}}, Case{"triclinic", {32, 34, 36, 80, 85, 75}}}) {
        const auto box =
            *spatial::PeriodicBox::from_cell(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
        std::vector<Position> centred;
        std::vector<Position> wrapped;
        for (const Position& p : cloud.positions) {
            // The shift brings the middle of the cluster near the origin, which is a corner of the
            // box, so wrapping spreads the atoms over the box's corners. The unwrapped positions
            // stay whole for the comparison.
            centred.push_back({p[0] - 7.5f, p[1] - 7.5f, p[2] - 7.5f});
            wrapped.push_back(box.wrap(centred.back()));
        }
        auto cells = spatial::CellList::build_in(wrapped, all_of(300), &box, sampler->cutoff(), 2.0f, 1'000'000, ctx);
        ASSERT_TRUE(cells) << c.name;
        const auto periodic = sampler->visit(wrapped, *cells, &box);
        const auto plain = shrake_rupley(centred, cloud.radii, 200, 1.4f, ctx);
        ASSERT_TRUE(periodic && plain) << c.name;
        // With a probe of 1.4, one point is worth at least 4 pi * 1.4^2 / 200 = 0.12, so agreement
        // to 1e-6 means the same number of open points on each atom.
        for (std::size_t i = 0; i < 300; ++i) EXPECT_NEAR((*periodic)[i], (*plain)[i], 1e-6) << c.name << " atom " << i;
    }
}

TEST(ShrakeRupley, SameAreasWithOneAndEightWorkers) {
    const auto cloud = testing::packed_spheres(3000, 11);
    const auto one = shrake_rupley(cloud.positions, cloud.radii, 100, 1.4f, context_with(1));
    const auto eight = shrake_rupley(cloud.positions, cloud.radii, 100, 1.4f, context_with(8));
    ASSERT_TRUE(one);
    ASSERT_TRUE(eight);
    ASSERT_EQ(one->size(), 3000u);
    // The bytes are compared, so the way atoms are shared among workers may not change even the
    // last bit of an area.
    EXPECT_EQ(std::memcmp(one->data(), eight->data(), one->size() * sizeof(double)), 0);
    const auto lr1 = lee_richards(cloud.positions, cloud.radii, 10, 1.4f, context_with(1));
    const auto lr8 = lee_richards(cloud.positions, cloud.radii, 10, 1.4f, context_with(8));
    EXPECT_EQ(std::memcmp(lr1->data(), lr8->data(), lr1->size() * sizeof(double)), 0);
}

// A long diagonal rod of atoms: one (sparse) cell list over all of them
// costs far more than one over a slab.
testing::Spheres rod(std::size_t n) {
    testing::Spheres out;
    for (std::size_t i = 0; i < n; ++i) {
        // The step applies to all three axes, so 4000 atoms reach about 2800 on each and the box
        // around them is nearly empty.
        const float t = 0.7f * static_cast<float>(i);
        out.positions.push_back({t, t + 0.3f * static_cast<float>(i % 3), t + 0.2f * static_cast<float>(i % 5)});
        out.radii.push_back(1.5f + 0.1f * static_cast<float>(i % 4));
    }
    return out;
}

// The sampler's search cutoff for these radii and probe.
float sampler_cutoff(const std::vector<float>& radii, float probe) {
    double largest = 0.0;
    // The sum is taken in double, as a float sum could round first and lead to another cutoff. For
    // the rod it gives 2 * (1.8 + 1.4) = 6.4.
    for (const float r : radii) largest = std::max(largest, static_cast<double>(r) + static_cast<double>(probe));
    return doubled_cutoff(largest);
}

TEST(ShrakeRupley, SlabsGiveTheWholePassAreasWhenOneIndexDoesNotFit) {
    const auto atoms = rod(4000);
    const std::uint16_t points = 50;
    const auto whole = shrake_rupley(atoms.positions, atoms.radii, points, 1.4f, context_with(2));
    ASSERT_TRUE(whole);

    // The whole-structure list under the sampler's reservation: its estimate.
    const std::uint64_t sampler = 4 * 4000 + 24 * points;
    auto measure = [&](std::uint64_t budget) {
        const auto context = context_with(2, budget);
        // The reservation must live until the build returns, so that the list gets only what the
        // sampler would leave it.
        auto held = context.try_reserve(sampler);
        return spatial::CellList::build_in(atoms.positions, all_of(4000), nullptr, sampler_cutoff(atoms.radii, 1.4f),
                                           2.0f, 1'000'000, context);
    };
    // The smallest budget that runs: by doubling, then bisection.
    std::uint64_t lo = sampler, hi = sampler;
    auto runs = [&](std::uint64_t budget) {
        return shrake_rupley(atoms.positions, atoms.radii, points, 1.4f, context_with(2, budget)).has_value();
    };
    while (!runs(hi)) hi *= 2;
    // `hi` is a budget that ran, and `lo` moves up to each one that failed. The search ends once
    // they are at most 64 bytes apart, with `hi` still one that runs.
    while (hi - lo > 64) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (runs(mid) ? hi : lo) = mid;
    }
    const auto sliced = shrake_rupley(atoms.positions, atoms.radii, points, 1.4f, context_with(2, hi));
    ASSERT_TRUE(sliced);
    // The run succeeds at a budget where one list over all atoms does not fit, so the areas must
    // have been found piecewise. The next line asks for the same bytes as the unrestricted run.
    EXPECT_FALSE(measure(hi)) << "the budget must be too small for one list over all atoms";
    EXPECT_EQ(std::memcmp(sliced->data(), whole->data(), whole->size() * sizeof(double)), 0);
}

TEST(ShrakeRupley, SlabOfTwoHundredFiftySixThatDoesNotFitReportsTheWholeStructureError) {
    const auto atoms = rod(4000);
    const std::uint16_t points = 50;
    // Room for the sampler and the slab bookkeeping, not for any cell list.
    const std::uint64_t budget = 4 * 4000 + 24 * points + 12 * 4000 + 100;
    const auto context = context_with(1, budget);
    const auto failed = shrake_rupley(atoms.positions, atoms.radii, points, 1.4f, context);
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().kind, SasaError::Kind::Spatial);
    // The whole-structure list's refusal, as its own build reports it.
    const auto own = context_with(1, budget);
    // A fresh context of the same budget, with the sampler's 17200 bytes taken, leaves this build
    // the same 48100 bytes. Its error can then be compared whole with the one from the run.
    auto held = own.try_reserve(4 * 4000 + 24 * points);
    const auto whole = spatial::CellList::build_in(atoms.positions, all_of(4000), nullptr,
                                                   sampler_cutoff(atoms.radii, 1.4f), 2.0f, 1'000'000, own);
    ASSERT_FALSE(whole);
    EXPECT_EQ(failed.error().spatial, whole.error());
    EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(7001));
}

TEST(LeeRichards, ABudgetTooSmallForTheIndexFailsWithTheMemoryError) {
    const auto atoms = rod(4000);
    // A budget of 1000 bytes could not hold even a four-byte index for each of the 4000 atoms.
    const auto failed = lee_richards(atoms.positions, atoms.radii, 20, 1.4f, context_with(1, 1000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(7001));
}

}  // namespace
}  // namespace korvalin::surface
