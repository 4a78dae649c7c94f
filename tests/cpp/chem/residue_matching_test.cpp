/*
 * Exercises annotate_unit on small hand-built structures and component definitions, and checks
 * which atoms get chemistry records, which bonds are written and what the tallies hold. A Molecule
 * supplies the structure and a provider the definitions; run() passes both through a Resolver and
 * a Worker, and rows() and pairs() reduce the output to lists that are compared in output order.
 * Atom rows follow the order in which a test adds its atoms, so the expected indices can be read
 * off the builder calls. The hydrogen-bond test leaves this path out and reads the flags that
 * Resolved::build derives from a definition.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chem/annotate/resolver.hpp"
#include "chem/annotate/worker.hpp"
#include "chemistry_fixture.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem::annotate {
namespace {

using testing::DefAtom;
using testing::DefBond;
using testing::Molecule;

// Ethanol-like: C1-C2-O with hydrogens on O and C1, one leaving atom.
ComponentRef alcohol(std::string id = "ALC", ComponentKind kind = ComponentKind::NonPolymer) {
    // Many expected counts below follow from this list. C1, C2 and O are the heavy atoms a residue
    // should have, HO and H11 count as missing when they are not modelled, and OXT, marked as
    // leaving by its last flag, does not count.
    return testing::definition(std::move(id), kind,
                               {{"C1"}, {"C2"}, {"O", "O"}, {"HO", "H"}, {"H11", "H"}, {"OXT", "O", 0, false, true}},
                               {{"C1", "C2"}, {"C2", "O"}, {"O", "HO"}, {"C1", "H11"}, {"C2", "OXT"}});
}

// Runs one unit over every residue of the structure.
std::expected<UnitOutput, core::Diagnostic> run(const core::Structure& s, const ComponentProvider& provider) {
    std::vector<core::ResidueRef> residues;
    for (std::uint32_t r = 0; r < s->topology.residues.size(); ++r)
        residues.emplace_back(s.data(), core::ResidueIndex(r));
    // One Resolver serves all residues of the run. UnknownComponentsAreAskedForOnce depends on
    // this: with a resolver per residue, a repeated identifier could reach the provider again.
    const Resolver resolver(provider);
    Worker worker;
    // Several tests pass a temporary structure and read the output after it is gone, so UnitOutput
    // must not refer back into the structure.
    return annotate_unit(worker, resolver, residues);
}

// Keeps the order of the output and does not sort, because the order of the variants is itself
// under test.
std::vector<std::size_t> rows(const UnitOutput& out) {
    std::vector<std::size_t> r;
    for (const auto& [row, chemistry] : out.chemistry) r.push_back(row);
    return r;
}

// Keeps output order and repeats, so a bond written twice shows up twice.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(const UnitOutput& out) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> p;
    for (const auto& b : out.bonds) p.emplace_back(b.atom_a.value(), b.atom_b.value());
    return p;
}

// Atoms of the two components alternate within one residue: rows 0 and 3 are ZZZ, rows 1 and 2 are
// ALC. ALC sorts before ZZZ, so its rows come first although ZZZ opens the residue, and the bonds
// C1-C2 stay within each variant as (1, 2) and (0, 3).
TEST(ResidueMatching, TwoComponentIdsGiveTwoVariantsInBytewiseOrder) {
    Molecule m;
    m.chain().residue("ALC");
    m.own_component("ZZZ").atom("C1", "C", core::Vec3f{0, 0, 0});
    m.own_component("ALC").atom("C1", "C", core::Vec3f{5, 0, 0}).atom("C2", "C", core::Vec3f{6.5f, 0, 0});
    m.own_component("ZZZ").atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    const core::Structure s = m.finish();
    const auto provider = testing::provider_of({alcohol("ALC"), alcohol("ZZZ", ComponentKind::Peptide)});
    const auto out = run(s, *provider);
    ASSERT_TRUE(out);
    // The extra parentheses are needed here and below: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(rows(*out), (std::vector<std::size_t>{1, 2, 0, 3}));
    EXPECT_EQ(pairs(*out), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {0, 3}}));
    // The keys are numeric kind codes, here 0 for the peptide ZZZ and 4 for the non-polymer ALC.
    // Each variant is counted, so one residue adds two entries.
    EXPECT_EQ(out->kinds, (std::map<std::uint8_t, std::uint64_t>{{0, 1}, {4, 1}}));
    // Both variants lack O, HO and H11, and each is tallied as a residue of its own.
    EXPECT_EQ(out->incomplete.residues(), 2u);
}

TEST(ResidueMatching, AHeavyAtomTheDefinitionLacksLeavesTheOthersTheirChemistry) {
    // CL9 is named in the unmatched tally; C1, C2 and O keep their records
    // and the definition's bonds among them.
    Molecule m;
    m.chain().residue("ALC").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    m.atom("CL9", "Cl", core::Vec3f{3, 0, 0}).atom("O", "O", core::Vec3f{2, 1, 0});
    const auto out = run(m.finish(), *testing::provider_of({alcohol()}));
    ASSERT_TRUE(out);
    EXPECT_EQ(rows(*out), (std::vector<std::size_t>{0, 1, 3}));
    // CL9 occupies row 2 and O row 3, so the definition's C2-O becomes (1, 3). CL9 takes part in
    // no bond.
    EXPECT_EQ(pairs(*out), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 3}}));
    EXPECT_EQ(out->unmatched.residues(), 1u);
    EXPECT_EQ(out->unmatched.missing_atoms(), 1u);
    EXPECT_EQ(out->unmatched.samples(), std::vector<std::string>{"ALC@0 (CL9)"});
    EXPECT_EQ(out->incomplete.missing_atoms(), 2u);  // HO and H11
    // C1, C2 and O are all there, and OXT is a leaving atom, so its absence is not reported.
    EXPECT_TRUE(out->absent_heavy.empty());
    EXPECT_EQ(out->kinds, (std::map<std::uint8_t, std::uint64_t>{{4, 1}}));
}

TEST(ResidueMatching, AbsentHeavyAtomsDiscountThoseAnUnmatchedNameMayStandFor) {
    // O written as O9 stands for the definition's O: nothing is absent. With
    // O missing altogether, one heavy atom is, and it is named.
    Molecule renamed;
    renamed.chain().residue("ALC").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    renamed.atom("O9", "O", core::Vec3f{2, 1, 0});
    const auto provider = testing::provider_of({alcohol()});
    const auto kept = run(renamed.finish(), *provider);
    ASSERT_TRUE(kept);
    // One heavy atom of the definition is missing and one heavy name is unmatched, so 1 - 1 leaves
    // nothing to report.
    EXPECT_TRUE(kept->absent_heavy.empty());
    Molecule cut;
    cut.chain().residue("ALC").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    const auto lacking = run(cut.finish(), *provider);
    ASSERT_TRUE(lacking);
    // With no unmatched name to set against it, the missing O stays at a count of 1. The count is
    // not 2, since the leaving OXT is left out here as well.
    EXPECT_EQ(lacking->absent_heavy, (std::vector<AbsentHeavy>{{0, 1, "O"}}));
}

TEST(ResidueMatching, HydrogensAndLeavingAtomsInTheMissingCount) {
    // The unknown hydrogen H99 does not fail matching and gets no record; HO,
    // H11 are missing, OXT leaves.
    Molecule m;
    m.chain().residue("ALC").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    m.atom("O", "O", core::Vec3f{2, 1, 0}).atom("H99", "H", core::Vec3f{0, 1, 0});
    const auto out = run(m.finish(), *testing::provider_of({alcohol()}));
    ASSERT_TRUE(out);
    // H99 is row 3 and has no record, yet the unmatched tally below stays at zero: an unknown
    // hydrogen is treated differently from an unknown heavy atom such as CL9 above.
    EXPECT_EQ(rows(*out), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(out->unmatched.residues(), 0u);
    EXPECT_EQ(out->incomplete.residues(), 1u);
    EXPECT_EQ(out->incomplete.missing_atoms(), 2u);
    EXPECT_EQ(out->incomplete.samples(), std::vector<std::string>{"ALC@0 (2 missing)"});
    // The hydroxyl oxygen donates by its definition, with no hydrogen modelled.
    const AtomChemistry& oxygen = out->chemistry[2].second;
    EXPECT_TRUE(oxygen.hbond_donor);
    // The two roles do not exclude each other: a neutral oxygen accepts whether or not it also
    // carries a hydrogen.
    EXPECT_TRUE(oxygen.hbond_acceptor);
    EXPECT_EQ(oxygen.element, 8);
    EXPECT_EQ(oxygen.kind, 4);
}

TEST(ResidueMatching, RecordsComeFromTheDefinition) {
    // The definition sets element, charge and aromaticity to values that the structure contradicts
    // or does not give, so each field checked below can be traced to its source.
    const auto def = testing::definition("NH4", ComponentKind::Ion, {{"N", "N", 1, true}, {"H1", "H"}}, {{"N", "H1"}});
    Molecule m;
    m.chain().residue("NH4").atom("N", "C", core::Vec3f{0, 0, 0});  // the file says carbon
    const auto out = run(m.finish(), *testing::provider_of({def}));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->chemistry.size(), 1u);
    const AtomChemistry& n = out->chemistry[0].second;
    EXPECT_EQ(n.element, 7);
    EXPECT_EQ(n.formal_charge, 1);
    EXPECT_TRUE(n.aromatic);
    // The bond N-H1 makes N a donor although the structure holds no H1. The hydrogen and the
    // positive charge both fit the missing acceptor role.
    EXPECT_TRUE(n.hbond_donor);
    EXPECT_FALSE(n.hbond_acceptor);
    EXPECT_EQ(n.chirality, kChiralityNone);
    // Kind code 6 goes with ComponentKind::Ion, as 4 does with NonPolymer in the tests above.
    EXPECT_EQ(n.kind, 6);
}

TEST(ResidueMatching, AlternateLocationsPairUpInBonds) {
    // C2-C3 is listed twice on purpose: the repeated definition bond is written again and not
    // merged with the first.
    const auto def = testing::definition("TWO", ComponentKind::NonPolymer, {{"C1"}, {"C2"}, {"C3"}},
                                         {{"C1", "C2"}, {"C2", "C3"}, {"C2", "C3"}});
    Molecule m;
    m.chain().residue("TWO");
    // Rows 0 and 1 are C1 at A and B, rows 2 and 3 are C2 at A and B, and row 4 is C3 without a
    // location. Equal labels pair up, and an atom without a label pairs with both.
    m.atom("C1", "C", core::Vec3f{0, 0, 0}, "A").atom("C1", "C", core::Vec3f{0, 0.2f, 0}, "B");
    m.atom("C2", "C", core::Vec3f{1.5f, 0, 0}, "A").atom("C2", "C", core::Vec3f{1.5f, 0.2f, 0}, "B");
    m.atom("C3", "C", core::Vec3f{3, 0, 0});
    const auto out = run(m.finish(), *testing::provider_of({def}));
    ASSERT_TRUE(out);
    // C1-C2: A with A, B with B; C2-C3 (listed twice): both locations of C2 to C3.
    EXPECT_EQ(pairs(*out),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {1, 3}, {2, 4}, {3, 4}, {2, 4}, {3, 4}}));
    // Each bond taken from a definition is marked as Ccd and carries the definition's order. The
    // kind is left empty.
    for (const core::BondRecord& b : out->bonds) {
        EXPECT_EQ(b.provenance, core::BondProvenance::Ccd);
        EXPECT_EQ(b.order, core::BondOrder::Single);
        EXPECT_FALSE(b.kind.has_value());
    }
}

// A definition that repeats an atom_id, and a bond naming a hydrogen the
// definition does not list: both copies of C2 count as present, the bonds
// pair atoms by name all the same.
TEST(ResidueMatching, RepeatedAtomIdsAndUndefinedBondEnds) {
    const auto def = testing::definition("REP", ComponentKind::NonPolymer, {{"C1"}, {"C2"}, {"C2"}, {"O", "O"}},
                                         {{"C1", "C2"}, {"C2", "O"}, {"O", "HX", chem::BondOrder::Single}});
    Molecule m;
    m.chain().residue("REP").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    m.atom("O", "O", core::Vec3f{2, 1, 0}).atom("HX", "H", core::Vec3f{2, 2, 0});
    const auto out = run(m.finish(), *testing::provider_of({def}));
    ASSERT_TRUE(out);
    // The single C2 atom satisfies both C2 entries of the definition, so the second entry does not
    // count as a missing atom.
    EXPECT_EQ(out->incomplete.residues(), 0u);
    EXPECT_EQ(out->unmatched.residues(), 0u);
    // HX is row 3 and gets no record because the definition has no atom of that name, but the last
    // pair below still reaches it through the bond O-HX.
    EXPECT_EQ(rows(*out), (std::vector<std::size_t>{0, 1, 2}));
    // The bond C1-C2 gives one pair, not one for each C2 entry in the definition.
    EXPECT_EQ(pairs(*out), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {2, 3}}));
}

TEST(ResidueMatching, UnknownComponentsAreAskedForOnce) {
    Molecule m;
    // Three residues in separate chains share one unknown identifier, so a request made per
    // residue or per chain would raise the count above 1.
    for (int i = 0; i < 3; ++i) m.chain().residue("XYZ").atom("C1", "C", core::Vec3f{float(i), 0, 0});
    m.chain().residue("ALC").atom("C1", "C", core::Vec3f{9, 0, 0});
    const core::Structure s = m.finish();
    const testing::CountingProvider provider(testing::provider_of({alcohol()}));
    const auto out = run(s, provider);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->unknown_components, (std::set<std::string, std::less<>>{"XYZ"}));
    EXPECT_EQ(provider.asked(), (std::map<std::string, int>{{"ALC", 1}, {"XYZ", 1}}));

    // The second argument makes the provider fail for ALC. An error ends the run and is passed on,
    // whereas an identifier the provider does not know is merely listed.
    const testing::CountingProvider failing(testing::provider_of({alcohol()}), "ALC");
    const auto failed = run(s, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "broken definition");
}

// O2' in the definition makes a nucleotide RNA, and C2' without O2' makes it DNA. NX has neither
// atom and adds to no sugar count, though it is still one of the three residues of kind 1.
TEST(ResidueMatching, NucleotideKindsTellRiboseFromDeoxyribose) {
    const auto rna = testing::definition("U", ComponentKind::NucleicAcid, {{"C2'"}, {"O2'", "O"}});
    const auto dna = testing::definition("DT", ComponentKind::NucleicAcid, {{"C2'"}});
    const auto neither = testing::definition("NX", ComponentKind::NucleicAcid, {{"C1'"}});
    Molecule m;
    m.chain().residue("U").atom("C2'", "C", core::Vec3f{0, 0, 0});
    // The count goes by the definition of DT, so it does not matter that the residue's only atom
    // is unknown to it.
    m.residue("DT").atom("BAD", "C", core::Vec3f{2, 0, 0});  // unmatched still counts
    m.residue("NX").atom("C1'", "C", core::Vec3f{4, 0, 0});
    const auto out = run(m.finish(), *testing::provider_of({rna, dna, neither}));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rna_residues, 1u);
    EXPECT_EQ(out->dna_residues, 1u);
    EXPECT_EQ(out->kinds, (std::map<std::uint8_t, std::uint64_t>{{1, 3}}));
}

// The roles of each atom of one definition, read from its derived flags.
struct RoleCase {
    const char* what;
    std::vector<DefAtom> atoms;
    std::vector<DefBond> bonds;
    // Name of the atom whose flags are checked. It has to occur in `atoms`, because its position
    // is dereferenced without a test.
    std::string atom;
    bool donor, acceptor, weak;
};

TEST(ResidueMatching, HydrogenBondRolesFromTheDefinition) {
    // The last three values are donor, acceptor and weak acceptor. A bonded hydrogen makes N or S
    // a donor. Nitrogen stops accepting when it is an amide, an aromatic N-H or positively
    // charged, and oxygen when it is positively charged. Neutral sulfur and chlorine accept
    // weakly; at charge -1 they become full acceptors and lose the weak flag, so SG goes from (0,
    // 0, 1) to (0, 1, 0).
    const std::vector<RoleCase> cases{
        {"amide N",
         {{"N", "N"}, {"C"}, {"O", "O"}, {"H", "H"}},
         {{"N", "C"}, {"C", "O", chem::BondOrder::Double}, {"N", "H"}},
         "N",
         true,
         false,
         false},
        {"aromatic N-H",
         {{"N1", "N", 0, true}, {"H1", "H"}, {"C2", "C", 0, true}},
         {{"N1", "H1"}, {"N1", "C2", chem::BondOrder::Aromatic}},
         "N1",
         true,
         false,
         false},
        {"aromatic N",
         {{"N1", "N", 0, true}, {"C2", "C", 0, true}},
         {{"N1", "C2", chem::BondOrder::Aromatic}},
         "N1",
         false,
         true,
         false},
        {"N of charge +1", {{"NZ", "N", 1}, {"CE"}}, {{"NZ", "CE"}}, "NZ", false, false, false},
        {"amine N", {{"N", "N"}, {"CA"}}, {{"N", "CA"}}, "N", false, true, false},
        {"O of charge 0", {{"O", "O"}, {"C"}}, {{"C", "O", chem::BondOrder::Double}}, "O", false, true, false},
        {"O of charge -1", {{"O", "O", -1}, {"C"}}, {{"C", "O"}}, "O", false, true, false},
        {"O of charge +1", {{"O", "O", 1}, {"C"}}, {{"C", "O"}}, "O", false, false, false},
        {"neutral S", {{"SG", "S"}, {"CB"}}, {{"CB", "SG"}}, "SG", false, false, true},
        {"thiolate", {{"SG", "S", -1}, {"CB"}}, {{"CB", "SG"}}, "SG", false, true, false},
        {"thiol", {{"SG", "S"}, {"HG", "H"}}, {{"SG", "HG"}}, "SG", true, false, true},
        {"neutral Cl", {{"CL", "Cl"}, {"C"}}, {{"C", "CL"}}, "CL", false, false, true},
        {"chloride", {{"CL", "Cl", -1}}, {}, "CL", false, true, false},
        {"thione C is no acceptor",
         {{"C"}, {"S", "S"}},
         {{"C", "S", chem::BondOrder::Double}},
         "C",
         false,
         false,
         false},
    };
    for (const RoleCase& c : cases) {
        // Built straight from the definition, since the roles depend on neither a structure nor a
        // provider.
        const auto resolved = Resolved::build(testing::definition("R", ComponentKind::NonPolymer, c.atoms, c.bonds));
        const std::size_t p = *resolved->index.position(c.atom);
        EXPECT_EQ(resolved->donor[p] != 0, c.donor) << c.what;
        EXPECT_EQ(resolved->acceptor[p] != 0, c.acceptor) << c.what;
        EXPECT_EQ(resolved->weak_acceptor[p] != 0, c.weak) << c.what;
    }
    // C has double bonds to both S and C2, which separates a double bond to a heteroatom from one
    // between carbons.
    const auto thione = Resolved::build(
        testing::definition("T", ComponentKind::NonPolymer, {{"C"}, {"S", "S"}, {"C2"}},
                            {{"C", "S", chem::BondOrder::Double}, {"C", "C2", chem::BondOrder::Double}}));
    // C is flagged for its double bond to S, so the flag is not tied to oxygen. C2 has a double
    // bond too, but to a carbon, and stays 0.
    EXPECT_EQ(thione->carbonyl, (std::vector<std::uint8_t>{1, 0, 0}));
}

}  // namespace
}  // namespace korvalin::chem::annotate
