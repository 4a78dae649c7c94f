/*
 * Checks the distance from each atom to its nearest surface point, found by searching cells
 * outward in shells. Cell size and coordinates are validated, an atom with no surface point to
 * find gets infinity, and the cell size may change the running time but not the result. The search
 * watches the context's cancellation token, and a cancelled call returns an error instead of
 * depths.
 */
#include "surface/shape/depth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using testing::context_with;
using testing::kInf;
using testing::kNaN;
using testing::Position;

TEST(AtomDepth, InvalidCellSizes) {
    const auto context = context_with(1);
    for (const double size : {0.0, -0.0, -1.0, static_cast<double>(kInf), static_cast<double>(kNaN)}) {
        const auto refused = atom_depths({}, {}, size, context);
        ASSERT_FALSE(refused) << size;
        testing::expect_diagnostic(refused.error().to_diagnostic(), 5101,
                                   "atom-depth cell size must be finite and greater than zero");
    }
    // 4.9e-324 is the smallest positive double; it passes because the rule is just finite and
    // above zero, and with no atoms there is nothing to search.
    EXPECT_TRUE(atom_depths({}, {}, 4.9e-324, context));
}

TEST(AtomDepth, NoPointNonFiniteInputAndCoincidence) {
    const auto context = context_with(1);
    const std::vector<Position> atoms{{0, 0, 0}, {5, 0, 0}, {1, 2, 3}};
    EXPECT_EQ(*atom_depths(atoms, {}, 3.0, context), (std::vector<float>{kInf, kInf, kInf}));
    // The first non-finite atom, then the first non-finite surface point, is refused.
    const std::vector<Position> broken{{0, 0, 0}, {kNaN, 0, 0}, {0, kInf, 0}};
    // Atom 1 holds a NaN and atom 2 an infinity; the error names index 1, the lowest bad one.
    const auto refused_atom = atom_depths(broken, atoms, 3.0, context);
    ASSERT_FALSE(refused_atom);
    EXPECT_EQ(refused_atom.error().to_diagnostic().to_string(),
              spatial::SpatialError::non_finite_coordinate(1, "atoms").to_diagnostic().to_string());
    EXPECT_EQ(refused_atom.error().message(), "atom 1 has a non-finite coordinate");
    const auto refused_point = atom_depths(atoms, broken, 3.0, context);
    ASSERT_FALSE(refused_point);
    EXPECT_EQ(refused_point.error().coordinate, spatial::SpatialError::non_finite_coordinate(1, "surface"));
    const std::vector<Position> surface{{1, 2, 3}, {3, 0, 0}};
    const auto depths = atom_depths(atoms, surface, 3.0, context);
    ASSERT_TRUE(depths);
    // Atom 0 is sqrt(14), about 3.74, from the first point and 3 from the second, so 3 wins; atom
    // 1 lies 2 from the second, and atom 2 coincides with the first.
    EXPECT_EQ((*depths)[0], 3.0f);
    EXPECT_EQ((*depths)[1], 2.0f);
    EXPECT_EQ((*depths)[2], 0.0f);
}

TEST(AtomDepth, CellSizeOnlySetsTheCost) {
    const auto cloud = testing::packed_spheres(400, 5);
    std::vector<Position> surface(cloud.positions.begin(), cloud.positions.begin() + 40);
    // A far point beyond an empty region of cells.
    surface.push_back({200, 200, 200});
    std::vector<Position> atoms(cloud.positions.begin() + 40, cloud.positions.end());
    atoms.push_back({190, 190, 190});
    const auto context = context_with(1);
    const auto reference = atom_depths(atoms, surface, 3.0, context);
    ASSERT_TRUE(reference);
    EXPECT_FLOAT_EQ(reference->back(), static_cast<float>(std::sqrt(300.0)));
    for (const double size : {0.5, 100.0}) EXPECT_EQ(*atom_depths(atoms, surface, size, context), *reference) << size;
    // Brute force agrees.
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        double best = INFINITY;
        for (const auto& p : surface) {
            double d2 = 0;
            // Widening before the subtraction avoids a float rounding that the exact comparison
            // below could expose.
            for (int a = 0; a < 3; ++a) d2 += (double(atoms[i][a]) - p[a]) * (double(atoms[i][a]) - p[a]);
            best = std::min(best, d2);
        }
        EXPECT_EQ((*reference)[i], static_cast<float>(std::sqrt(best))) << i;
    }
}

TEST(AtomDepth, CancelledBeforeTheCall) {
    const auto context = context_with(1);
    // The token handed out shares its state with the context, so cancelling it here reaches the
    // later call.
    context.cancellation().cancel();
    const std::vector<Position> one{{0, 0, 0}};
    const auto cancelled = atom_depths(one, one, 3.0, context);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, AtomDepthError::Kind::Cancelled);
    testing::expect_diagnostic(cancelled.error().to_diagnostic(), 1904, "execution cancelled");
}

TEST(AtomDepth, ASearchThatWouldNotEndStopsWhenCancelled) {
    // At a cell size of 1e-6 the one point 10 angstroms away lies ten million
    // shells out: the search runs until the token is set.
    const auto context = context_with(1);
    const std::vector<Position> atom{{0, 0, 0}};
    const std::vector<Position> point{{10, 0, 0}};
    std::thread canceller([token = context.cancellation()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    const auto result = atom_depths(atom, point, 1e-6, context);
    // Joined before the assertions: ASSERT_FALSE returns from the test on failure, and destroying
    // a thread that is still joinable terminates the whole program.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AtomDepthError::Kind::Cancelled);
}

}  // namespace
}  // namespace korvalin::surface
