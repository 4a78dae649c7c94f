/*
 * Checks how a text table of donor and acceptor roles is decoded and looked up, and how those
 * roles, a covalent graph and geometric limits combine into heavy-atom hydrogen-bond rows. The
 * table tests feed short texts to HeavyRoleTable::decode and compare messages or rule values,
 * while the search tests build tiny molecules and share the table from roles_table(). Atoms are
 * named by index in the order they were added to the builder, so inserting one shifts the expected
 * numbers. assign_roles and covalent_graph are also called directly, so a wrong role or neighbour
 * shows up without any distance or angle test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "analysis/interaction/heavy_hbonds.hpp"
#include "analysis/interaction/heavy_role_table.hpp"
#include "chem/tables/table_error.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using namespace testing;
// Stops the build, rather than a test, if the table type no longer meets the concept.
static_assert(chem::TableKind<HeavyRoleTable>);

constexpr std::string_view kIdentity = "name: t\nversion: 1\nsource: test\nlicence: MIT\n";

// Gives the displayed message on failure and the word `decoded` on success, so one string
// comparison covers both outcomes. The code check is non-fatal: the message is still returned and
// compared when the code is not 2201.
std::string decode_error(std::string_view text) {
    auto r = HeavyRoleTable::decode(text, chem::TableIdentity{});
    if (r) return "decoded";
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((chem::TableError{chem::TableError::Malformed{"x", r.error()}}.code()), core::Code::error(2201));
    return r.error().display();
}

// A message carries a line number when one line is at fault; a missing row or header has none to
// give. Some results are easy to misread: `license` counts as a second `licence`, header names are
// case-sensitive, the colon turns `ALA:N` into a header, and a `#` after a row is taken as its
// condition, not as a comment.
TEST(HeavyRoleTable, MalformedTextsNameTheirLine) {
    const std::string id(kIdentity);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {id + "# only a comment\n\n", "heavy-atom role table: the table has no row"},
        {id + "ALA ,,, donor\n", "heavy-atom role table: the table has no row"},
        {"name: t\nversion: 1\nformat: 2\nsource: s\nlicence: MIT\nALA N donor\n",
         "heavy-atom role table, line 3: `format` must be declared once, as 1"},
        {id + "format: +001\nformat: 1\nALA N donor\n",
         "heavy-atom role table, line 6: `format` must be declared once, as 1"},
        {id + "license: MIT\nALA N donor\n", "heavy-atom role table, line 5: `license` is declared twice"},
        {"name:\n", "heavy-atom role table, line 1: `name` has no value"},
        {id + "Name: x\n", "heavy-atom role table, line 5: unknown header `Name`"},
        {id + "ALA:N donor\n", "heavy-atom role table, line 5: unknown header `ALA`"},
        {id + "@amino N donor\namino: ALA\n",
         "heavy-atom role table, line 5: `@amino` is used before its class is declared"},
        {id + "@protein N donor\n",
         "heavy-atom role table, line 5: unknown class `@protein`; expected @amino, @nucleic or @water"},
        {id + "ALA N donor # trailing\n",
         "heavy-atom role table, line 5: the condition must be `chain-start` or `weak`"},
        {id + "ALA N\n", "heavy-atom role table, line 5: expected `residues atoms role [condition]`"},
        {id + "ALA N doner\n",
         "heavy-atom role table, line 5: unknown role `doner`; expected none, donor, acceptor or both"},
        {id + "amino: ,,\n", "heavy-atom role table, line 5: `amino` has no value"},
        {id + "amino: ALA\namino: GLY\n", "heavy-atom role table, line 6: `amino` is declared twice"},
        {"name: t\nversion: 1\nlicence: MIT\nALA N donor\n", "heavy-atom role table: missing `source` header"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(decode_error(text), message) << text;
    EXPECT_EQ(decode_error(id + "format: +001\nALA N donor\n"), "decoded");
}

// Rule values are 0 for none, 1 for donor, 2 for acceptor and 3 for both, while nullopt means that
// no row applies. An explicit 0 and nullopt must stay distinct.
TEST(HeavyRoleTable, RuleLookupOrder) {
    const std::string example = std::string("format: 1\nname: example-roles\nversion: 1\nsource: worked example\n") +
                                "licence: MIT\namino: ALA, GLY SER\nwater: HOH WAT\n@amino N donor\n"
                                "@amino N both chain-start\n@amino O,OXT acceptor\nSER OG both\n@water O both\n"
                                "ALA O* acceptor\nALA OXT none\nMET SD acceptor weak\n";
    auto decoded = HeavyRoleTable::decode(example, chem::TableIdentity{});
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->identity.name, "example-roles");
    const HeavyRoleTable& t = decoded->table;
    EXPECT_EQ(t.amino_residues(), (std::set<std::string, std::less<>>{"ALA", "GLY", "SER"}));
    EXPECT_EQ(t.rule("ALA", "N", false, false), 1);
    // Still 1 at a chain start, because the unconditional donor row stands before the chain-start
    // row and the first that fits wins. roles_table() lists the two the other way round to get
    // both roles there.
    EXPECT_EQ(t.rule("ALA", "N", true, false), 1);
    EXPECT_EQ(t.rule("SER", "OG", false, false), 3);
    EXPECT_EQ(t.rule("ALA", "CB", false, false), std::nullopt);
    EXPECT_EQ(t.rule("HOH", "O", false, false), 3);
    // No exact rule for OG1: the pattern gives it.
    EXPECT_EQ(t.rule("ALA", "OG1", false, false), 2);
    // A row marked `weak` applies only when the last argument is true; without it the atom has no
    // rule at all.
    EXPECT_EQ(t.rule("MET", "SD", false, false), std::nullopt);
    EXPECT_EQ(t.rule("MET", "SD", false, true), 2);

    auto patterns = HeavyRoleTable::decode(std::string(kIdentity) + "ALA O* acceptor\nALA OXT none\n", {});
    ASSERT_TRUE(patterns);
    // The exact OXT row wins although the O* row comes first in the text, so file order does not
    // decide between an exact name and a pattern.
    EXPECT_EQ(patterns->table.rule("ALA", "OXT", false, false), 0);
    // The star may match nothing, so O* covers plain O as well as OG1.
    EXPECT_EQ(patterns->table.rule("ALA", "O", false, false), 2);
    EXPECT_EQ(patterns->table.rule("ALA", "OG1", false, false), 2);
    // Residue names are matched with their case.
    EXPECT_EQ(patterns->table.rule("ala", "O", false, false), std::nullopt);
}

// Decoded on the first call and shared by reference afterwards. The result is dereferenced without
// a check, so the text must stay valid. The chain-start row has to precede the plain donor row, or
// the N of a first residue would lose its acceptor role.
const HeavyRoleTable& roles_table() {
    static const HeavyRoleTable table =
        HeavyRoleTable::decode(std::string(kIdentity) +
                                   "amino: ALA GLY HIS SER\nwater: HOH\n@amino N both chain-start\n@amino N donor\n"
                                   "@amino O acceptor\nHIS ND1,NE2 both\nSER OG both\n@water O both\n",
                               {})
            ->table;
    return table;
}

// Takes the minimum first, whereas the options aggregate starts with the maximum. The covalent
// distance is 1.6 and both flags are off; leaving out the angle sets no angle limit.
HeavyAtomHydrogenBondOptions heavy(float min, float max, std::optional<double> angle = std::nullopt) {
    return HeavyAtomHydrogenBondOptions{max, min, angle, 1.6f, false, false, spatial::SpatialBackend::Auto};
}

TEST(HeavyAtomHydrogenBonds, OptionChecks) {
    Molecule m;
    m.chain().residue("LIG").atom("N", "N", core::Vec3f{0, 0, 0});
    const core::Structure s = m.finish();
    const auto ctx = context_with(1);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    auto covalent_zero = heavy(0, 3.5f);
    covalent_zero.covalent_distance = 0.0f;
    // Each entry breaks one rule: equal bounds, an infinite maximum, a negative minimum, a zero
    // covalent distance, an angle above 180 and a NaN angle.
    for (const auto& o :
         {heavy(3, 3), heavy(0, kInf), heavy(-0.1f, 3), covalent_zero, heavy(0, 3, 180.5), heavy(0, 3, std::nan(""))}) {
        auto r = heavy_atom_hydrogen_bonds(s, roles_table(), o, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_diagnostic().to_string(),
                  "error[KORVALIN-E5101]: invalid hydrogen-bond geometry options");
    }
    // Negative zero passes as a minimum, and the angle range includes both 0 and 180.
    for (const auto& o : {heavy(-0.0f, 3), heavy(0, 3, 0.0), heavy(0, 3, 180.0)}) {
        EXPECT_TRUE(heavy_atom_hydrogen_bonds(s, roles_table(), o, ctx));
    }
    // Atoms without coordinates fail in the covalent search; no atoms at all
    // give an empty table.
    core::StructureData bare = s.data();
    bare.coordinates = core::CoordinateStore::ragged({s, s});
    auto r = heavy_atom_hydrogen_bonds(core::Structure(bare), roles_table(), heavy(0, 3), ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "atom 0 is outside the coordinate array");
    EXPECT_EQ(heavy_atom_hydrogen_bonds(core::Structure(), roles_table(), heavy(0, 3), ctx)->size(), 0u);
}

TEST(HeavyAtomHydrogenBonds, BoundsTopologyAndAngles) {
    const auto ctx = context_with(1);
    // Uncovered residues without annotations: N and O are both donor and
    // acceptor; pairs exactly at the two bounds give rows both ways.
    for (const float gap : {2.5f, 3.5f}) {
        Molecule m;
        m.chain().residue("LIG").atom("N", "N", core::Vec3f{0, 0, 0});
        m.residue("LIG").atom("O", "O", core::Vec3f{gap, 0, 0});
        auto r = heavy_atom_hydrogen_bonds(m.finish(), roles_table(), heavy(2.5f, 3.5f), ctx);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 2u);
        EXPECT_EQ(r->donor, (std::vector<std::uint32_t>{0, 1}));
        // 2.5 and 3.5 are exact in float, so the distance can be compared for equality.
        EXPECT_EQ(r->distance[0], gap);
        // The two atoms are more than 1.6 apart and have no other neighbours, so the acceptor has
        // no antecedent to measure an angle from.
        EXPECT_TRUE(std::isnan(r->acceptor_angle[0]));
    }

    // Backbone: C (2) bonded to O (3) and to the next N (4): never a bond.
    Molecule backbone;
    // No bonds are set, so the covalent links come from distances below 1.6. N 4 lies about 1.81
    // from O 3, inside the 0 to 3.5 limits, and only their shared neighbour C 2 keeps that pair
    // out. N 0 lies about 2.54 from O 3 but three bonds away, which leaves that pair to the
    // same-residue option.
    backbone.chain()
        .residue("ALA")
        .atom("N", "N", core::Vec3f{-2.4f, 0.4f, 0})
        .atom("CA", "C", core::Vec3f{-1.2f, -0.4f, 0});
    backbone.atom("C", "C", core::Vec3f{0, 0, 0}).atom("O", "O", core::Vec3f{0, 1.23f, 0});
    backbone.residue("ALA").atom("N", "N", core::Vec3f{1.33f, 0, 0});
    const core::Structure peptide = backbone.finish();
    for (const bool same : {false, true}) {
        auto o = heavy(0, 3.5f);
        o.include_same_residue = same;
        auto r = heavy_atom_hydrogen_bonds(peptide, roles_table(), o, ctx);
        ASSERT_TRUE(r);
        for (std::size_t k = 0; k < r->size(); ++k) {
            EXPECT_FALSE(r->donor[k] == 4 && r->acceptor[k] == 3);
        }
        // N (0, chain start: both) and O (3) of one residue: only when allowed.
        bool n_to_o = false;
        for (std::size_t k = 0; k < r->size(); ++k) n_to_o |= r->donor[k] == 0 && r->acceptor[k] == 3;
        EXPECT_EQ(n_to_o, same);
    }

    // Acceptor O at the origin with carbon antecedents at 85 and 120 degrees
    // from the donor N on +x.
    const double rad = 3.14159265358979323846 / 180.0;
    Molecule angled;
    // Both carbons sit 1.4 from O, near enough to count as bonded, and about 2.0 from each other,
    // too far to be. Placing one in the xy plane and the other in the xz plane gives that
    // separation.
    angled.chain().residue("LIG").atom("O", "O", core::Vec3f{0, 0, 0});
    angled.atom(
        "C1", "C",
        core::Vec3f{static_cast<float>(1.4 * std::cos(85 * rad)), static_cast<float>(1.4 * std::sin(85 * rad)), 0});
    angled.atom(
        "C2", "C",
        core::Vec3f{static_cast<float>(1.4 * std::cos(120 * rad)), 0, static_cast<float>(1.4 * std::sin(120 * rad))});
    angled.residue("LIG").atom("N", "N", core::Vec3f{2.9f, 0, 0});
    const core::Structure acceptor = angled.finish();
    auto strict = heavy_atom_hydrogen_bonds(acceptor, roles_table(), heavy(0, 3.5f, 90.0), ctx);
    ASSERT_TRUE(strict);
    // A minimum of 90 drops O as acceptor although C2 at 120 degrees would pass: the smallest
    // antecedent angle decides, here the 85 of C1.
    for (std::size_t k = 0; k < strict->size(); ++k) EXPECT_NE(strict->acceptor[k], 0u);
    auto loose = heavy_atom_hydrogen_bonds(acceptor, roles_table(), heavy(0, 3.5f, 80.0), ctx);
    ASSERT_TRUE(loose);
    ASSERT_EQ(loose->size(), 2u);  // O to N as well: N has no antecedent
    // Rows are ordered by donor, so row 0 is O 0 to N 3 and row 1 is N 3 to O 0, the one that has
    // an angle.
    EXPECT_EQ(loose->row(1).donor, 3u);
    EXPECT_NEAR(loose->acceptor_angle[1], 85.0, 1e-4);
    EXPECT_TRUE(std::isnan(loose->acceptor_angle[0]));

    // A water acceptor without antecedents keeps its row, angle NaN, under any
    // minimum.
    Molecule wet;
    wet.chain().residue("SER").atom("OG", "O", core::Vec3f{0, 0, 0});
    wet.residue("HOH").atom("O", "O", core::Vec3f{2.8f, 0, 0});
    auto w = heavy_atom_hydrogen_bonds(wet.finish(), roles_table(), heavy(0, 3.5f, 180.0), ctx);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 2u);
    EXPECT_TRUE(std::isnan(w->acceptor_angle[0]));

    // Alternate locations A and B: no row; A and blank: judged normally.
    for (const auto& [alt, rows] : {std::pair{"B", 0u}, std::pair{"", 2u}}) {
        Molecule m;
        m.chain().residue("LIG").atom("N", "N", core::Vec3f{0, 0, 0}, "A");
        m.residue("LIG").atom("O", "O", core::Vec3f{3, 0, 0}, alt);
        EXPECT_EQ(heavy_atom_hydrogen_bonds(m.finish(), roles_table(), heavy(0, 3.5f), ctx)->size(), rows);
    }
}

TEST(HeavyAtomHydrogenBonds, RoleAssignment) {
    Molecule m;
    // Atoms are 5 apart along z, and the trailing numbers give their indices. CB is given element
    // N on purpose: a residue the table covers must not fall back to the element rule when an atom
    // name has no row.
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CB", "N", core::Vec3f{0, 0, 5});  // 0 1
    m.residue("ALA").atom("N", "N", core::Vec3f{0, 0, 10});                                               // 2
    m.residue("HIP").atom("ND1", "N", core::Vec3f{0, 0, 15}).atom("N", "N", core::Vec3f{0, 0, 20});       // 3 4
    m.residue("LIG").atom("N1", "N", core::Vec3f{0, 0, 25}).atom("O1", "O", core::Vec3f{0, 0, 30});       // 5 6
    m.atom("S1", "S", core::Vec3f{0, 0, 35}).atom("C1", "C", core::Vec3f{0, 0, 40});                      // 7 8
    core::StructureData data = m.finish_data();
    const auto roles = assign_roles(core::Structure(data), roles_table(), true);
    // Chain start N both; covered CB none; later N donor; HIP from HIS rules;
    // uncovered N and O both, S and C none.
    EXPECT_EQ(roles.donors.to_vector(), (std::vector<std::uint32_t>{0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(roles.acceptors.to_vector(), (std::vector<std::uint32_t>{0, 3, 5, 6}));

    // Usable annotations replace the element rule for uncovered residues; a
    // donor column of the wrong length makes both unusable.
    set_flags(data, "hbond_donor", flags_of(9, {7}));
    set_flags(data, "hbond_acceptor", flags_of(9, {8}));
    const auto annotated = assign_roles(core::Structure(data), roles_table(), false);
    EXPECT_EQ(annotated.donors.to_vector(), (std::vector<std::uint32_t>{0, 2, 3, 4, 7}));
    EXPECT_EQ(annotated.acceptors.to_vector(), (std::vector<std::uint32_t>{0, 3, 8}));
    // Eight flags for nine atoms. The acceptor column still fits, yet its mark on atom 8 is
    // dropped too and the element rule returns for 5 and 6.
    set_flags(data, "hbond_donor", flags_of(8, {7}));
    EXPECT_EQ(assign_roles(core::Structure(data), roles_table(), false).acceptors.to_vector(),
              (std::vector<std::uint32_t>{0, 3, 5, 6}));
}

TEST(HeavyAtomHydrogenBonds, CovalentGraphMergesBondsWithoutHydrogens) {
    Molecule m;
    m.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    // S lies 2.5 from C1, beyond the 1.6 limit, so only its listed bond can link it. H is both
    // near and bonded to C1, which shows that hydrogens are left out by either route.
    m.atom("H", "H", core::Vec3f{0, 1, 0}).atom("S", "S", core::Vec3f{0, 0, 2.5f});
    m.atom("X", "C", core::Vec3f{3, 0, 0}, "A").atom("Y", "C", core::Vec3f{4, 0, 0}, "B");
    core::StructureData data = m.finish_data();
    set_bonds(data, {{0, 2}, {0, 3}, {4, 5}});
    auto g = covalent_graph(core::Structure(data), 1.6f, spatial::SpatialBackend::Auto, context_with(1));
    ASSERT_TRUE(g);
    // Copies the run into a vector so that it can be compared and printed.
    const auto run = [&](std::uint32_t a) { return std::vector<std::uint32_t>(g->run(a).begin(), g->run(a).end()); };
    EXPECT_EQ(run(0), (std::vector<std::uint32_t>{1, 3}));  // C2 by distance, S by bond; not H
    // C2 has a blank location and X has A, and they are 1.5 apart: a blank location joins with any
    // letter tested here.
    EXPECT_EQ(run(1), (std::vector<std::uint32_t>{0, 4}));
    EXPECT_EQ(run(2), (std::vector<std::uint32_t>{}));
    EXPECT_EQ(run(4), (std::vector<std::uint32_t>{1}));  // not Y, bonded but in locations A and B
}

}  // namespace
}  // namespace korvalin::analysis
