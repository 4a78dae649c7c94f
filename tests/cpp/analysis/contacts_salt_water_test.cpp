/*
 * Runs the atom-contact, salt-bridge and water-bridge searches on small structures whose answer is
 * known by hand, from a plain double loop or from the brute-force backend. Atoms are numbered in
 * the order they are added to a Molecule, so the indices in the expected rows depend on the order
 * of the builder calls. chain_of and WaterScene turn short descriptions into structure data;
 * bonds, charges, flags and cells are attached to that data before it is wrapped in a
 * core::Structure and searched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "analysis/interaction/contact_table.hpp"
#include "analysis/interaction/salt_bridges.hpp"
#include "analysis/interaction/water_bridges.hpp"
#include "core/structure/coordinate_store.hpp"
#include "interaction_fixture.hpp"
#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using namespace testing;
using spatial::SpatialBackend;
using testing::kInf;
using testing::kNaN;

TEST(AtomContacts, CutoffChecksAndRaggedEnsemble) {
    // Atoms 0 and 1 coincide, atom 3 lies exactly 1 A from both, and atom 2 has no usable x
    // coordinate.
    Molecule m;
    m.chain().residue("UNK").atom("A", "C", core::Vec3f{1, 1, 1}).atom("B", "C", core::Vec3f{1, 1, 1});
    m.atom("C", "C", core::Vec3f{kNaN, 1, 1}).atom("D", "C", core::Vec3f{1, 1, 2});
    const core::Structure s = m.finish();
    const auto every = core::AtomSelection::all(4);
    const auto all = core::AtomSelection::from_sorted({0, 1, 3});  // without the NaN atom
    const auto ctx = context_with(1);
    auto refused = collect_contacts(s, every, every, SpatialBackend::Auto, nullptr, 1.0f, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), spatial::SpatialError::non_finite_coordinate(2));
    // -0 is a cutoff of 0: the two coincident atoms only.
    auto zero = collect_contacts(s, all, all, SpatialBackend::Auto, nullptr, -0.0f, ctx);
    ASSERT_TRUE(zero);
    ASSERT_EQ(zero->size(), 1u);
    EXPECT_EQ(contact_at(*zero, 0), (Contact{0, 1, 0.0f}));
    // The cutoff is inclusive: pairs 0-3 and 1-3 are exactly 1.0 apart and are listed. Rows are
    // ordered by first, then second atom.
    auto one = collect_contacts(s, all, all, SpatialBackend::Auto, nullptr, 1.0f, ctx);
    EXPECT_EQ(one->first, (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_EQ(one->second, (std::vector<std::uint32_t>{1, 3, 3}));
    // The smallest negative subnormal is refused although -0 is accepted, so the check is on the
    // value and not on the sign bit. `every` still holds the NaN atom, yet the message is about
    // the cutoff: that check comes first.
    for (const float bad : {kNaN, kInf, -kInf, -std::numeric_limits<float>::denorm_min(), -1.0f}) {
        auto r = collect_contacts(s, every, every, SpatialBackend::Auto, nullptr, bad, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "cutoff must be finite and non-negative");
        EXPECT_EQ(r.error().code(), 4002);
    }
    // A ragged ensemble has no positions.
    core::StructureData ragged = s.data();
    ragged.coordinates = core::CoordinateStore::ragged({s, s});
    auto outside = collect_contacts(core::Structure(ragged), every, every, SpatialBackend::Auto, nullptr, 1.0f, ctx);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "atom 0 is outside the coordinate array");
}

TEST(AtomContacts, EveryBackendGivesTheBruteForcePairsOnce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 15.0f);
    Molecule m;
    m.chain().residue("UNK");
    std::vector<core::Vec3f> points;
    for (int k = 0; k < 600; ++k) {
        points.push_back({u(rng), u(rng), u(rng)});
        m.atom("X", "C", points.back());
    }
    const core::Structure s = m.finish();
    std::vector<Contact> expected;
    // Starting j at i + 1 gives each unordered pair once, without self pairs, already sorted by
    // (first, second). The distances come from contact_distance, and the rows below are compared
    // with them without a tolerance.
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        for (std::uint32_t j = i + 1; j < points.size(); ++j) {
            const float d = contact_distance(s.positions(), nullptr, i, j);
            if (d <= 2.5f) expected.push_back({i, j, d});
        }
    }
    const auto all = core::AtomSelection::all(600);
    for (const auto backend : {SpatialBackend::BruteForce, SpatialBackend::CellList, SpatialBackend::KdTree,
                               SpatialBackend::NeighborList, SpatialBackend::Auto}) {
        auto table = collect_contacts(s, all, all, backend, nullptr, 2.5f, context_with(4));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(contact_at(*table, k), expected[k]);
        std::vector<Contact> streamed;
        // The callback appends to a plain vector without a lock, hence one worker. The visiting
        // order is not relied on, so the rows are sorted before the comparison.
        ASSERT_TRUE(visit_contacts(s, all, all, backend, nullptr, 2.5f, context_with(1),
                                   [&](const Contact& c) { streamed.push_back(c); }));
        std::sort(streamed.begin(), streamed.end(), [](const Contact& a, const Contact& b) {
            return std::pair(a.first, a.second) < std::pair(b.first, b.second);
        });
        EXPECT_EQ(streamed, expected);
    }
}

// The cell-list table of one selection (rows written in place in pair order)
// against the brute-force one: dense and sparse grids, a selection with gaps,
// an atom with a NaN coordinate, one worker and several.
TEST(AtomContacts, CellListTableMatchesBruteForceOnSelectionsAndSparseGrids) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 12.0f);
    Molecule m;
    m.chain().residue("UNK");
    for (int k = 0; k < 900; ++k) {
        // Every fourth atom in a second cluster far away: a sparse grid.
        const float shift = k % 4 == 3 ? 5000.0f : 0.0f;
        m.atom("X", "C", core::Vec3f{u(rng) + shift, u(rng), u(rng)});
    }
    const core::Structure s = m.finish();
    std::vector<std::uint32_t> some;
    for (std::uint32_t k = 0; k < 900; ++k) {
        // Keeps 600 atoms (0, 2, 3, 5, 6, ...). From atom 2 on, the place in the selection differs
        // from the atom index (atom 2 is at place 1), so a search that mixed up the two would show
        // here.
        if (k % 3 != 1) some.push_back(k);
    }
    std::vector<std::uint32_t> near_only;
    for (std::uint32_t k = 0; k < 900; ++k) {
        if (k % 4 != 3) near_only.push_back(k);
    }
    const struct {
        const char* name;
        core::AtomSelection atoms;
    } cases[] = {{"all, sparse", core::AtomSelection::all(900)},
                 {"gaps, sparse", core::AtomSelection::from_sorted(some)},
                 {"one cluster, dense", core::AtomSelection::from_sorted(near_only)}};
    for (const auto& c : cases) {
        auto expected =
            collect_contacts(s, c.atoms, c.atoms, SpatialBackend::BruteForce, nullptr, 2.5f, context_with(1));
        ASSERT_TRUE(expected);
        // Guards the comparison below: two nearly empty tables would agree without showing
        // anything.
        ASSERT_GT(expected->size(), 1000u) << c.name;
        for (const std::size_t workers : {1u, 4u}) {
            for (const auto backend : {SpatialBackend::CellList, SpatialBackend::Auto}) {
                auto table = collect_contacts(s, c.atoms, c.atoms, backend, nullptr, 2.5f, context_with(workers));
                ASSERT_TRUE(table) << c.name;
                EXPECT_EQ(table->first, expected->first) << c.name << ", " << workers << " workers";
                EXPECT_EQ(table->second, expected->second) << c.name << ", " << workers << " workers";
                EXPECT_EQ(table->distance, expected->distance) << c.name << ", " << workers << " workers";
            }
        }
    }
}

// Builds residues of named atoms on a chain; positions given per atom.
struct Residue {
    std::string name;
    std::vector<std::pair<std::string, core::Vec3f>> atoms;
};

// Adds chains, residues and atoms in the order given, so indices run on across residue and chain
// borders. The element is the first letter of the atom name: OD1 gives O, NZ gives N, CA gives C.
// Names must therefore not be empty, and a two-letter element cannot be expressed.
core::StructureData chain_of(const std::vector<std::vector<Residue>>& chains) {
    Molecule m;
    for (const auto& chain : chains) {
        m.chain();
        for (const Residue& r : chain) {
            m.residue(r.name);
            for (const auto& [name, at] : r.atoms) m.atom(name, std::string(1, name[0]), at);
        }
    }
    return m.finish_data();
}

// Pairs within one residue, bonded pairs and periodic images are off here; tests that need them
// set the flag themselves. The initialiser is positional, so it depends on the order of the fields
// in SaltBridgeOptions.
SaltBridgeOptions salt(float maximum) {
    return SaltBridgeOptions{maximum, SpatialBackend::Auto, false, false, false, false};
}

TEST(SaltBridges, TitratableRuleDistancesAndAnnotations) {
    const auto ctx = context_with(1);
    for (const auto& [gap, rows] : {std::pair{3.9f, 1u}, std::pair{4.1f, 0u}}) {
        const core::Structure s(chain_of({{{"ASP", {{"OD1", {0, 0, 0}}}}, {"LYS", {{"NZ", {gap, 0, 0}}}}}}));
        auto r = salt_bridges_with_options(s, salt(4.0f), ctx);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), rows);
        if (rows == 1) {
            EXPECT_EQ(r->row(0), (SaltBridge{0, 1, 3.9f}));
        }
    }
    // Both carboxylate oxygens near one arginine: six atom pairs.
    const core::Structure six(chain_of({{{"ASP", {{"OD1", {0, 0, 0}}, {"OD2", {0, 1, 0}}}},
                                         {"ARG", {{"NE", {3, 0, 0}}, {"NH1", {3, 1, 0}}, {"NH2", {3, 0.5f, 1}}}}}}));
    // Two oxygens times three nitrogens; the longest of these distances is about 3.2, below 4.0.
    // Rows are per atom pair and are not merged per residue pair.
    EXPECT_EQ(salt_bridges_with_options(six, salt(4.0f), ctx)->size(), 6u);

    // +1 annotated on OD1, which the rule makes negative: neither; -1 on NZ
    // likewise; the same sign from both sources counts once.
    auto conflict = chain_of({{{"ASP", {{"OD1", {0, 0, 0}}, {"OD2", {0, 1, 0}}}}, {"LYS", {{"NZ", {3, 0, 0}}}}}});
    set_integers(conflict, "formalcharge", {1, -1, std::nullopt});
    auto c = salt_bridges_with_options(core::Structure(conflict), salt(4.0f), ctx);
    ASSERT_EQ(c->size(), 1u);
    // OD1 is the nearer oxygen (3.0 against 3.16), but its two sources disagree, so just OD2 is
    // left. NZ has no annotated charge and stays a cation by the residue rule.
    EXPECT_EQ(c->row(0).anion, 1u);
    EXPECT_EQ(c->row(0).cation, 2u);

    // Histidine, cysteine and protonation variants give nothing; an "N" only
    // at the start of each chain; OXT anywhere.
    for (const char* name : {"HIS", "CYS", "HIP", "ASH", "GLH", "LYN"}) {
        const core::Structure s(chain_of(
            {{{"GLY", {{"CA", {9, 9, 9}}}},
              {name,
               {{"OD1", {0, 0, 0}}, {"OE1", {0, 1, 0}}, {"NZ", {1, 0, 0}}, {"ND1", {1, 1, 0}}, {"SG", {0, 0, 1}}}},
              {"LYS", {{"NZ", {3, 0, 0}}}},
              {"ASP", {{"OD1", {-3, 0, 0}}}}}}));
        EXPECT_EQ(salt_bridges_with_options(s, salt(2.5f), ctx)->size(), 0u) << name;
    }
    // Nor does a formal charge make a histidine charged, under any name; the
    // chain-start N of a standard HIS still counts by the rule.
    for (const char* name : {"HIS", "HIP", "HSP"}) {
        auto his = chain_of(
            {{{name, {{"N", {0, 3, 0}}, {"ND1", {0, 0, 0}}, {"NE2", {1, 0, 0}}}}, {"ASP", {{"OD1", {0, 1.5f, 0}}}}}});
        // ND1 and NE2 lie 1.5 and 1.8 A from OD1, inside the 2.5 limit, and carry +1, so they
        // would pair if the annotation counted. N is also 1.5 A away: it alone gives the row for
        // HIS, and it gives none under the other two names.
        set_integers(his, "formalcharge", {std::nullopt, 1, 1, -1});
        auto h = salt_bridges_with_options(core::Structure(his), salt(2.5f), ctx);
        const bool standard = std::string_view(name) == "HIS";
        ASSERT_EQ(h->size(), standard ? 1u : 0u) << name;
        if (standard) {
            EXPECT_EQ(h->row(0).cation, 0u);
        }
    }
    // OXT (atom 2) is 1.5 A from both N atoms of its chain, so distance cannot decide between
    // them; being first in the chain does.
    const core::Structure termini(
        chain_of({{{"GLY", {{"N", {0, 0, 0}}}}, {"GLY", {{"N", {0, 3, 0}}}}, {"GLY", {{"OXT", {0, 1.5f, 0}}}}},
                  {{"ALA", {{"N", {10, 0, 0}}, {"OXT", {10, 1, 0}}}}}}));
    auto t = salt_bridges_with_options(termini, salt(2.0f), ctx);
    ASSERT_EQ(t->size(),
              1u);  // first N with the OXT; the second N is not a cation; the one-residue chain is one residue
    // The anion comes first in a row even when its index is the higher one.
    EXPECT_EQ(t->row(0), (SaltBridge{2, 0, 1.5f}));
    SaltBridgeOptions same = salt(2.0f);
    // Adds the pair inside the lone ALA, whose N and OXT are 1 A apart.
    same.include_same_residue = true;
    EXPECT_EQ(salt_bridges_with_options(termini, same, ctx)->size(), 2u);
}

TEST(SaltBridges, BondsAltlocsCellsAndParentNames) {
    const auto ctx = context_with(1);
    auto bonded = chain_of({{{"ASP", {{"OD1", {0, 0, 0}}}}, {"LYS", {{"NZ", {1.4f, 0, 0}}}}}});
    // A bond removes the pair although 1.4 A is well inside the limit; include_bonded brings it
    // back.
    set_bonds(bonded, {{0, 1}});
    EXPECT_EQ(salt_bridges_with_options(core::Structure(bonded), salt(4.0f), ctx)->size(), 0u);
    SaltBridgeOptions keep = salt(4.0f);
    keep.include_bonded = true;
    EXPECT_EQ(salt_bridges_with_options(core::Structure(bonded), keep, ctx)->size(), 1u);
    set_bonds(bonded, {{0, 1}}, false);
    EXPECT_EQ(salt_bridges_with_options(core::Structure(bonded), salt(4.0f), ctx)->size(), 1u);

    // An atom in location A gives no row with one in location B, while a blank location goes with
    // A.
    for (const auto& [alt, rows] : {std::pair{"B", 0u}, std::pair{"", 1u}, std::pair{"A", 1u}}) {
        Molecule m;
        m.chain().residue("ASP").atom("OD1", "O", core::Vec3f{0, 0, 0}, "A");
        m.residue("LYS").atom("NZ", "N", core::Vec3f{3, 0, 0}, alt);
        EXPECT_EQ(salt_bridges_with_options(m.finish(), salt(4.0f), ctx)->size(), rows) << alt;
    }

    // The atoms are 19 A apart directly, but 1 A through the face of a 20 A cell (0.5 + 20 -
    // 19.5). `boxed` is changed step by step: no cell, a default-made cell, then the 20 A one; the
    // first two give different error kinds.
    auto boxed = chain_of({{{"ASP", {{"OD1", {0.5f, 0, 0}}}}, {"LYS", {{"NZ", {19.5f, 0, 0}}}}}});
    SaltBridgeOptions periodic = salt(4.0f);
    periodic.periodic = true;
    auto missing = salt_bridges_with_options(core::Structure(boxed), periodic, ctx);
    EXPECT_EQ(missing.error().kind, SaltBridgeError::Kind::MissingUnitCell);
    boxed.cell = core::UnitCell{};
    EXPECT_EQ(salt_bridges_with_options(core::Structure(boxed), periodic, ctx).error().kind,
              SaltBridgeError::Kind::PlaceholderUnitCell);
    boxed.cell = core::UnitCell{20, 20, 20, 90, 90, 90};
    auto wrapped = salt_bridges_with_options(core::Structure(boxed), periodic, ctx);
    ASSERT_EQ(wrapped->size(), 1u);
    EXPECT_FLOAT_EQ(wrapped->distance[0], 1.0f);
    auto nan = salt_bridges_with_options(core::Structure(boxed), salt(kNaN), ctx);
    EXPECT_EQ(nan.error().spatial.message(), "cutoff must be finite and non-negative");

    // The match is on the whole name and its case; a name that does not match, such as hip or
    // HIPP, comes back unchanged rather than as an error.
    for (const auto& [in, out] : {std::pair{"HSP", "HIS"}, std::pair{"LYN", "LYS"}, std::pair{"CYX", "CYS"},
                                  std::pair{"hip", "hip"}, std::pair{"HIPP", "HIPP"}, std::pair{"ALA", "ALA"}}) {
        EXPECT_EQ(parent_residue(in), out);
    }
}

// A water (O, H, H) at `at` and polar partners around it.
struct WaterScene {
    Molecule m;
    // One flag per atom, in atom order. Code that adds an atom must append to both vectors, or the
    // flags of the atoms after it would shift.
    std::vector<int> donor, acceptor;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonds;

    std::uint32_t water(const char* name, core::Vec3f at) {
        const std::uint32_t o = m.atoms();
        m.residue(name).atom("O", "O", at);
        donor.push_back(1);
        acceptor.push_back(1);
        return o;
    }
    // A water whose one hydrogen sits at `h`.
    std::uint32_t water_with_hydrogen(core::Vec3f at, core::Vec3f h) {
        // The hydrogen must directly follow its oxygen, since the bond is written as (o, o + 1).
        const std::uint32_t o = water("HOH", at);
        m.atom("H1", "H", h);
        donor.push_back(0);
        acceptor.push_back(0);
        bonds.emplace_back(o, o + 1);
        return o;
    }
    // A donor N whose hydrogen points at `target`, 2.9 A away along -x.
    std::uint32_t donor_to(core::Vec3f target, float dy, const char* alt = "") {
        const std::uint32_t n = m.atoms();
        // The hydrogen sits about 1 A from the nitrogen on the line to the target. With dy = 0.4
        // it gets 0.264 in y, because 1.9 / 2.9 is about 0.66, so N, H and target stay almost in
        // line, and the N is 2.93 A away instead of 2.9.
        m.residue("SER").atom("N", "N", core::Vec3f{target[0] + 2.9f, target[1] + dy, target[2]}, alt);
        m.atom("H", "H", core::Vec3f{target[0] + 1.9f, target[1] + dy * 0.66f, target[2]}, alt);
        donor.insert(donor.end(), {1, 0});
        acceptor.insert(acceptor.end(), {0, 0});
        bonds.emplace_back(n, n + 1);
        return n;
    }
    core::Structure finish() {
        core::StructureData data = m.finish_data();
        set_bonds(data, bonds);
        set_flags(data, "hbond_donor", donor);
        set_flags(data, "hbond_acceptor", acceptor);
        return core::Structure(data);
    }
};

const HydrogenBondGeometry kWaterGeometry{120.0, 3.2f, SpatialBackend::Auto, false};

TEST(WaterBridges, PartnersPairInOrderAndWaterChainsAreIgnored) {
    WaterScene three;
    three.m.chain();
    const auto w = three.water("HOH", {0, 0, 0});
    const auto a = three.donor_to({0, 0, 0}, 0.0f);
    const auto b = three.donor_to({0, 0, 0}, 0.4f);
    const auto c = three.donor_to({0, 0, 0}, -0.4f);
    auto r = water_bridges_with_policy(three.finish(), kWaterGeometry, {}, context_with(1));
    ASSERT_TRUE(r);
    // Indices are w = 0, a = 1, b = 3 and c = 5, as each donor brings a hydrogen. Three partners
    // of one water give 3 * 2 / 2 = 3 pairs, lower index first.
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(r->row(0), (WaterBridge{w, a, b}));
    EXPECT_EQ(r->row(1), (WaterBridge{w, a, c}));
    EXPECT_EQ(r->row(2), (WaterBridge{w, b, c}));

    // Two waters bonded to each other, each with one partner: nothing.
    WaterScene pair;
    pair.m.chain();
    // The hydrogen of the first water points at the second, 2.8 A away. Each N is 2.9 A from its
    // own water and about 4 A from the other one, so neither water gets a second partner that is
    // not water.
    pair.water_with_hydrogen({0, 0, 0}, {0, 1, 0});
    pair.water("HOH", {0, 2.8f, 0});
    pair.donor_to({0, 0, 0}, 0.0f);
    pair.donor_to({0, 2.8f, 0}, 0.0f);
    const core::Structure waters = pair.finish();
    // The water-water bond is found, yet it bridges nothing.
    EXPECT_EQ(hydrogen_bonds_with_policy(waters, kWaterGeometry, {}, context_with(1))->size(), 3u);
    auto r2 = water_bridges_with_policy(waters, kWaterGeometry, {}, context_with(1));
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->size(), 0u);

    // Partners in alternate locations A and B: none; A and blank: one.
    for (const auto& [second_alt, rows] : {std::pair{"B", 0u}, std::pair{"", 1u}}) {
        WaterScene alt;
        alt.m.chain();
        alt.water("HOH", {0, 0, 0});
        alt.donor_to({0, 0, 0}, 0.4f, "A");
        // The water has a blank location and so goes with either donor; the two partners must also
        // fit each other, which A and B do not.
        alt.donor_to({0, 0, 0}, -0.4f, second_alt);
        EXPECT_EQ(water_bridges_with_policy(alt.finish(), kWaterGeometry, {}, context_with(1))->size(), rows);
    }

    // Errors of the hydrogen-bond step pass through.
    auto bad = water_bridges_with_policy(three.finish(), HydrogenBondGeometry{200.0, 3.2f}, {}, context_with(1));
    EXPECT_EQ(bad.error().kind, HydrogenBondError::Kind::InvalidOptions);
}

TEST(WaterBridges, WaterByNameKindAndComposition) {
    Molecule m;
    m.chain();
    // The carbon atoms show that the name alone decides here, in lower case or with spaces around
    // it. The trailing numbers give the index of the first atom on that line.
    m.residue("hoh").atom("X", "C", core::Vec3f{0, 0, 0});                                        // 0
    m.residue(" WAT ").atom("X", "C", core::Vec3f{0, 0, 0});                                      // 1
    // Under a name that is not a water name the composition decides: one O with two H is water,
    // while a third H (5) or a carbon (9) rules it out.
    m.residue("MOL").atom("O", "O", core::Vec3f{0, 0, 0}).atom("H1", "H", core::Vec3f{1, 0, 0});  // 2
    m.atom("H2", "H", core::Vec3f{0, 1, 0});
    m.residue("MOL").atom("O", "O", core::Vec3f{0, 0, 0}).atom("H1", "H", core::Vec3f{1, 0, 0});  // 5
    m.atom("H2", "H", core::Vec3f{0, 1, 0}).atom("H3", "H", core::Vec3f{0, 0, 1});
    m.residue("MOL").atom("O", "O", core::Vec3f{0, 0, 0}).atom("C", "C", core::Vec3f{1, 0, 0});  // 9
    m.residue("ION").atom("O", "O", core::Vec3f{0, 0, 0});                                       // 11
    m.residue("ION").atom("O", "O", core::Vec3f{0, 0, 0});                                       // 12
    m.residue("HOH").atom("C", "C", core::Vec3f{0, 0, 0});                                       // 13
    core::StructureData data = m.finish_data();
    std::vector<std::optional<std::int64_t>> kinds(14);
    // Atoms 11 and 12 differ in the kind alone: a lone O counts as water until the kind 7 is set.
    // Atom 13 has the same kind but is named HOH, and the name wins.
    kinds[12] = 7;
    kinds[13] = 7;
    set_integers(data, "component_kind", kinds);
    // Atom 3 is a hydrogen: the answer is that of its residue. Index 99 is past the last atom, 13,
    // and gives false instead of an error.
    const std::vector<std::pair<std::uint32_t, bool>> expected = {{0, true},  {1, true},  {2, true},  {3, true},
                                                                  {5, false}, {9, false}, {11, true}, {12, false},
                                                                  {13, true}, {99, false}};
    for (const auto& [atom, water] : expected) EXPECT_EQ(is_water(data, atom), water) << atom;
}

}  // namespace
}  // namespace korvalin::analysis
