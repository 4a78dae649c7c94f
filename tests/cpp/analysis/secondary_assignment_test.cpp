// Secondary structure from backbone roles: records found by role, the proline
// flag, chainless residues, altloc visibility and the error order.
#include "analysis/secondary/secondary_structure_assignment.hpp"

#include <gtest/gtest.h>

#include "analysis/interaction_fixture.hpp"
#include "chem/roles/polymer_atom_role.hpp"

namespace korvalin::analysis::secondary {
namespace {

using testing::AtomPairs;
using testing::Molecule;
using Kind = SecondaryStructureError::Kind;

// One residue whose atoms carry roles, not backbone names: N (0), CA (1),
// CD (2), C (3), O (4) and an amide-like H (5) bonded to nothing yet.
core::StructureData proline_like(core::Vec3f cd = {-0.9f, 1.2f, 0}, const char* name = "HYP") {
    Molecule m;
    m.chain()
        .residue(name)
        .atom("X1", "N", core::Vec3f{0, 0, 0})
        .atom("X2", "C", core::Vec3f{1.47f, 0, 0})
        .atom("X3", "C", cd)
        .atom("X4", "C", core::Vec3f{2.0f, 1.4f, 0})
        .atom("X5", "O", core::Vec3f{3.2f, 1.4f, 0})
        .atom("X6", "H", core::Vec3f{-0.5f, -0.8f, 0});
    core::StructureData data = m.finish_data();
    // One value per atom in the order above, with one bit for each role: 1 for N, 2 for CA, 4 for
    // C and 8 for O. CD and the hydrogen get 0, no role, so they can be noticed only through bonds
    // or distance.
    testing::set_integers(data, chem::kPolymerAtomRoleColumn, {1, 2, 0, 4, 8, 0});
    return data;
}

// A null selection hides no atom. EXPECT_TRUE does not leave the function on failure, so the
// return tests records again before reading the first one; a failed lookup then gives false.
bool proline_flag(core::StructureData data) {
    auto records = role_backbones(core::Structure(std::move(data)), nullptr);
    EXPECT_TRUE(records.has_value());
    return records && records->front().proline;
}

TEST(SecondaryAssignment, RecordsComeFromRolesNotNames) {
    auto records = role_backbones(core::Structure(proline_like()), nullptr);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    const chem::secondary::DsspBackbone& r = records->front();
    EXPECT_EQ(r.n, (core::Vec3f{0, 0, 0}));
    // X2, X3 and X4 are all carbons with names that say nothing. Only the role values 2 and 4 tell
    // CA from C and keep CD out of the record.
    EXPECT_EQ(r.ca, (core::Vec3f{1.47f, 0, 0}));
    EXPECT_EQ(r.c, (core::Vec3f{2.0f, 1.4f, 0}));
    EXPECT_EQ(r.o, (core::Vec3f{3.2f, 1.4f, 0}));
}

TEST(SecondaryAssignment, ProlineFlagFromBondsThenFromDistance) {
    struct Case {
        const char* name;
        AtomPairs bonds;
        bool available;
        bool proline;
        // This CD lies 1.5 from the nitrogen, inside the 1.9 reach. The far position used below,
        // (-1.9, 0.1, 0), lies at about 1.903, just outside it. CA is at 1.47 in each case, so CD
        // alone decides the distance test.
        core::Vec3f cd = {-0.9f, 1.2f, 0};
        const char* residue = "HYP";
    };
    // Without the name PRO, the flag needs both CA and CD as heavy neighbours of the nitrogen.
    // Bonds are used if the table lists one for atom 0. The bond {1, 3} joins CA and C only, so
    // that case falls back to distance and finds both carbons.
    const Case cases[] = {
        {"bonded to CA and CD", {{0, 1}, {0, 2}}, true, true},
        // The bond table wins over the distance when it lists the nitrogen.
        {"bonded to CA only, CD near", {{0, 1}}, true, false},
        {"a bonded amide hydrogen is not heavy", {{0, 1}, {0, 5}}, true, false},
        {"no bond table: CA and CD within 1.9", {}, false, true},
        {"available table without a bond of N: distance", {{1, 3}}, true, true},
        {"no bond table, CD out of reach", {}, false, false, {-1.9f, 0.1f, 0}},
        // A proline by name whose ring the model cut back is a proline still.
        {"named PRO, bonded to CA only", {{0, 1}}, true, true, {-1.9f, 0.1f, 0}, "PRO"},
        {"named PRO, no bond table, CD out of reach", {}, false, true, {-1.9f, 0.1f, 0}, "PRO"},
    };
    for (const Case& c : cases) {
        core::StructureData data = proline_like(c.cd, c.residue);
        testing::set_bonds(data, c.bonds, c.available);
        EXPECT_EQ(proline_flag(std::move(data)), c.proline) << c.name;
    }
}

TEST(SecondaryAssignment, ChainlessResiduesKeepEmptyRecordsAndStillGetACode) {
    Molecule m;
    m.chain()
        .residue("ALA")
        .atom("N", "N", core::Vec3f{0, 0, 0})
        .atom("CA", "C", core::Vec3f{1.46f, 0, 0})
        .atom("C", "C", core::Vec3f{2.0f, 1.4f, 0})
        .atom("O", "O", core::Vec3f{3.2f, 1.4f, 0})
        .end_chain()
        .residue("ALA")
        .atom("N", "N", core::Vec3f{9, 0, 0})
        .atom("CA", "C", core::Vec3f{10.46f, 0, 0});
    const core::Structure s = m.finish();
    auto assigned = secondary_structure(s, {});
    ASSERT_TRUE(assigned.has_value());
    ASSERT_EQ(assigned->codes.size(), 2u);
    // Residues and codes run in parallel, and the residue outside any chain keeps its place in
    // both.
    EXPECT_EQ(assigned->residues, (std::vector<core::ResidueIndex>{core::ResidueIndex(0), core::ResidueIndex(1)}));
    EXPECT_EQ(assigned->codes[1], core::SecondaryStructure::Unknown);
    // The caller's structure gained no role column; the private copy had one.
    EXPECT_FALSE(s->annotations.contains(chem::kPolymerAtomRoleColumn));

    core::StructureData data = s.data();
    // Role values are set by hand because role_backbones reads the column and s has none. The
    // chainless residue gets roles for its N and CA, so its empty record below is due to the lack
    // of a chain, not to a lack of roles.
    testing::set_integers(data, chem::kPolymerAtomRoleColumn, {1, 2, 4, 8, 1, 2});
    auto records = role_backbones(core::Structure(std::move(data)), nullptr);
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->front().complete());
    const chem::secondary::DsspBackbone& outside = (*records)[1];
    EXPECT_FALSE(outside.n || outside.ca || outside.c || outside.o);
    // These zeros are unset values, not a sign that the residue belongs to the first chain.
    EXPECT_EQ(outside.model, 0u);
    EXPECT_EQ(outside.chain, 0u);
    EXPECT_FALSE(outside.proline);
}

TEST(SecondaryAssignment, InvalidSettingsComeFirstEvenWithoutRoles) {
    Molecule m;
    m.chain().residue("GLY").atom("CA", "C", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{1, 0, 0});
    const core::Structure s = m.finish();  // no role column, and an ambiguous CA
    chem::secondary::DsspOptions bad;
    bad.min_separation = 0;
    // The two CA atoms would give AmbiguousRole with valid options, as the next test shows for a
    // similar residue. Getting InvalidOptions proves that the settings are checked before any role
    // is looked up.
    auto refused = secondary_structure(s, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Kind::InvalidOptions);
    EXPECT_EQ(refused.error().message(), "secondary-structure options are invalid");
}

TEST(SecondaryAssignment, TwoSurvivingAlphaCarbonsAreAmbiguous) {
    // Two labelled conformers of equal weight keep one under the default
    // rule; two unlabelled copies both survive.
    Molecule labelled;
    labelled.chain()
        .residue("ALA")
        .atom("N", "N", core::Vec3f{0, 0, 0})
        .atom("CA", "C", core::Vec3f{1.46f, 0, 0}, "A")
        .atom("CA", "C", core::Vec3f{1.46f, 0.2f, 0}, "B");
    EXPECT_TRUE(secondary_structure(labelled.finish(), {}).has_value());

    Molecule m;
    m.chain().residue("GLY").atom("N", "N", core::Vec3f{0, 0, 0});
    m.residue("ALA")
        .atom("N", "N", core::Vec3f{3, 0, 0})
        .atom("CA", "C", core::Vec3f{4.46f, 0, 0})
        .atom("CA", "C", core::Vec3f{4.46f, 0.2f, 0});
    const core::Structure s = m.finish();
    auto refused = secondary_structure(s, {});
    ASSERT_FALSE(refused.has_value());
    // The error carries the residue index and the role bit, here 2 for CA. The glycine in front
    // has no CA at all and is passed over, so a missing role is accepted where a doubled one is
    // not.
    EXPECT_EQ(refused.error(), (SecondaryStructureError{Kind::AmbiguousRole, core::ResidueIndex(1), 2}));
    EXPECT_EQ(refused.error().message(), "residue residue(1) has multiple atoms for polymer role 2");

    // A visibility selection that hides one copy resolves it.
    core::StructureData data = s.data();
    testing::set_integers(data, chem::kPolymerAtomRoleColumn, {1, 1, 2, 2});
    // Atom 3, the second CA, is left out, so one candidate remains for role 2. The numbers must be
    // in ascending order, as from_sorted expects.
    const core::AtomSelection visible = core::AtomSelection::from_sorted({0, 1, 2});
    auto position = role_position(data, core::ResidueIndex(1), 2, &visible);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(*position, (core::Vec3f{4.46f, 0, 0}));
}

TEST(SecondaryAssignment, RoleValuesOutsideTheValidRangeCountAsNoRole) {
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{1.46f, 0, 0});
    core::StructureData data = m.finish_data();
    // The value -2 has each bit set except the lowest, so a bare bit test with mask 2 would take
    // the second atom for a CA. The range has to be checked before the bits are.
    testing::set_integers(data, chem::kPolymerAtomRoleColumn, {kRoleValueBound + 1, -2});
    for (std::uint32_t mask : {1u, 2u}) {
        auto position = role_position(data, core::ResidueIndex(0), mask, nullptr);
        // The result has two layers: an error for an ambiguous role, and an empty optional when no
        // atom has the role. Out-of-range values must end in the second.
        ASSERT_TRUE(position.has_value());
        EXPECT_FALSE(position->has_value()) << mask;
    }
}

}  // namespace
}  // namespace korvalin::analysis::secondary
