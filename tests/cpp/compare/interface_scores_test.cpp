/*
 * Checks scores of the interface between two chains, from atom selection up to the final numbers.
 * chain_atoms picks the atoms of a chain and atom_infos classifies them; those results feed the
 * contact search, DockQ and the QS score. The whole-structure calls run on a synthetic dimer,
 * while the lower-level ones take hand-placed positions so that the expected value can be worked
 * out. DockQ contacts exclude a pair exactly at the cutoff and QS contacts include it, and both
 * rules are pinned here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "compare/scoring/docking_quality.hpp"
#include "compare/scoring/interface.hpp"
#include "compare/scoring/quaternary.hpp"
#include "complex_fixture.hpp"

namespace korvalin::compare {
namespace {

using testing::Complex;
using NS = core::contract::Namespace;

TEST(InterfaceAtoms, ChainsByIdentifier) {
    // Each chain gets a label and an auth identifier. Two chains share auth P, so looking up P
    // returns atoms of both, the water included.
    Complex c;
    c.chain("A", "P").residue("ALA", 1).atoms({{"CA", {0, 0, 0}}, {"CB", {1, 0, 0}}});
    c.chain("B", "Q").residue("ALA", 1).atoms({{"CA", {5, 0, 0}}});
    c.chain("C", "P").residue("HOH", 1).atoms({{"O", {9, 0, 0}}});
    const auto s = c.finish();
    EXPECT_EQ(chain_atoms(s, "P", NS::Auth).value(), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(chain_atoms(s, "A", NS::Label).value(), (std::vector<std::size_t>{0, 1}));
    // Identifiers are case-sensitive, and an unknown one gives an empty list, not an error.
    EXPECT_TRUE(chain_atoms(s, "a", NS::Label).value().empty());
    const auto e = chain_atoms(s, "A", NS::Explicit);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().code(), 6103);
    EXPECT_EQ(e.error().message(), "comparison requires a concrete label or auth identifier namespace");
}

TEST(InterfaceAtoms, ClassesAndRepresentatives) {
    Complex c;
    c.chain("A")
        .residue("GLY", 1)
        .atom("N", "N", {{0, 0, 0}})
        .atom("CA", "C", {{1, 0, 0}})  // 0, 1
        .residue("ALA", 2)
        .atom("CA", "C", {{2, 0, 0}})  // 2
        .residue("GLY", 3)
        .atom("CA", "C", {{3, 0, 0}})
        .atom("CB", "C", {{4, 0, 0}});  // 3, 4
    c.chain("B")
        .residue("ALA", 1)
        .atom("CB", "N", {{5, 0, 0}})  // 5: a CB that is nitrogen
        .atom("CA", "", {{6, 0, 0}})
        .atom("HA", "", {{7, 0, 0}})
        .atom("HG1", "", {{8, 0, 0}});  // 6, 7, 8
    const auto infos = atom_infos(c.finish());
    ASSERT_EQ(infos.size(), 9u);
    std::vector<std::size_t> representatives;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].representative) representatives.push_back(i);
    }
    // Glycine 1 is represented by its CA and glycine 3 by its CB, since it has one. Alanine 2 has
    // a CA but no CB and gets no representative: CA stands in for glycine only.
    EXPECT_EQ(representatives, (std::vector<std::size_t>{1, 4}));
    EXPECT_EQ(infos[5].residue, 3u);  // ordinals run across chains
    // Judging by the atom name alone would be wrong here; the element decides when it is given.
    EXPECT_FALSE(infos[5].backbone);
    // The fields are residue ordinal, heavy atom, backbone and representative. Without an element
    // the name has to settle the class.
    EXPECT_EQ(infos[6], (AtomInfo{3, true, true, false}));    // "CA", no element
    EXPECT_EQ(infos[7], (AtomInfo{3, false, false, false}));  // "HA": hydrogen
    EXPECT_EQ(infos[8], (AtomInfo{3, true, false, false}));   // "HG1": mercury by name
}

// Receptor chain A and ligand chain B of three residues each; the ligand
// shifted by `shift`; each residue has N, CA, C, O and CB.
core::Structure dimer(core::Vec3f shift = {0, 0, 0}, bool small_ligand = false) {
    Complex c;
    for (int side = 0; side < 2; ++side) {
        c.chain(side == 0 ? "A" : "B");
        for (int k = 0; k < 3; ++k) {
            // Residues stand 3.8 apart along x. The chains face each other: receptor CB atoms lie
            // at y = 2 and unshifted ligand ones at y = 4, so the interface has contacts at shift
            // zero.
            const float x = 3.8f * static_cast<float>(k) + (side == 1 ? shift[0] : 0.0f);
            const float y = side == 0 ? 0.0f : 6.0f + shift[1];
            const float z = side == 0 ? 0.0f : shift[2];
            const float dy = side == 0 ? 1.0f : -1.0f;
            c.residue(small_ligand && side == 1 ? "LIG" : "ALA", k + 1);
            // These atom names match no backbone atom, which leaves the ligand nothing to
            // superpose. With three atoms per residue the structure has 15 + 9 = 24 atoms instead
            // of 30.
            if (small_ligand && side == 1) {
                c.atoms({{"C1", {x, y, z}}, {"C2", {x + 1, y + dy, z + 0.5f}}, {"O1", {x + 2, y, z + 1}}});
                continue;
            }
            c.atoms({{"N", {x, y, z}},
                     {"CA", {x + 1, y + dy, z + 0.5f}},
                     {"C", {x + 2, y, z + 1}},
                     {"O", {x + 2, y - dy, z + 1.5f}},
                     {"CB", {x + 1, y + 2 * dy, z}}});
        }
    }
    return c.finish();
}

TEST(Dockq, IdenticalAndShiftedModels) {
    const auto native = dimer();
    const auto same = dockq_in_namespace(native, native, "A", "B", NS::Label, {});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->fnat, 1.0);
    EXPECT_EQ(same->fnonnat, 0.0);
    EXPECT_NEAR(same->ligand_rmsd, 0.0, 1e-6);
    EXPECT_NEAR(same->interface_rmsd, 0.0, 1e-6);
    EXPECT_NEAR(same->score, 1.0, 1e-12);

    // The ligand moved 2 A off the receptor: its RMSD is the shift.
    const auto moved = dockq_in_namespace(dimer({0, 0, 2}), native, "A", "B", NS::Label, {});
    ASSERT_TRUE(moved.has_value());
    EXPECT_NEAR(moved->ligand_rmsd, 2.0, 1e-5);
    // The interface fit covers both sides, so it spreads the shift and its RMSD is checked only
    // for being clearly above zero.
    EXPECT_GT(moved->interface_rmsd, 0.1);
    EXPECT_LT(moved->score, 1.0);
    // A model whose ligand has left makes no contact at all.
    const auto gone = dockq_in_namespace(dimer({0, 40, 0}), native, "A", "B", NS::Label, {});
    // With no model contacts the non-native fraction would be 0 / 0; it is defined as 0.
    EXPECT_EQ(gone->fnat, 0.0);
    EXPECT_EQ(gone->fnonnat, 0.0);
}

TEST(Dockq, ContactsAreStrict) {
    // Both atoms are heavy, but neither backbone nor representative; being heavy is enough for a
    // contact.
    const std::vector<AtomInfo> infos{{0, true, false, false}, {1, true, false, false}};
    const std::vector<std::size_t> r{0}, l{1};
    const Sides sides{r, l, infos};
    const std::vector<geom::Position> at{{0, 0, 0}, {5, 0, 0}}, inside{{0, 0, 0}, {4.999f, 0, 0}};
    EXPECT_TRUE(sides.residue_pairs(5.0f, at).empty());
    EXPECT_EQ(sides.residue_pairs(5.0f, inside).size(), 1u);
}

TEST(Dockq, ValidationAndFailures) {
    const auto native = dimer();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float cutoff : {0.0f, -1.0f, inf, std::nanf("")}) {
        DockqOptions o;
        o.contact_distance = cutoff;
        // The scale is invalid as well, so getting InvalidCutoff shows that the contact distance
        // is checked first.
        o.ligand_scale = 0.0;
        EXPECT_EQ(dockq_in_namespace(native, native, "A", "B", NS::Label, o).error().kind,
                  CompareError::Kind::InvalidCutoff)
            << cutoff;
    }
    DockqOptions scale;
    scale.ligand_scale = 0.0;
    EXPECT_EQ(dockq_in_namespace(native, native, "A", "B", NS::Label, scale).error().kind,
              CompareError::Kind::InvalidLengthScale);

    const auto small = dimer({0, 0, 0}, true);
    EXPECT_EQ(dockq_in_namespace(small, small, "A", "B", NS::Label, {}).error().kind,
              CompareError::Kind::NoEligiblePairs);

    // Different atom counts fail before the (explicit) chain lookup.
    EXPECT_EQ(dockq_in_namespace(small, native, "A", "B", NS::Explicit, {}).error(),
              CompareError::length_mismatch(24, 30));
    EXPECT_EQ(dockq_in_namespace(native, native, "A", "B", NS::Explicit, {}).error().kind,
              CompareError::Kind::AmbiguousNamespace);
}

TEST(QsScore, IdenticalModelAndWeights) {
    const auto native = dimer();
    EXPECT_EQ(qs_score_in_namespace(native, native, "A", "B", 12.0f, NS::Label, false).value(), 1.0);

    // One representative per chain: native 5 A apart, model 6 A apart.
    const std::vector<AtomInfo> infos{{0, true, false, true}, {1, true, false, true}, {2, true, false, true}};
    const std::vector<std::size_t> a{0}, b{1, 2};
    const std::vector<geom::Position> n5{{0, 0, 0}, {5, 0, 0}, {100, 0, 0}};
    const std::vector<geom::Position> m6{{0, 0, 0}, {6, 0, 0}, {100, 0, 0}};
    // A shared contact loses the distance difference over the cutoff: |6 - 5| / 12. Its weight
    // cancels because it is the only contact; the third atom is out of reach.
    EXPECT_DOUBLE_EQ(qs_on_positions(12.0f, m6, n5, a, b, infos, false).value(), 1.0 - 1.0 / 12.0);

    // Shared contact at 5 A plus one at 9.28 A in the native only.
    const std::vector<geom::Position> n2{{0, 0, 0}, {5, 0, 0}, {0, 9.28f, 0}};
    const std::vector<geom::Position> m2{{0, 0, 0}, {5, 0, 0}, {0, 90, 0}};
    // The contact at 5 A weighs 1 and the one at 9.28 A weighs exp(-2), about 0.135. The missing
    // one scores 0 but stays in the denominator: 1 / 1.135, about 0.881.
    EXPECT_NEAR(qs_on_positions(12.0f, m2, n2, a, b, infos, false).value(), 1.0 / (1.0 + std::exp(-2.0)), 1e-6);

    // Far apart in both: 1, or NoEligiblePairs when contacts are required.
    const std::vector<geom::Position> far{{0, 0, 0}, {50, 0, 0}, {100, 0, 0}};
    // The last argument decides whether having no contacts counts as agreement or as an error.
    EXPECT_EQ(qs_on_positions(12.0f, far, far, a, b, infos, false).value(), 1.0);
    EXPECT_EQ(qs_on_positions(12.0f, far, far, a, b, infos, true).error().kind, CompareError::Kind::NoEligiblePairs);
    EXPECT_EQ(qs_on_positions(0.0f, far, far, a, b, infos, false).error().kind, CompareError::Kind::InvalidCutoff);
}

TEST(QsScore, ContactsAreInclusiveAndUnordered) {
    const std::vector<geom::Position> at{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}};
    const Representatives all{{0, 0}, {1, 1}, {2, 2}};
    // One chain named twice: each pair once, no residue with itself.
    const ContactMap within = contact_distances(5.0f, at, all, all);
    EXPECT_EQ(within, (ContactMap{{{0, 1}, 5.0}, {{1, 2}, 5.0}}));
    EXPECT_EQ(contact_distances(12.0f, at, all, all).size(), 3u);
}

}  // namespace
}  // namespace korvalin::compare
