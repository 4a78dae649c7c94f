/*
 * Checks the potential computed on a grid from atom positions, one charge per atom, a
 * grid-to-world matrix and a cutoff. Expected values are rebuilt here from the same sum: charge
 * times kTerm, over four times the squared distance, with that square raised to at least 1. Small
 * cases demand exact equality, a random cloud must give identical bits on one and eight workers,
 * and bad input must come back as a specific error. Charges travel beside the structure, in atom
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/interaction/electrostatics.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using testing::context_with;
constexpr double kChargeNaN = std::numeric_limits<double>::quiet_NaN();
// The EXPECT_EQ checks compare doubles exactly, so a change in the last digits here is enough to
// fail them.
constexpr double kTerm = 560.7414325445884;

// A cubic grid of n^3 points `step` apart from `origin`.
GridSpec cube(std::uint64_t n, double step, double origin = 0.0) {
    // Row-major 4 x 4 matrix: the step is on the diagonal and the translation in elements 3, 7 and
    // 11. The Errors test edits elements 10 and 14 by this layout.
    return {{step, 0, 0, origin, 0, step, 0, origin, 0, 0, step, origin, 0, 0, 0, 1}, {n, n, n}};
}

core::Structure charges_at(const std::vector<core::Vec3f>& xyz) {
    Molecule m;
    m.residue("UNK");
    for (const auto& p : xyz) m.atom("C", "C", p);
    return m.finish();
}

TEST(ContactPotential, ValuesNearAndFar) {
    // One atom of charge 2 at (0.5, 0, 0) on a 3 x 1 x 1 grid along x at 0, 2
    // and 4: within 1 A counts as 1 A; at 1.5 A, q x 560.74 / (4 x 2.25). On
    // the second grid, at x = 2 and x = 20, the far point is beyond the cutoff
    // (its cell clamped to the border of the cell grid): 0.
    const auto s = charges_at({{0.5f, 0, 0}});
    // The squared distances from the atom are 0.25, 2.25 and 12.25, and the first is raised to 1.
    // All are exact in binary, which is what allows exact comparison below.
    const GridSpec spec{{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {3, 1, 1}};
    const GridSpec far{{18, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {2, 1, 1}};
    const std::vector<double> charges = {2.0};
    auto grid = contact_potential_in(s, charges, spec, context_with(1), 10.0f);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->values.size(), 3u);
    EXPECT_EQ(grid->values[0], (2.0 * kTerm) / 4.0);
    EXPECT_EQ(grid->values[1], (2.0 * kTerm) / (2.25 * 4.0));
    EXPECT_EQ(grid->values[2], (2.0 * kTerm) / (12.25 * 4.0));
    EXPECT_EQ(grid->spec, spec);
    // The bound is inclusive: at exactly 1.5 A a cutoff of 1.5 still counts.
    auto exact = contact_potential_in(s, charges, spec, context_with(1), 1.5f);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->values[1], (2.0 * kTerm) / (2.25 * 4.0));
    auto outside = contact_potential_in(s, charges, far, context_with(1), 10.0f);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->values, (std::vector<double>{(2.0 * kTerm) / (2.25 * 4.0), 0.0}));
    // No atoms: zeros.
    auto empty = contact_potential(charges_at({}), {}, spec, 10.0f);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->values, std::vector<double>(3, 0.0));
}

TEST(ContactPotential, SameBitsOnOneAndEightWorkers) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(0.0f, 16.0f);
    std::uniform_real_distribution<double> charge(-1.0, 1.0);
    std::vector<core::Vec3f> xyz(2000);
    std::vector<double> charges(xyz.size());
    for (std::size_t k = 0; k < xyz.size(); ++k) {
        xyz[k] = {coordinate(rng), coordinate(rng), coordinate(rng)};
        charges[k] = charge(rng);
    }
    const auto s = charges_at(xyz);
    // Points run from -1 to -1 + 0.75 x 23 = 16.25 on each axis, so the grid covers the whole
    // cloud and sticks out a little on both sides.
    const GridSpec spec = cube(24, 0.75, -1.0);  // 13824 points: four blocks
    auto one = contact_potential_in(s, charges, spec, context_with(1), 6.0f);
    auto eight = contact_potential_in(s, charges, spec, context_with(8), 6.0f);
    ASSERT_TRUE(one);
    ASSERT_TRUE(eight);
    ASSERT_EQ(one->values.size(), 13824u);
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal. Floating-point sums
    // depend on their order, so identical bits need a summing order that does not change with the
    // worker count.
    EXPECT_EQ(std::memcmp(one->values.data(), eight->values.data(), one->values.size() * sizeof(double)), 0);
    // A point checked by hand against every atom.
    const std::size_t p = 5 + 24 * (7 + 24 * 11);
    const double world[3] = {-1.0 + 0.75 * 5, -1.0 + 0.75 * 7, -1.0 + 0.75 * 11};
    double expected = 0.0;
    for (std::size_t k = 0; k < xyz.size(); ++k) {
        const double dx = world[0] - xyz[k][0], dy = world[1] - xyz[k][1], dz = world[2] - xyz[k][2];
        const double d2 = (dx * dx + dy * dy) + dz * dz;
        if (d2 <= 36.0) expected += (charges[k] * kTerm) / (std::max(d2, 1.0) * 4.0);
    }
    // This sum runs in plain atom order, which may round differently from the kernel, hence a
    // tolerance. The absolute 1e-12 keeps it usable if the charges nearly cancel.
    EXPECT_NEAR(one->values[p], expected, 1e-9 * std::abs(expected) + 1e-12);
}

TEST(ContactPotential, Errors) {
    const auto s = charges_at({{0, 0, 0}, {1, 0, 0}});
    const std::vector<double> two = {1.0, -1.0};
    const GridSpec good = cube(2, 1.0);
    GridSpec zero = good;
    zero.dimensions[1] = 0;
    GridSpec singular = good;
    // Element 10 is the z step; at zero the matrix flattens the grid and has no inverse.
    singular.voxel_to_world[10] = 0.0;
    GridSpec fourth_row = good;
    fourth_row.voxel_to_world[14] = 0.5;
    GridSpec huge = good;
    // The count of 2^60 points still fits in 64 bits, but at 8 bytes per double the values would
    // take 2^63 bytes.
    huge.dimensions = {std::uint64_t{1} << 20, std::uint64_t{1} << 20, std::uint64_t{1} << 20};
    struct Case {
        std::vector<double> charges;
        GridSpec spec;
        float cutoff;
        const char* message;
    };
    const Case cases[] = {
        {{1.0}, good, 5.0f, "contact potential requires one dense coordinate and charge per atom"},
        {{1.0, kChargeNaN}, good, 5.0f, "contact potential input must be finite"},
        {two, zero, 5.0f, "invalid contact potential grid"},
        {two, singular, 5.0f, "invalid contact potential grid"},
        {two, fourth_row, 5.0f, "invalid contact potential grid"},
        {two, huge, 5.0f, "contact potential grid exceeds the platform index range"},
        {two, good, -1.0f, "contact potential spatial query failed: cutoff must be finite and non-negative"},
        {two, good, std::numeric_limits<float>::infinity(),
         "contact potential spatial query failed: cutoff must be finite and non-negative"},
    };
    for (const Case& c : cases) {
        auto result = contact_potential_in(s, c.charges, c.spec, context_with(1), c.cutoff);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
    }
    // A structure whose coordinate block misses atoms has no dense positions.
    core::StructureData ragged = s.data();
    const std::vector<core::Vec3f> one_position = {core::Vec3f{0, 0, 0}};
    // The topology keeps two atoms and two charges are passed, so only the one-position coordinate
    // block can cause the shape error.
    ragged.coordinates = core::CoordinateStore::shared(core::CoordinateBlock::from_positions(one_position));
    auto sparse = contact_potential(core::Structure(std::move(ragged)), two, good, 5.0f);
    ASSERT_FALSE(sparse);
    EXPECT_EQ(sparse.error().kind, PotentialError::Kind::InputShape);
}

}  // namespace
}  // namespace korvalin::analysis
