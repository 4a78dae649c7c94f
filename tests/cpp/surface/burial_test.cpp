/*
 * Checks how much surface two molecules hide from each other, by the point-sampling call and by
 * the grid call. Both take per-atom membership (flags or roles) beside positions and radii,
 * measure the two sides alone and together, and report buried as (first_alone + second_alone) -
 * together. The cases run from refused inputs, through role parsing, to areas of small hand-placed
 * atom sets. Errors are compared by value or, once turned into a diagnostic, by code and text.
 */
#include "surface/exposure/burial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "surface_fixture.hpp"

namespace korvalin::surface {
namespace {

using testing::context_with;
using testing::Position;

const SurfaceGridOptions kGrid{8000000, 500000000, 0.5f};

TEST(BuriedSurface, CountsAreCheckedFirst) {
    const auto context = context_with(1);
    const std::vector<Position> three(3, Position{0, 0, 0});
    const std::vector<float> radii(3, 1.0f);
    // Zero test points would fail the first run: the counts come before it.
    const std::vector<std::uint8_t> two_flags{1, 0};
    // The radii do match here, so the error reads 3 and 3: a short flag list is reported through
    // the same radius_count error, which carries the position and radius counts but not the flag
    // count.
    EXPECT_EQ(buried_surface(three, radii, 0, 1.4f, two_flags, context).error(), SasaError::radius_count(3, 3));
    EXPECT_EQ(
        buried_surface(three, std::vector<float>(2, 1.0f), 960, 1.4f, std::vector<std::uint8_t>(3, 1), context).error(),
        SasaError::radius_count(3, 2));
    const std::vector<MoleculeRole> two_roles{MoleculeRole::First, MoleculeRole::Second};
    const auto mismatch = buried_solvent_excluded_surface_with_options(three, radii, two_roles, 1.4f, kGrid);
    ASSERT_FALSE(mismatch);
    testing::expect_diagnostic(mismatch.error().to_diagnostic(), 5102,
                               "expected one radius and role for each of 3 positions, found 3 radii and 2 roles");
}

TEST(BuriedSurface, RoleWords) {
    EXPECT_EQ(molecule_role_from_str("first"), MoleculeRole::First);
    EXPECT_EQ(molecule_role_from_str("second"), MoleculeRole::Second);
    EXPECT_EQ(molecule_role_from_str("excluded"), MoleculeRole::Excluded);
    for (const char* word : {"First", " first", ""}) EXPECT_FALSE(molecule_role_from_str(word)) << word;
    testing::expect_diagnostic(molecule_role_from_str("third").error().to_diagnostic(), 5101,
                               "\"third\" is not a molecule role; the roles are first, second and excluded");
    EXPECT_EQ(molecule_role_from_str("a\"b\\c\n").error().message(),
              "\"a\\\"b\\\\c\\n\" is not a molecule role; the roles are first, second and excluded");
}

TEST(BuriedSurface, AccessibleAreas) {
    const auto context = context_with(1);
    const std::vector<Position> pair{{0, 0, 0}, {3, 0, 0}};
    const std::vector<float> radii{1.8f, 1.8f};
    const auto none = buried_surface(pair, radii, 960, 1.4f, std::vector<std::uint8_t>{0, 0}, context);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->first_alone, 0.0);
    // With no atom flagged, the first side sums nothing and yields -0.0. EXPECT_EQ treats -0.0 and
    // 0.0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(none->first_alone));
    EXPECT_EQ(none->second_alone, none->together);
    EXPECT_EQ(none->buried, 0.0);
    // The probe-expanded radii are 1.8 + 1.4 = 3.2, so centres 3 apart overlap, while the pair 30
    // apart lies well beyond the 6.4 reach and buries nothing.
    const auto contact = buried_surface(pair, radii, 960, 1.4f, std::vector<std::uint8_t>{1, 0}, context);
    ASSERT_TRUE(contact);
    EXPECT_GT(contact->buried, 1.0);
    const std::vector<Position> apart{{0, 0, 0}, {30, 0, 0}};
    EXPECT_NEAR(buried_surface(apart, radii, 960, 1.4f, std::vector<std::uint8_t>{1, 0}, context)->buried, 0.0, 1e-9);
}

TEST(BuriedSurface, ExcludedAtomsTakeNoPart) {
    const std::vector<Position> atoms{{0, 0, 0}, {2.5f, 0, 0}, {0, 2.5f, 0}};
    const std::vector<float> radii{1.7f, 1.7f, 1.7f};
    const std::vector<MoleculeRole> roles{MoleculeRole::First, MoleculeRole::Second, MoleculeRole::Excluded};
    const auto with = buried_solvent_excluded_surface_with_options(atoms, radii, roles, 1.4f, kGrid);
    const auto without = buried_solvent_excluded_surface_with_options(
        std::span(atoms).first(2), std::span(radii).first(2), std::span(roles).first(2), 1.4f, kGrid);
    ASSERT_TRUE(with);
    EXPECT_EQ(*with, *without);
    EXPECT_GT(with->buried, 1.0);
    EXPECT_EQ(with->buried, (with->first_alone + with->second_alone) - with->together);
    // A surface failure arrives as the surface error itself.
    const SurfaceGridOptions tight{2000, 500000000, 0.5f};
    const auto failed = buried_solvent_excluded_surface_with_options(atoms, radii, roles, 1.4f, tight);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, BuriedSurfaceError::Kind::Surface);
    EXPECT_EQ(failed.error().surface.kind, SasaError::Kind::GridTooLarge);
}

}  // namespace
}  // namespace korvalin::surface
