/*
 * Checks backbone angles computed from atom roles and bonds, not from atom names. A small chain
 * fixture keeps its structure data and its role values apart, so a test can alter either one
 * before finish() joins them into a structure. Most tests then ask for the torsions of one model
 * and look at which angles are set; the others call role_atom, the lookup of one role within one
 * residue. Errors are told apart by code and context values.
 */
#include "engine/structure/backbone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "chem/backbone_fixture.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "chem/structure_fixture.hpp"
#include "core/structure/coordinate_store.hpp"

namespace korvalin::engine::structure {
namespace {

using chem::testing::Molecule;
using core::Presence;

constexpr double kDegree = std::numbers::pi / 180.0;

// Three helical residues (N, CA, C, O; roles 1, 2, 4, 8) linked C to N,
// a water (role value 0), then a residue whose only atom is a carbonyl O.
// Atom rows: residue k holds 4k .. 4k + 3; the water 12; the O 13.
struct Chain {
    core::StructureData data;
    // One value per atom row, in row order. Change it before finish(), which writes it into the
    // role column; data itself never gets that column.
    std::vector<std::int64_t> roles;

    Chain() {
        const auto backbone = chem::testing::uniform_peptide(3, -60.0, -45.0);
        Molecule m;
        m.chain();
        for (const auto& residue : backbone) {
            m.residue("ALA").atom("N", "N", residue.n).atom("CA", "C", residue.ca).atom("C", "C", residue.c);
            m.atom("O", "O", residue.o);
        }
        m.residue("HOH").atom("O", "O", core::Vec3f{20, 0, 0});
        m.residue("FOR").atom("O", "O", core::Vec3f{25, 0, 0});
        data = m.finish_data();
        roles = {1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 0, 8};
        // Only N-CA, CA-C and the C-N links are added. For k = 0 these are 0-1, 1-2 and 2-4, where
        // 4 is the N of the next residue; the last residue gets no link onward.
        core::BondTableBuilder bonds;
        for (std::uint32_t k = 0; k < 3; ++k) {
            bonds.push({core::AtomIndex(4 * k), core::AtomIndex(4 * k + 1), {}, core::BondOrder::Single, {}});
            bonds.push({core::AtomIndex(4 * k + 1), core::AtomIndex(4 * k + 2), {}, core::BondOrder::Single, {}});
            if (k < 2)
                bonds.push({core::AtomIndex(4 * k + 2), core::AtomIndex(4 * k + 4), {}, core::BondOrder::Single, {}});
        }
        data.bonds = std::move(bonds).finish_with_availability(true);
    }

    core::Structure finish() {
        std::vector<std::pair<std::int64_t, Presence>> entries;
        for (const std::int64_t r : roles) entries.emplace_back(r, Presence::Present);
        // Works on a copy, so one Chain can be finished again or used without roles afterwards.
        core::StructureData copy = data;
        copy.annotations.insert(chem::kPolymerAtomRoleColumn, *core::IntegerColumn::from_entries(entries));
        return core::Structure(std::move(copy));
    }
};

// On failure this records the error and returns an empty list, so a test that loops over the rows
// or expects none still fails.
std::vector<ResidueTorsions> torsions(const core::Structure& s, std::uint32_t model = 0) {
    auto result = structure_backbone_torsions_model(s, model);
    EXPECT_TRUE(result) << (result ? "" : result.error().primary().to_string());
    return result ? *result : std::vector<ResidueTorsions>{};
}

// The angle must be set, since the optional is read without a check.
double degrees(std::optional<double> radians) { return *radians / kDegree; }

TEST(BackboneTorsions, NeedAnIntegerRoleColumn) {
    Chain chain;
    core::StructureData without = chain.data;
    core::StructureData real = chain.data;
    real.annotations.insert(
        chem::kPolymerAtomRoleColumn,
        *core::RealColumn::from_entries(std::vector<std::pair<double, Presence>>(14, {1.0, Presence::Present})));
    for (core::StructureData* data : {&without, &real}) {
        const auto refused = structure_backbone_torsions_model(core::Structure(*data), 0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().primary().code, core::Code::error(4003));
        EXPECT_EQ(refused.error().primary().context_value("required"), "explicit CCD polymer atom-role annotations");
    }
}

TEST(BackboneTorsions, LinkedResiduesOfOneChain) {
    Chain chain;
    const auto rows = torsions(chain.finish());
    ASSERT_EQ(rows.size(), 4u);  // the water is not listed
    EXPECT_EQ(rows[0].residue, 0u);
    // The list skips residue 3, the water, so the row index and the residue index part here.
    EXPECT_EQ(rows[3].residue, 4u);
    // Phi needs the C of the residue before, which the first residue lacks. Psi and omega need the
    // next residue, so the last linked one has neither; omega is stored with the residue before
    // the peptide bond.
    EXPECT_FALSE(rows[0].torsions.phi);
    EXPECT_TRUE(rows[0].torsions.psi && rows[0].torsions.omega);
    EXPECT_NEAR(degrees(rows[1].torsions.phi), -60.0, 1e-3);
    EXPECT_NEAR(degrees(rows[1].torsions.psi), -45.0, 1e-3);
    // 180 and -180 are the same angle, and rounding may give either sign.
    EXPECT_NEAR(std::abs(degrees(rows[1].torsions.omega)), 180.0, 1e-3);
    EXPECT_TRUE(rows[2].torsions.phi);
    EXPECT_FALSE(rows[2].torsions.psi);
    EXPECT_FALSE(rows[2].torsions.omega);
    // The residue with only a carbonyl oxygen: listed, no angle.
    EXPECT_EQ(rows[3].torsions, geom::BackboneTorsions{});
}

TEST(BackboneTorsions, UnknownBondsLinkNothing) {
    Chain chain;
    // The bond rows stay the same and only the availability flag changes, so the lost angles come
    // from the flag alone.
    chain.data.bonds = core::BondTableBuilder{chain.data.bonds.rows()}.finish_with_availability(false);
    for (const ResidueTorsions& row : torsions(chain.finish())) EXPECT_EQ(row.torsions, geom::BackboneTorsions{});
}

TEST(BackboneTorsions, AmbiguousRoleFailsTheWholeCall) {
    Chain chain;
    // Row 7 is the O of residue 1, whose rows are 4 to 7, and row 5 already has role 2. The other
    // residues are still sound, yet no partial list is returned.
    chain.roles[7] = 2;  // a second alpha carbon in residue 1
    const auto refused = structure_backbone_torsions_model(chain.finish(), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().primary().code, core::Code::error(4002));
    EXPECT_EQ(refused.error().primary().context_value("residue"), "1");
    EXPECT_EQ(refused.error().primary().context_value("required"), "unique polymer role 2");
}

TEST(BackboneTorsions, RoleAtom) {
    Chain chain;
    // The value still has bit 2 set, so a plain bit test would match it. Residue 0 therefore has
    // no atom for role 2, which is an empty result and not an error.
    chain.roles[1] = (1 << 18) | 2;  // past the valid range: never matches
    const core::Structure s = chain.finish();
    const std::optional<std::uint32_t> none;
    EXPECT_EQ(role_atom(s.data(), 0, 2).value(), none);
    EXPECT_EQ(role_atom(s.data(), 1, 2).value(), 5u);
    EXPECT_FALSE(role_atom(s.data(), 1, 1 | 4));  // N and C both share a bit with the mask
    // A residue index past the end also gives an empty result.
    EXPECT_EQ(role_atom(s.data(), 99, 2).value(), none);
    EXPECT_EQ(role_atom(chain.data, 1, 2).value(), none);  // no role column
}

TEST(BackboneTorsions, AlternateConformationsAreNoAmbiguity) {
    // N, then CA in two alternate locations (or one blank and one B), then C.
    const auto residue = [](std::string_view first_alt) {
        Molecule m;
        m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0});
        m.atom("CA", "C", core::Vec3f{1.5, 0, 0}, first_alt).atom("CA", "C", core::Vec3f{1.5, 0.2, 0}, "B");
        m.atom("C", "C", core::Vec3f{2, 1.4, 0});
        core::StructureData data = m.finish_data();
        data.annotations.insert(
            chem::kPolymerAtomRoleColumn,
            *core::IntegerColumn::from_entries(
                {{1, Presence::Present}, {2, Presence::Present}, {2, Presence::Present}, {4, Presence::Present}}));
        return data;
    };
    // A and B never occur in the same conformation, so the two CA atoms do not compete, and row 1
    // comes before row 2.
    EXPECT_EQ(role_atom(residue("A"), 0, 2).value(), 1u);  // the first conformation met
    const auto ambiguous = role_atom(residue(""), 0, 2);   // a blank atom is in every conformation
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().code, core::Code::error(4002));
}

TEST(BackboneTorsions, MissingModelsGiveNothing) {
    Chain chain;
    const core::Structure one = chain.finish();
    EXPECT_TRUE(torsions(one, 1).empty());
    core::StructureData ragged = one.data();
    // Even with a single member, ragged coordinates yield an empty list for model 0 instead of an
    // error.
    ragged.coordinates = core::CoordinateStore::ragged({one});
    EXPECT_TRUE(torsions(core::Structure(std::move(ragged)), 0).empty());
}

}  // namespace
}  // namespace korvalin::engine::structure
