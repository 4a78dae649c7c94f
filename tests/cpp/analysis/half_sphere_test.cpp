#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "analysis/interaction/half_sphere.hpp"
#include "interaction_fixture.hpp"
#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::testing::Molecule;
using testing::context_with;
using testing::set_integers;
using Records = std::vector<HalfSphereExposure>;
using testing::kNaN;

struct ExposureResidue {
    core::Vec3f ca;
    std::optional<core::Vec3f> cb;  // none: a glycine (its CA carries role 2 only)
};

// One residue per entry: N (role 1), CA (role 2), CB (role 131072) when
// given; `roles` overrides the role column (one value per atom).
core::StructureData residues_of(const std::vector<ExposureResidue>& list,
                                std::optional<std::vector<std::optional<std::int64_t>>> roles = std::nullopt) {
    Molecule m;
    m.chain();
    std::vector<std::optional<std::int64_t>> values;
    for (const ExposureResidue& r : list) {
        m.residue(r.cb ? "ALA" : "GLY");
        m.atom("N", "N", core::Vec3f{r.ca[0] - 1, r.ca[1], r.ca[2]});
        m.atom("CA", "C", r.ca);
        values.insert(values.end(), {1, 2});
        if (r.cb) {
            m.atom("CB", "C", *r.cb);
            values.push_back(131072);
        }
    }
    core::StructureData data = m.finish_data();
    set_integers(data, "polymer_atom_role", roles.value_or(values));
    return data;
}

TEST(HalfSphereExposure, CountsBySide) {
    // Residue 0 points its side chain along +x; residue 1 lies ahead of it at
    // x = 5, residue 2 behind at x = -5, residue 3 (a glycine) ahead too, and
    // residue 4 in the plane through residue 0's alpha carbon (lower).
    const core::Structure s(residues_of({{{0, 0, 0}, core::Vec3f{1, 0, 0}},
                                         {{5, 0, 0}, core::Vec3f{5, 1, 0}},
                                         {{-5, 0, 0}, core::Vec3f{-5, 1, 0}},
                                         {{3, 0, 0}, std::nullopt},
                                         {{0, 6, 0}, core::Vec3f{0, 7, 0}}}));
    const auto ctx = context_with(1);
    auto records = half_sphere_exposure(s, spatial::SpatialBackend::Auto, ctx, 6.0f);
    ASSERT_TRUE(records);
    // 1 and 2 are 10 apart; 1 to 4 is 7.8 and 2 to 4 as far. 4 sees 0 behind.
    EXPECT_EQ(*records, (Records{{0, 1, 2}, {1, 0, 1}, {2, 0, 1}, {4, 0, 1}}));
    EXPECT_EQ(protein_domain(s), 5u);  // the glycine counts here
    // The bound is inclusive: at a radius of 5, residue 1 still counts.
    auto exact = half_sphere_exposure(s, spatial::SpatialBackend::BruteForce, ctx, 5.0f);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->front(), (HalfSphereExposure{0, 1, 1}));

    auto nan_radius = half_sphere_exposure(s, spatial::SpatialBackend::Auto, ctx, kNaN);
    ASSERT_FALSE(nan_radius);
    EXPECT_EQ(nan_radius.error().message(),
              "half-sphere neighbour search failed: cutoff must be finite and non-negative");
    EXPECT_EQ(nan_radius.error().to_diagnostic().code, core::Code::error(4002));
}

TEST(HalfSphereExposure, BothRolesOnOneAtomCountLower) {
    // Residue 0's alpha carbon carries 131074 (both carbon bits), no other
    // atom either role: zero direction, so every neighbour counts lower.
    const core::Structure s(residues_of({{{0, 0, 0}, std::nullopt}, {{3, 0, 0}, core::Vec3f{4, 0, 0}}},
                                        std::vector<std::optional<std::int64_t>>{1, 131074, 1, 2, 131072}));
    EXPECT_EQ(*role_atom(s, 0, kProteinAlphaCarbonRole), std::optional<std::uint32_t>(1));
    EXPECT_EQ(*role_atom(s, 0, kProteinBetaCarbonRole), std::optional<std::uint32_t>(1));
    auto records = half_sphere_exposure(s, spatial::SpatialBackend::Auto, context_with(1), 4.0f);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (Records{{0, 0, 1}, {1, 0, 1}}));
}

TEST(HalfSphereExposure, RoleErrors) {
    const auto ctx = context_with(1);
    // No role column, then a text column under the name.
    core::StructureData plain = residues_of({{{0, 0, 0}, core::Vec3f{1, 0, 0}}});
    plain.annotations = core::AtomAnnotations{};
    core::StructureData text = plain;
    text.annotations.insert("polymer_atom_role", *core::SymbolColumn::from_entries({{0, core::Presence::Present},
                                                                                    {0, core::Presence::Present},
                                                                                    {0, core::Presence::Present}}));
    for (const auto* data : {&plain, &text}) {
        const core::Structure s(*data);
        auto missing = half_sphere_exposure(s, spatial::SpatialBackend::Auto, ctx, kNaN);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(),
                  "half-sphere exposure requires explicit CCD polymer atom-role annotations");
        EXPECT_EQ(missing.error().to_diagnostic().code, core::Code::error(6103));
        EXPECT_EQ(protein_domain(s), 0u);
    }

    // Residue 5 holds two alpha carbons (and no beta carbon): the whole call
    // fails, before the NaN radius is looked at.
    std::vector<ExposureResidue> list(6, ExposureResidue{{0, 0, 0}, std::nullopt});
    for (int k = 0; k < 6; ++k) list[k].ca = core::Vec3f{4.0f * k, 0, 0};
    std::vector<std::optional<std::int64_t>> roles;
    for (int k = 0; k < 6; ++k) roles.insert(roles.end(), {1, 2});
    roles[10] = 2;  // residue 5's nitrogen
    const core::Structure twice(residues_of(list, roles));
    auto multiple = half_sphere_exposure(twice, spatial::SpatialBackend::Auto, ctx, kNaN);
    ASSERT_FALSE(multiple);
    EXPECT_EQ(multiple.error().message(), "residue residue(5) has multiple atoms for polymer role 2");
    EXPECT_EQ(multiple.error().to_diagnostic().code, core::Code::error(5105));
    EXPECT_TRUE(multiple.error().to_diagnostic().context.empty());
    // Values of 2^18 and above are no role at all.
    roles[10] = 262144 + 2;
    EXPECT_TRUE(
        half_sphere_exposure(core::Structure(residues_of(list, roles)), spatial::SpatialBackend::Auto, ctx, 1.0f));
}

}  // namespace
}  // namespace korvalin::analysis
