/*
 * Checks how saccharide rings are found from the bonds of a residue and how their anomeric carbon,
 * symbol and geometry are reported. A fixture sugar is changed, added to a molecule and given its
 * bonds; the finished structure then goes through carbohydrates(), with or without a component
 * provider. Adding the sugar records the row of each atom name, and the expected rings are written
 * with these rows. Ring order matters throughout: the oxygen comes first, followed by the anomeric
 * carbon where there is one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "carbohydrate_fixture.hpp"
#include "chem/carbohydrates/perceive.hpp"

namespace korvalin::chem {
namespace {

using testing::BondRow;
using testing::Molecule;
using testing::SugarResidue;

using Rows = std::vector<std::uint32_t>;

// Plain row numbers of the ring atoms in reported order, so that a failed comparison prints
// readable lists.
Rows rows(const Monosaccharide& m) {
    Rows out;
    for (const core::AtomIndex a : m.ring_atoms) out.push_back(a.value());
    return out;
}

// Works only after the residue has been added to a molecule, because `at` is empty before that and
// a missing name throws.
Rows rows_of(const SugarResidue& r, std::initializer_list<const char*> names) {
    Rows out;
    for (const char* n : names) out.push_back(r.at.at(n));
    return out;
}

// Perceives one residue with its bonds (after `edit` changes them).
CarbohydrateReport perceive_one(SugarResidue& r, const std::function<void(std::vector<BondRow>&)>& edit = {},
                                const ComponentProvider* provider = nullptr) {
    Molecule m;
    m.chain();
    std::vector<BondRow> bonds;
    testing::add(m, r, bonds);
    // The edit runs after the atoms have been added, so it can use their rows, and before the
    // bonds are stored in the structure data.
    if (edit) edit(bonds);
    core::StructureData data = m.finish_data();
    testing::set_bonds(data, bonds);
    auto report = carbohydrates(core::Structure(std::move(data)), provider);
    EXPECT_TRUE(report) << (report ? "" : report.error().to_string());
    // On failure an empty report is returned, so the caller can go on to its own checks without
    // touching a missing value.
    return report ? std::move(*report) : CarbohydrateReport{};
}

TEST(CarbohydrateRings, PyranoseWithItsAnomericCarbon) {
    // The centre is moved off the origin so that a centre left at zero would be noticed.
    SugarResidue nag = testing::pyranose({10, 0, 0});
    const CarbohydrateReport report = perceive_one(nag);
    ASSERT_EQ(report.monosaccharides.size(), 1u);
    const Monosaccharide& m = report.monosaccharides[0];
    EXPECT_EQ(rows(m), rows_of(nag, {"O5", "C1", "C2", "C3", "C4", "C5"}));
    EXPECT_EQ(m.anomeric_atom, core::AtomIndex(nag.at.at("C1")));
    EXPECT_EQ(m.symbol.abbreviation, "GlcNAc");
    EXPECT_EQ(m.residue, core::ResidueIndex(0));
    ASSERT_TRUE(m.geometry);
    EXPECT_NEAR(m.geometry->center[0], 10.0f, 1e-5);
    EXPECT_NEAR(m.geometry->center[1], 0.0f, 1e-5);
    // The ring runs counter-clockwise seen from +z, from O5 at 0 degrees to C1 at 60, so its
    // normal points to +z. The opposite ring order would turn the sign.
    EXPECT_NEAR(m.geometry->normal[2], 1.0f, 1e-6);
    ASSERT_TRUE(m.geometry->anomeric_direction);
    // C1 lies at 60 degrees from the centre, so the unit vector towards it is (cos 60, sin 60) =
    // (0.5, 0.866).
    EXPECT_NEAR((*m.geometry->anomeric_direction)[0], 0.5f, 1e-5);
    EXPECT_NEAR((*m.geometry->anomeric_direction)[1], std::sqrt(3.0f) / 2, 1e-5);
    EXPECT_TRUE(report.links.empty());
    EXPECT_TRUE(report.incomplete_residues.empty());
    EXPECT_FALSE(report.dictionary_version);
}

TEST(CarbohydrateRings, AnomericCarbonOnTheOtherSideReversesTheRing) {
    // O1 moved from C1 to C5 (and C6 away): C5 is the anomeric carbon.
    SugarResidue sugar = testing::pyranose({0, 0, 0});
    sugar.remove("C6");
    sugar.remove("O6");
    // O1 keeps its position beside C1 and only its bond moves, so the result shows that bonds, not
    // distances, decide which carbon is anomeric.
    sugar.bonds = {{"O5", "C1"}, {"C1", "C2"}, {"C2", "C3"}, {"C3", "C4"}, {"C4", "C5"}, {"C5", "O5"}, {"C5", "O1"}};
    const CarbohydrateReport report = perceive_one(sugar);
    ASSERT_EQ(report.monosaccharides.size(), 1u);
    EXPECT_EQ(rows(report.monosaccharides[0]), rows_of(sugar, {"O5", "C5", "C4", "C3", "C2", "C1"}));
    EXPECT_EQ(report.monosaccharides[0].anomeric_atom, core::AtomIndex(sugar.at.at("C5")));
}

TEST(CarbohydrateRings, NoAnomericCarbonWhenBothOrNeitherQualify) {
    // C1 already carries O1; a second exocyclic oxygen on C5 makes both neighbours of the ring
    // oxygen qualify. Without O1 neither does, as C5 carries just C6.
    SugarResidue both = testing::pyranose({0, 0, 0});
    both.bonds.push_back({"C5", "O6"});
    SugarResidue neither = testing::pyranose({0, 0, 0});
    neither.remove("O1");
    for (SugarResidue* r : {&both, &neither}) {
        const CarbohydrateReport report = perceive_one(*r);
        ASSERT_EQ(report.monosaccharides.size(), 1u);
        // With no anomeric carbon to choose the direction, the ring is still reported from O5
        // towards C1, the neighbour with the lower row (0 against 4 for C5).
        EXPECT_EQ(rows(report.monosaccharides[0]), rows_of(*r, {"O5", "C1", "C2", "C3", "C4", "C5"}));
        EXPECT_FALSE(report.monosaccharides[0].anomeric_atom);
        // Centre and normal do not depend on an anomeric carbon; only the direction towards it is
        // left out.
        ASSERT_TRUE(report.monosaccharides[0].geometry);
        EXPECT_FALSE(report.monosaccharides[0].geometry->anomeric_direction);
    }
}

TEST(CarbohydrateRings, FuranoseIsFound) {
    SugarResidue fur;
    fur.component = "FUB";
    // Five ring members stand 72 degrees apart, with O4 closing the ring in place of O5. O1 on C1
    // makes that carbon the anomeric one, so it follows the oxygen.
    fur.atoms = {{"C1", "C", testing::around({0, 0, 0}, 1.2f, 72)},  {"C2", "C", testing::around({0, 0, 0}, 1.2f, 144)},
                 {"C3", "C", testing::around({0, 0, 0}, 1.2f, 216)}, {"C4", "C", testing::around({0, 0, 0}, 1.2f, 288)},
                 {"O4", "O", testing::around({0, 0, 0}, 1.2f, 0)},   {"O1", "O", testing::around({0, 0, 0}, 2.6f, 72)}};
    fur.bonds = {{"O4", "C1"}, {"C1", "C2"}, {"C2", "C3"}, {"C3", "C4"}, {"C4", "O4"}, {"C1", "O1"}};
    const CarbohydrateReport report = perceive_one(fur);
    ASSERT_EQ(report.monosaccharides.size(), 1u);
    EXPECT_EQ(rows(report.monosaccharides[0]), rows_of(fur, {"O4", "C1", "C2", "C3", "C4"}));
    EXPECT_EQ(report.monosaccharides[0].symbol.abbreviation, "Ara");
}

TEST(CarbohydrateRings, RingsThatAreNoSaccharideRings) {
    // `change` edits the residue before it is built, `bonds` edits the bond rows afterwards.
    // Either may be empty.
    struct Case {
        const char* what;
        std::function<void(SugarResidue&)> change;
        std::function<void(std::vector<BondRow>&, const SugarResidue&)> bonds;
    };
    // The returned function outlives this call, so it captures the names and the order by value.
    // It accepts the two atoms in either order, since a bond is stored in one direction only.
    const auto order = [](const char* x, const char* y, core::BondOrder o) {
        return [=](std::vector<BondRow>& bonds, const SugarResidue& r) {
            for (BondRow& b : bonds) {
                if ((b.a == r.at.at(x) && b.b == r.at.at(y)) || (b.a == r.at.at(y) && b.b == r.at.at(x))) b.order = o;
            }
        };
    };
    // Each case spoils one property of a ring that is otherwise accepted. The chord C1-C4, for
    // instance, leaves the six-membered cycle in place but splits it into two of four: C1, C2, C3,
    // C4 and O5, C1, C4, C5.
    const std::vector<Case> cases{
        {"nitrogen in the ring", [](SugarResidue& r) { r.find("C3")->element = "N"; }, {}},
        {"sulfur in the ring", [](SugarResidue& r) { r.find("C3")->element = "S"; }, {}},
        {"two oxygens", [](SugarResidue& r) { r.find("C3")->element = "O"; }, {}},
        {"double bond", {}, order("C2", "C3", core::BondOrder::Double)},
        {"aromatic bond", {}, order("C5", "O5", core::BondOrder::Aromatic)},
        {"chord", [](SugarResidue& r) { r.bonds.push_back({"C1", "C4"}); }, {}},
        {"no bonds", [](SugarResidue& r) { r.bonds.clear(); }, {}},
        {"seven members",
         [](SugarResidue& r) {
             r.atoms.push_back({"C7", "C", core::Vec3f{0, -2, 0}});
             // C7 is put between C5 and O5, so the direct bond has to go; left in place, it would
             // still close the ring of six.
             std::erase(r.bonds, std::pair<std::string, std::string>{"C5", "O5"});
             r.bonds.push_back({"C5", "C7"});
             r.bonds.push_back({"C7", "O5"});
         },
         {}},
    };
    for (const Case& c : cases) {
        SugarResidue r = testing::pyranose({0, 0, 0});
        if (c.change) c.change(r);
        // Both arms need the same type, hence the spelled-out std::function. The lambda reads
        // `r.at` when it is called, by which time perceive_one has filled it.
        const CarbohydrateReport report =
            perceive_one(r, c.bonds ? std::function<void(std::vector<BondRow>&)>([&](auto& b) { c.bonds(b, r); })
                                    : std::function<void(std::vector<BondRow>&)>{});
        EXPECT_TRUE(report.monosaccharides.empty()) << c.what;
        // The residue still counts as a saccharide by its name, so it is listed as incomplete
        // instead of being dropped silently.
        EXPECT_EQ(report.incomplete_residues, std::vector<core::ResidueIndex>{core::ResidueIndex(0)}) << c.what;
    }
}

TEST(CarbohydrateRings, GeometryNeedsFiniteNonCollinearPositions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(SugarResidue&)> change;
    };
    // The bonds stay intact in these cases, so the ring and its anomeric carbon are still found
    // and just the geometry is absent.
    const std::vector<Case> cases{
        {"missing", [](SugarResidue& r) { r.find("C3")->xyz.reset(); }},
        {"not finite", [&](SugarResidue& r) { r.find("C3")->xyz = core::Vec3f{nan, 0, 0}; }},
        {"collinear",
         [](SugarResidue& r) {
             // x grows by 1.4 per atom, from 1.4 for O5 to 8.4 for C5. Points on one line span no
             // plane and so give no normal.
             float x = 0;
             for (const char* n : {"O5", "C1", "C2", "C3", "C4", "C5"}) r.find(n)->xyz = core::Vec3f{x += 1.4f, 0, 0};
         }},
    };
    for (const Case& c : cases) {
        SugarResidue r = testing::pyranose({0, 0, 0});
        c.change(r);
        const CarbohydrateReport report = perceive_one(r);
        ASSERT_EQ(report.monosaccharides.size(), 1u) << c.what;
        EXPECT_FALSE(report.monosaccharides[0].geometry) << c.what;
        EXPECT_EQ(report.monosaccharides[0].anomeric_atom, core::AtomIndex(r.at.at("C1"))) << c.what;
    }
}

TEST(CarbohydrateRings, AlternateLocationsNeverShareARing) {
    // C2 and C3 in locations A and B; the cross bonds C2A-C3B and C2B-C3A
    // close no ring, the A and B paths close one each.
    SugarResidue r = testing::pyranose({0, 0, 0});
    r.find("C2")->alt = "A";
    r.find("C3")->alt = "A";
    // The B atoms repeat the names of the A atoms, so when the residue is added their rows replace
    // those of A in `at`.
    r.atoms.push_back({"C2", "C", testing::around({0, 0, 0}, 1.5f, 120), "B"});
    r.atoms.push_back({"C3", "C", testing::around({0, 0, 0}, 1.5f, 180), "B"});
    // Rows: C1 0, C2A 1, C3A 2, C4 3, ..., C2B 12, C3B 13. The bonds by name
    // went to the B atoms (recorded last); the A atoms get theirs here, with
    // the two cross bonds.
    const CarbohydrateReport report = perceive_one(r, [&](std::vector<BondRow>& bonds) {
        ASSERT_EQ(r.at.at("C2"), 12u);
        // In order: C1-C2A, C2A-C3A and C3A-C4 complete the A path, then come the cross bonds
        // C2A-C3B and C2B-C3A.
        for (const auto& [x, y] :
             std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {1, 13}, {12, 2}}) {
            bonds.push_back({x, y});
        }
    });
    ASSERT_EQ(report.monosaccharides.size(), 2u);
    const std::uint32_t o5 = r.at.at("O5"), c1 = r.at.at("C1"), c4 = r.at.at("C4"), c5 = r.at.at("C5");
    // The two rings share O5, C1, C4 and C5 and differ in the middle pair; the one with the lower
    // rows comes first.
    EXPECT_EQ(rows(report.monosaccharides[0]), (Rows{o5, c1, 1, 2, c4, c5}));
    EXPECT_EQ(rows(report.monosaccharides[1]), (Rows{o5, c1, 12, 13, c4, c5}));
}

TEST(CarbohydrateRings, DegreeLimitAndProviderFindings) {
    // `extra` is the total number of bonds on C6. Two are there already, so 64 adds 62 hydrogens
    // and just meets the limit, while 65 adds 63 and exceeds it.
    for (const std::uint32_t extra : {64u, 65u}) {
        SugarResidue r = testing::pyranose({0, 0, 0});
        Molecule m;
        m.chain();
        std::vector<BondRow> bonds;
        testing::add(m, r, bonds);
        m.residue("DUM");
        for (std::uint32_t i = 0; i < extra - 2; ++i) {
            // The row count is read before the atom is added, which makes it the row the new
            // hydrogen will get.
            bonds.push_back({r.at.at("C6"), m.atoms()});
            m.atom("H", "H", core::Vec3f{float(i), 9, 9});
        }
        core::StructureData data = m.finish_data();
        testing::set_bonds(data, bonds);  // C6 already has C5 and O6
        const auto report = carbohydrates(core::Structure(std::move(data)), nullptr);
        if (extra == 64) {
            EXPECT_TRUE(report);
        } else {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error().code, core::Code::error(6008));
            EXPECT_EQ(report.error().message(), "saccharide graph exceeds traversal degree limit 64");
            EXPECT_TRUE(report.error().context.empty());
        }
    }

    // A provider failure fails the call even for a residue that is no candidate.
    SugarResidue r = testing::pyranose({0, 0, 0});
    Molecule m;
    m.chain();
    std::vector<BondRow> bonds;
    testing::add(m, r, bonds);
    m.residue("ALA").atom("CA", "C", core::Vec3f{9, 9, 9});
    core::StructureData data = m.finish_data();
    testing::set_bonds(data, bonds);
    const core::Structure s(std::move(data));
    // This provider fails when asked for ALA, while the sugar itself has a usable definition.
    const testing::CountingProvider failing(testing::provider_of({testing::pyranose_definition()}), "ALA");
    const auto failed = carbohydrates(s, &failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "broken definition");
    // The same structure succeeds once no name is set to fail, so the error above came from the
    // provider and not from the atoms or bonds.
    const testing::CountingProvider counting(testing::provider_of({testing::pyranose_definition()}));
    const auto fine = carbohydrates(s, &counting);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->dictionary_version, "test-1");
    EXPECT_EQ(fine->monosaccharides.size(), 1u);
}

TEST(CarbohydrateRings, SaccharideDefinitionWithoutSymbol) {
    SugarResidue r = testing::pyranose({0, 0, 0}, "QQQ");
    // Without a definition nothing marks QQQ as a saccharide, so its intact ring is ignored. A
    // definition of saccharide kind makes it a candidate, though its symbol stays unknown.
    EXPECT_TRUE(perceive_one(r).monosaccharides.empty());
    const auto provider = testing::provider_of({testing::pyranose_definition("QQQ")});
    SugarResidue again = testing::pyranose({0, 0, 0}, "QQQ");
    const CarbohydrateReport report = perceive_one(again, {}, provider.get());
    ASSERT_EQ(report.monosaccharides.size(), 1u);
    EXPECT_EQ(report.monosaccharides[0].symbol, kUnknownSnfgSymbol);

    // No candidate at all: an empty report, with the version of the provider.
    Molecule m;
    // A residue that is no candidate is not reported as incomplete either.
    m.chain().residue("ALA").atom("CA", "C", core::Vec3f{0, 0, 0});
    const auto empty = carbohydrates(m.finish(), provider.get());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->monosaccharides.empty());
    EXPECT_TRUE(empty->incomplete_residues.empty());
    EXPECT_EQ(empty->dictionary_version, "test-1");
}

}  // namespace
}  // namespace korvalin::chem
