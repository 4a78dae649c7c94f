/*
 * Builds small structures of sugars and protein residues and checks which links between them
 * carbohydrates() reports. Scene collects atoms and bonds by atom row; a residue has to be added
 * before a bond can name its rows, and perceive() then finishes the structure, attaches the bonds
 * and runs the perception. Proximity uses a Scene with no bond between its residues, so that a
 * link can come from distance alone. Expected links name sugars by the order in which they were
 * added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "carbohydrate_fixture.hpp"
#include "chem/carbohydrates/perceive.hpp"

namespace korvalin::chem {
namespace {

using testing::BondRow;
using testing::Molecule;
using testing::SugarResidue;

// The source of a bond decides how strictly it is judged: the tests accept a file bond tens of Å
// long, while an inferred one must also have a fitting length and fitting neighbours.
constexpr auto kFile = core::BondProvenance::File;
constexpr auto kInferred = core::BondProvenance::InferredDistance;

// A structure assembled residue by residue, with bonds by atom row.
struct Scene {
    Molecule m;
    std::vector<BondRow> bonds;

    Scene() { m.chain(); }

    SugarResidue& sugar(SugarResidue r) {
        // The residue is stored first and then added, so the reference returned is to the object
        // testing::add worked on. Changes to its atoms belong before this call; later ones do not
        // reach the molecule through it.
        sugars.push_back(std::move(r));
        testing::add(m, sugars.back(), bonds);
        return sugars.back();
    }
    // A residue of atoms (name, element, position), bonded in a chain in order.
    std::vector<std::uint32_t> residue(std::string name, std::vector<testing::SugarAtom> atoms) {
        m.residue(name);
        std::vector<std::uint32_t> rows;
        for (const auto& a : atoms) {
            // The atom count before the atom is added is the row it will get, so this line must
            // precede m.atom().
            rows.push_back(m.atoms());
            m.atom(a.name, a.element, a.xyz);
        }
        // Starts at the second row, so a residue with one atom or none gets no bond.
        for (std::size_t i = 1; i < rows.size(); ++i) bonds.push_back({rows[i - 1], rows[i]});
        return rows;
    }
    void bond(std::uint32_t a, std::uint32_t b, core::BondProvenance p) {
        bonds.push_back({a, b, core::BondOrder::Single, p});
    }

    CarbohydrateReport perceive(const ComponentProvider* provider = nullptr, bool spatial = true) {
        core::StructureData data = m.finish_data();
        // Bonds refer to finished atom rows, so they are attached after the molecule has been
        // turned into data and before that is moved into the Structure.
        testing::set_bonds(data, bonds);
        auto report = carbohydrates(core::Structure(std::move(data)), provider, spatial);
        // A failed perception is recorded here and an empty report returned, so callers assert the
        // number of sugars before they index into it.
        EXPECT_TRUE(report) << (report ? "" : report.error().to_string());
        return report ? std::move(*report) : CarbohydrateReport{};
    }

    // A deque, because push_back leaves references to its elements valid. The tests keep the
    // result of sugar() while adding more; a vector could move the residues away.
    std::deque<SugarResidue> sugars;
};

// acceptor and donor are sugar indices, and without an acceptor index the link is a terminal one.
// Of the atoms, the donor's comes first and the acceptor's second.
CarbohydrateLink glycosidic_link(std::optional<std::size_t> acceptor, std::size_t donor, std::uint32_t d,
                                 std::uint32_t a, core::BondProvenance p) {
    return CarbohydrateLink{acceptor, donor, core::AtomIndex(d), core::AtomIndex(a), p};
}

core::Vec3f offset(const SugarResidue& r, const char* name, float dx, float dy = 0) {
    // The atom must exist and have a position, since neither is checked. The leading star opens
    // the optional xyz, not the iterator.
    const core::Vec3f p =
        *std::find_if(r.atoms.begin(), r.atoms.end(), [&](const auto& a) { return a.name == name; })->xyz;
    return {p[0] + dx, p[1] + dy, p[2]};
}

TEST(GlycosidicLinks, FileBondsWhateverTheirLength) {
    Scene s;
    SugarResidue& a = s.sugar(testing::pyranose({0, 0, 0}));
    SugarResidue& b = s.sugar(testing::pyranose({30, 0, 0}));
    const auto asn = s.residue("ASN", {{"CG", "C", core::Vec3f{60, 0, 0}}, {"ND2", "N", core::Vec3f{61, 0, 0}}});
    s.bond(a.at.at("C1"), b.at.at("O4"), kFile);
    s.bond(b.at.at("C1"), asn[1], kFile);
    const CarbohydrateReport report = s.perceive();
    ASSERT_EQ(report.monosaccharides.size(), 2u);
    // Sugar 0 gives its C1 and sugar 1 receives it on O4, so the acceptor index is 1 and the donor
    // index 0.
    EXPECT_EQ(report.links, (std::vector{glycosidic_link(1, 0, a.at.at("C1"), b.at.at("O4"), kFile)}));
    // ASN is not a sugar and has no index, so its link goes to terminal_links with an empty
    // acceptor.
    EXPECT_EQ(report.terminal_links, (std::vector{glycosidic_link(std::nullopt, 1, b.at.at("C1"), asn[1], kFile)}));
}

TEST(GlycosidicLinks, InferredBondsPassChemicalAndDistanceTests) {
    struct Case {
        const char* what;
        bool keep_o1;    // the donor C1 also carries its own O1
        float distance;  // from C1 to the acceptor O4
        bool crowded;    // O4 has a second heavy neighbour
        bool linked;
    };
    // The cases start from one that links and each change one condition. The lengths enclose the
    // accepted range: 1.43 passes, 0.95 and 2.05 do not.
    for (const Case& c : {
             Case{"plain", false, 1.43f, false, true},
             Case{"own O1", true, 1.43f, false, false},
             Case{"too short", false, 0.95f, false, false},
             Case{"too long", false, 2.05f, false, false},
             Case{"crowded acceptor", false, 1.43f, true, false},
         }) {
        Scene s;
        SugarResidue donor = testing::pyranose({0, 0, 0});
        if (!c.keep_o1) donor.remove("O1");
        SugarResidue& a = s.sugar(std::move(donor));
        SugarResidue acceptor = testing::pyranose({30, 0, 0});
        // Only O4 is moved next to the donor's C1; the rest of the acceptor stays about 30 Å away.
        // It has to be moved before the residue is added to the scene.
        acceptor.find("O4")->xyz = offset(a, "C1", c.distance);
        SugarResidue& b = s.sugar(std::move(acceptor));
        s.bond(a.at.at("C1"), b.at.at("O4"), kInferred);
        if (c.crowded) s.bond(b.at.at("O4"), b.at.at("C6"), kFile);
        // The spatial search is off, so a link can only come from the bond listed above.
        const CarbohydrateReport report = s.perceive(nullptr, false);
        ASSERT_EQ(report.monosaccharides.size(), 2u) << c.what;
        EXPECT_EQ(report.links.size(), c.linked ? 1u : 0u) << c.what;
        if (c.linked) {
            EXPECT_EQ(report.links[0], glycosidic_link(1, 0, a.at.at("C1"), b.at.at("O4"), kInferred));
        }
        EXPECT_TRUE(report.terminal_links.empty()) << c.what;
    }
}

TEST(GlycosidicLinks, InferredBondsToProteinAcceptors) {
    struct Case {
        const char* residue;
        const char* atom;
        bool linked;
        bool to_cb = false;  // the bond goes to CB instead
    };
    // Residue and atom name must fit together, in upper case: OG counts in SER but not in LYS, and
    // neither "ser" nor the O of SER is accepted.
    for (const Case& c :
         {Case{"SER", "OG", true}, Case{"ser", "OG", false}, Case{"SER", "O", false}, Case{"SER", "OG", false, true},
          Case{"THR", "OG1", true}, Case{"TYR", "OH", true}, Case{"LYS", "OG", false}}) {
        Scene s;
        SugarResidue donor = testing::pyranose({0, 0, 0});
        donor.remove("O1");
        SugarResidue& a = s.sugar(std::move(donor));
        // Both atoms lie on one line from C1, the oxygen at 1.43 Å and CB at 2.9 Å, which leaves
        // 1.47 Å between them.
        const auto side =
            s.residue(c.residue, {{"CB", "C", offset(a, "C1", 2.9f)}, {c.atom, "O", offset(a, "C1", 1.43f)}});
        // In the to_cb case the bond ends on the carbon while OG is still at linking distance,
        // which shows that the bonded atom is judged and not a near one.
        s.bond(a.at.at("C1"), side[c.to_cb ? 0 : 1], kInferred);
        const CarbohydrateReport report = s.perceive(nullptr, false);
        const std::vector<CarbohydrateLink> expected =
            c.linked ? std::vector{glycosidic_link(std::nullopt, 0, a.at.at("C1"), side[1], kInferred)}
                     : std::vector<CarbohydrateLink>{};
        EXPECT_EQ(report.terminal_links, expected) << c.residue << " " << c.atom;
    }
}

// The fixture's own C1-O1 and O5-C1 bonds, and an extra C1-O3 bond, all stay
// inside the residue.
TEST(GlycosidicLinks, SameResidueBondsAreNoLinks) {
    Scene s;
    SugarResidue& a = s.sugar(testing::pyranose({0, 0, 0}));
    // The bond comes from the file, so its length cannot be what rules it out.
    s.bond(a.at.at("C1"), a.at.at("O3"), kFile);
    const CarbohydrateReport report = s.perceive();
    ASSERT_EQ(report.monosaccharides.size(), 1u);
    EXPECT_TRUE(report.links.empty());
    EXPECT_TRUE(report.terminal_links.empty());
}

TEST(GlycosidicLinks, LinksSortByDonorThenAcceptor) {
    // Residue a lists C1 last, so its link comes after b's in the bond table.
    Scene s;
    SugarResidue first = testing::pyranose({0, 0, 0});
    std::rotate(first.atoms.begin(), first.atoms.begin() + 1, first.atoms.end());
    SugarResidue& a = s.sugar(std::move(first));
    SugarResidue& b = s.sugar(testing::pyranose({30, 0, 0}));
    SugarResidue& c = s.sugar(testing::pyranose({60, 0, 0}));
    const auto ser = s.residue("SER", {{"CB", "C", core::Vec3f{90, 0, 0}}, {"OG", "O", core::Vec3f{91, 0, 0}}});
    const auto cys = s.residue("CYS", {{"CB", "C", core::Vec3f{95, 0, 0}}, {"SG", "S", core::Vec3f{96, 0, 0}}});
    // The bond of donor 1 is listed before that of donor 0, and the expected links have donor 0
    // first. Sorting by acceptor would give the opposite order, since the acceptors are 2 and 0.
    s.bond(b.at.at("C1"), a.at.at("O4"), kFile);
    s.bond(a.at.at("C1"), c.at.at("O4"), kFile);
    // CYS is bonded before SER although its atoms have higher rows. Both links have donor 2, so
    // the acceptor atom decides and SER must come first.
    s.bond(c.at.at("C1"), cys[1], kFile);
    s.bond(c.at.at("C1"), ser[1], kFile);
    const CarbohydrateReport report = s.perceive();
    EXPECT_EQ(report.links, (std::vector{glycosidic_link(2, 0, a.at.at("C1"), c.at.at("O4"), kFile),
                                         glycosidic_link(0, 1, b.at.at("C1"), a.at.at("O4"), kFile)}));
    EXPECT_EQ(report.terminal_links, (std::vector{glycosidic_link(std::nullopt, 2, c.at.at("C1"), ser[1], kFile),
                                                  glycosidic_link(std::nullopt, 2, c.at.at("C1"), cys[1], kFile)}));
}

// A bare anomeric carbon (its O1 absent from the structure, named by the
// definition) near hydroxyl oxygens of serines.
struct Proximity {
    Scene scene;
    // Points into scene.sugars, so it is valid as long as this object lives; a copy would still
    // point at the original's sugar.
    SugarResidue* donor = nullptr;
    std::vector<std::uint32_t> acceptors;

    explicit Proximity(std::vector<float> distances, bool second_donor = false) {
        SugarResidue bare = testing::pyranose({0, 0, 0});
        bare.remove("O1");
        donor = &scene.sugar(std::move(bare));
        float dy = 0;
        for (const float d : distances) {
            // CB is placed 1.4 Å beyond OG as seen from C1, so the oxygen is the nearer atom of
            // the serine.
            const auto ser = scene.residue(
                "SER", {{"CB", "C", offset(*donor, "C1", d + 1.4f, dy)}, {"OG", "O", offset(*donor, "C1", d, dy)}});
            acceptors.push_back(ser[1]);
            // Each further serine is shifted slightly sideways, so equal distances would not put
            // two atoms on one point.
            dy += 0.01f;
        }
        if (second_donor) {
            // A second bare sugar whose C1 lies 1.5 Å beyond the first acceptor.
            const core::Vec3f og = offset(*donor, "C1", distances.front());
            SugarResidue other = testing::pyranose({0, 0, 0});
            other.remove("O1");
            // The C1 position is saved before the loop, which moves that atom too. All atoms shift
            // by the same vector, so the ring keeps its shape and C1 ends up 1.5 Å from the oxygen
            // and 3 Å from the first C1.
            const core::Vec3f c1 = offset(other, "C1", 0);
            for (auto& a : other.atoms) {
                (*a.xyz)[0] += og[0] + 1.5f - c1[0];
                (*a.xyz)[1] += og[1] - c1[1];
                (*a.xyz)[2] += og[2] - c1[2];
            }
            scene.sugar(std::move(other));
        }
    }
};

TEST(GlycosidicLinks, SpatialFallbackPairsUnambiguousSites) {
    const auto provider = testing::provider_of({testing::pyranose_definition()});
    {
        Proximity p({1.5f});
        const CarbohydrateReport report = p.scene.perceive(provider.get(), true);
        ASSERT_EQ(report.monosaccharides.size(), 1u);
        EXPECT_EQ(report.monosaccharides[0].anomeric_atom, core::AtomIndex(p.donor->at.at("C1")));
        // No bond joins the two residues, yet the link found by distance is reported as inferred.
        EXPECT_EQ(report.terminal_links,
                  (std::vector{glycosidic_link(std::nullopt, 0, p.donor->at.at("C1"), p.acceptors[0], kInferred)}));
        EXPECT_TRUE(report.links.empty());
    }
    {
        Proximity p({1.5f});
        // The same geometry gives nothing with the search off, so the link above came from the
        // search.
        EXPECT_TRUE(p.scene.perceive(provider.get(), false).terminal_links.empty());
    }
    {
        // Without definitions the bare C1 is no anomeric carbon at all.
        Proximity p({1.5f});
        const CarbohydrateReport report = p.scene.perceive(nullptr, true);
        EXPECT_FALSE(report.monosaccharides[0].anomeric_atom);
        EXPECT_TRUE(report.terminal_links.empty());
    }
    {
        Proximity p({1.5f, 1.9f});
        // Both oxygens are within reach, and the nearer one is not preferred: an ambiguous site
        // gets no link.
        EXPECT_TRUE(p.scene.perceive(provider.get(), true).terminal_links.empty());
    }
    {
        Proximity p({1.5f, 2.5f});
        // At 2.5 Å the second oxygen no longer competes, so the reach ends somewhere between 1.9
        // and 2.5 Å.
        EXPECT_EQ(p.scene.perceive(provider.get(), true).terminal_links.size(), 1u);
    }
    {
        Proximity p({1.5f}, true);
        const CarbohydrateReport report = p.scene.perceive(provider.get(), true);
        ASSERT_EQ(report.monosaccharides.size(), 2u);
        // The rule holds from the acceptor's side as well: an oxygen 1.5 Å from two bare C1 atoms
        // is linked to neither.
        EXPECT_TRUE(report.terminal_links.empty());
        EXPECT_TRUE(report.links.empty());
    }
}

}  // namespace
}  // namespace korvalin::chem
