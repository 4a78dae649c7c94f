#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "analysis/interaction/surface_contacts.hpp"
#include "chem/structure_fixture.hpp"
#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using surface::contact::ExcludedSurfacePoint;
using testing::kInf;
using testing::kNaN;

core::ExecutionContext one_surface_worker() {
    return *core::ExecutionContext::builder().workers(1).scratch_bytes(0).build();
}

core::Structure surface_atoms_at(const std::vector<core::Vec3f>& xyz) {
    Molecule m;
    m.residue("UNK");
    for (const auto& p : xyz) m.atom("C", "C", p);
    return m.finish();
}

// Radius 1, no probe, 2 points per square angstrom (26 on each sphere);
// 3.2 A^2 needs 6 points, and the bound (3.2 / pi, just above 1) takes in
// every point of a unit sphere, so the count alone decides.
SurfaceContactOptions options() { return {0.0f, 0.0f, 2.0f, 3.2f, spatial::SpatialBackend::Auto}; }

TEST(SurfaceContacts, FacingPatchAndCoveringAtom) {
    const auto ctx = one_surface_worker();
    // Half an angstrom apart, 3/8 of each sphere lies inside the other.
    const auto pair = surface_atoms_at({{0, 0, 0}, {0.5f, 0, 0}});
    auto found = surface_contacts(pair, std::vector<float>{1, 1}, options(), ctx);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<Contact>{{0, 1, 0.5f}}));
    // A third atom between them buries the facing patches; its own overlap
    // with either shows too few points on its side.
    const auto covered = surface_atoms_at({{0, 0, 0}, {0.5f, 0, 0}, {0.25f, 0, 0}});
    auto none = surface_contacts(covered, std::vector<float>{1, 1, 1.2f}, options(), ctx);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // A radius of 0 without a probe carries no points.
    auto bare = surface_contacts(pair, std::vector<float>{1, 0}, options(), ctx);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->empty());
    // Tolerance -0 is accepted.
    SurfaceContactOptions negative_zero = options();
    negative_zero.tolerance = -0.0f;
    EXPECT_TRUE(surface_contacts(pair, std::vector<float>{1, 1}, negative_zero, ctx));
}

TEST(SurfaceContacts, Errors) {
    const auto ctx = one_surface_worker();
    const auto pair = surface_atoms_at({{0, 0, 0}, {0.5f, 0, 0}});
    const auto empty = surface_atoms_at({});
    SurfaceContactOptions negative = options();
    negative.tolerance = -0.5f;
    SurfaceContactOptions no_area = options();
    no_area.minimum_area = 0.0f;
    SurfaceContactOptions no_density = options();
    no_density.surface_density = 0.0f;
    SurfaceContactOptions huge = options();
    huge.surface_density = 1e30f;
    huge.minimum_area = 1e30f;
    // Atom 2 is a hundred angstroms from the others, a candidate of no pair.
    const auto nan_far = surface_atoms_at({{0, 0, 0}, {0.5f, 0, 0}, {100, kNaN, 0}});
    struct Case {
        const core::Structure& structure;
        std::vector<float> radii;
        SurfaceContactOptions options;
        const char* message;
        std::uint16_t code;
    };
    const Case cases[] = {
        {pair, {1, 1, 1}, options(), "expected 2 radii to match the positions, found 3", 5102},
        {pair, {1}, options(), "expected 2 radii to match the positions, found 1", 5102},
        {pair, {1, 1}, negative, "every radius must be finite and non-negative", 5101},
        {pair, {1, 1}, no_area, "every radius must be finite and non-negative", 5101},
        {pair, {1, kNaN}, options(), "every radius must be finite and non-negative", 5101},
        {empty, {}, no_density, "surface density must be finite and positive", 5101},
        {empty, {}, huge, "surface density must be finite and positive", 5101},
        {nan_far, {1, 1, 1}, options(), "atom 2 has a non-finite coordinate", 5101},
        // The atom is refused before its radius, whatever that is.
        {nan_far, {1, 1, kNaN}, options(), "atom 2 has a non-finite coordinate", 5101},
        {nan_far, {1, 1, kInf}, options(), "atom 2 has a non-finite coordinate", 5101},
    };
    for (const Case& c : cases) {
        auto result = surface_contacts(c.structure, c.radii, c.options, ctx);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().to_diagnostic().code, core::Code::error(c.code));
    }
    auto none = surface_contacts(empty, {}, options(), ctx);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(SurfaceContacts, SupportCountsPointsNearTheSegment) {
    const spatial::Position p{0, 0, 0};
    const spatial::Position q{2, 0, 0};
    const auto at = [](float x, float y) { return ExcludedSurfacePoint{0, 1, 0.1, {x, y, 0}}; };
    const std::vector<ExcludedSurfacePoint> points = {at(1, 0.5f), at(3, 0), at(-1, 0), at(1, 0.2f)};
    // Within 0.25^2 = 0.0625: only the last point (0.04); the two beyond the
    // ends measure to the end points (1 each).
    EXPECT_TRUE(support(points, p, q, 1, 0.0625f));
    EXPECT_TRUE(support(points, p, q, 0, 0.0625f));  // a count of 0 still needs one point
    EXPECT_FALSE(support(points, p, q, 2, 0.0625f));
    EXPECT_TRUE(support(points, p, q, 4, 1.0f));
    EXPECT_FALSE(support({}, p, q, 0, 100.0f));
    // Coincident centres: the distance to P itself.
    EXPECT_TRUE(support(points, p, p, 1, 1.0f));
    EXPECT_FALSE(support(points, p, p, 1, 0.5f));
}

}  // namespace
}  // namespace korvalin::analysis
