/*
 * Tests apply_component_chemistry as a whole: a Molecule is built residue by residue, definitions
 * come from an in-memory provider, and the resulting structure is read back for polymer kinds,
 * annotation columns, bonds and findings. Calls expected to succeed go through apply, which
 * reports an error as a test failure; tests of a failing call use the library function directly.
 * Atoms are numbered in the order they are added, and the expected values refer to them by that
 * index.
 */
#include "chem/annotate/component_chemistry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/standard/standard_components.hpp"
#include "chemistry_fixture.hpp"
#include "core/parallel/shared_pool.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::Molecule;

// The double C-O bond is what makes C a carbonyl carbon, and with it N an amide nitrogen; the
// acceptor checks below rest on this.
ComponentRef amide() {
    return testing::definition("AMD", ComponentKind::Peptide, {{"N", "N"}, {"C"}, {"O", "O"}, {"H", "H"}},
                               {{"N", "C"}, {"C", "O", BondOrder::Double}, {"N", "H"}});
}

// O2' is what separates the two sugars. The component kind is NucleicAcid either way, so it cannot
// tell DNA from RNA.
ComponentRef nucleotide(std::string id, bool ribose) {
    std::vector<testing::DefAtom> atoms{{"P", "P"}, {"C2'"}};
    if (ribose) atoms.push_back({"O2'", "O"});
    return testing::definition(std::move(id), ComponentKind::NucleicAcid, atoms);
}

ComponentRef single(std::string id, ComponentKind kind) { return testing::definition(std::move(id), kind, {{"C1"}}); }

// Checks the column's name and value type together, as get_if yields a column only when it is
// stored as C. The returned reference points into s, which has to outlive it.
template <class C>
const C& column(const core::Structure& s, std::string_view name) {
    const core::AtomAnnotation* a = s->annotations.get(name);
    EXPECT_NE(a, nullptr) << name;
    const C* c = a->get_if<C>();
    EXPECT_NE(c, nullptr) << name;
    return *c;
}

std::string chirality_text(const core::Structure& s, std::uint32_t atom) {
    const auto& c = column<core::SymbolColumn>(s, kChiralityColumn);
    return std::string(*s.resolve(c.values[atom]));
}

AppliedChemistry apply(const core::Structure& s, const ComponentProvider& p,
                       std::optional<PolymerLinkPolicy> policy = std::nullopt,
                       const core::ExecutionContext& context = core::ExecutionContext()) {
    auto applied = apply_component_chemistry(s, p, std::move(policy), context);
    if (!applied) ADD_FAILURE() << applied.error().to_string();
    return std::move(*applied);
}

TEST(ComponentChemistry, PolymerKindOfChains) {
    struct Case {
        int peptides;
        std::vector<std::string> nucleotides;
        core::PolymerKind kind;
    };
    const auto provider = testing::provider_of({single("PEP", ComponentKind::Peptide), nucleotide("DA", false),
                                                nucleotide("A", true), single("SUG", ComponentKind::Saccharide)});
    // A tie of 4 peptides and 4 nucleotides leaves Other, while 5 against 4 gives Protein. Among
    // nucleotides, none with O2' gives Dna, all with it Rna, and a mixture NucleicHybrid.
    for (const Case& c : {
             Case{4, {"DA", "DA", "DA", "DA"}, core::PolymerKind::Other},
             Case{5, {"DA", "DA", "DA", "DA"}, core::PolymerKind::Protein},
             Case{0, {"DA", "DA", "DA"}, core::PolymerKind::Dna},
             Case{0, {"DA", "A", "DA"}, core::PolymerKind::NucleicHybrid},
             Case{0, {"A", "A"}, core::PolymerKind::Rna},
             Case{1, {}, core::PolymerKind::Protein},
         }) {
        Molecule m;
        m.chain();
        for (int i = 0; i < c.peptides; ++i) m.residue("PEP").atom("C1", "C", core::Vec3f{float(i) * 4, 0, 0});
        // P alone is placed for a nucleotide, so the sugar cannot be seen in the structure; its
        // O2' exists in the definition only.
        for (const std::string& n : c.nucleotides) m.residue(n).atom("P", "P", core::Vec3f{0, 9, 0});
        core::StructureData data = m.finish_data();
        // Starts every case from Other, so a Protein, Dna, Rna or NucleicHybrid result must have
        // been set by the call.
        data.topology.chains.polymer_kind.mut()[0] = core::PolymerKind::Other;
        const AppliedChemistry applied = apply(core::Structure(std::move(data)), *provider);
        EXPECT_EQ(applied.structure->topology.chains.polymer_kind[0], c.kind)
            << c.peptides << " " << c.nucleotides.size();
    }
    // Saccharides; a chain whose polymer-kind column is too short fails.
    Molecule m;
    m.chain().residue("SUG").atom("C1", "C", core::Vec3f{0, 0, 0});
    core::StructureData data = m.finish_data();
    EXPECT_EQ(apply(core::Structure(data), *provider).structure->topology.chains.polymer_kind[0],
              core::PolymerKind::Saccharide);
    // The chain is still there but has no polymer_kind row, so the call has to return an error and
    // not write past the end of the column.
    data.topology.chains.polymer_kind.clear();
    const auto failed = apply_component_chemistry(core::Structure(std::move(data)), *provider);
    ASSERT_FALSE(failed);
    EXPECT_EQ(testing::describe(failed.error()), "E3001 cause=chain index does not exist");
}

TEST(ComponentChemistry, ColumnsForKnownUnknownAndOtherAtoms) {
    const auto provider = testing::provider_of({single("OTH", ComponentKind::Other), amide()});
    // Atom indices: 0 and 1 are the two UNL residues, which have no definition, 2 is OTH, 3 and 4
    // are N and C of AMD. That AMD lacks O and H of its definition, hence the 2 missing atoms
    // reported at residue index 3.
    Molecule m;
    m.chain().residue("UNL").atom("C1", "C", core::Vec3f{0, 0, 0});
    m.residue("UNL").atom("C1", "C", core::Vec3f{5, 0, 0});
    m.residue("OTH").atom("C1", "C", core::Vec3f{10, 0, 0});
    m.residue("AMD").atom("N", "N", core::Vec3f{15, 0, 0}).atom("C", "C", core::Vec3f{16.3f, 0, 0});
    core::StructureData data = m.finish_data();
    // An existing column of one of the seven names, of another type, is replaced.
    data.annotations.insert(kAromaticColumn, core::IntegerColumn::from_entries({{7, core::Presence::Present}}).value());
    const AppliedChemistry applied = apply(core::Structure(std::move(data)), *provider);
    const core::Structure& s = applied.structure;

    const auto& kind = column<core::IntegerColumn>(s, kComponentKindColumn);
    // The number alone is ambiguous: 0 appears for the undefined component of atom 0 and for the
    // kind Other of atom 2. The presence tells them apart, so a reader of the column needs both.
    EXPECT_EQ(kind.values.span()[0], 0);
    EXPECT_EQ(kind.presence(0), core::Presence::Unknown);
    EXPECT_EQ(kind.values.span()[2], 0);
    EXPECT_EQ(kind.presence(2), core::Presence::Present);
    EXPECT_EQ(kind.values.span()[3], 1);
    for (std::string_view name : {kAromaticColumn, kDonorColumn, kAcceptorColumn, kWeakAcceptorColumn}) {
        const auto& c = column<core::BooleanColumn>(s, name);
        EXPECT_EQ(c.row_count(), 5u);
        EXPECT_EQ(c.presence(0), core::Presence::Unknown) << name;
        EXPECT_EQ(c.presence(1), core::Presence::Unknown) << name;
        EXPECT_EQ(c.presence(2), core::Presence::Present) << name;
    }
    EXPECT_EQ(column<core::IntegerColumn>(s, kFormalChargeColumn).presence(1), core::Presence::Unknown);
    const auto& chirality = column<core::SymbolColumn>(s, kChiralityColumn);
    // Both atoms read as unknown, for different reasons: atom 0 has no definition (Unknown), while
    // the definition of atom 2 is known and states no stereo (Absent).
    EXPECT_EQ(chirality_text(s, 0), "unknown");
    EXPECT_EQ(chirality.presence(0), core::Presence::Unknown);
    EXPECT_EQ(chirality_text(s, 2), "unknown");
    EXPECT_EQ(chirality.presence(2), core::Presence::Absent);
    // The amide nitrogen (bonded to its carbonyl carbon by the definition) is
    // no acceptor; it donates by its definition.
    EXPECT_EQ(column<core::BooleanColumn>(s, kAcceptorColumn).value(3), false);
    // No hydrogen was placed, so the donor flag cannot come from the structure's own atoms; the
    // definition has the N-H bond.
    EXPECT_EQ(column<core::BooleanColumn>(s, kDonorColumn).value(3), true);

    // One W3201 for the two UNL residues, a W3301 for the incomplete amide,
    // after validation's finding about the fixture's missing entity.
    EXPECT_EQ(testing::describe_all(applied.diagnostics),
              (std::vector<std::string>{
                  "E3005 chain=0 entity=0", "W3201 component=UNL",
                  "W3301 residues=1 components=1 missing atoms=2 by component=AMDx1 sample=AMD@3 (2 missing)"}));
    EXPECT_EQ(applied.dictionary_version, "test-1");
    EXPECT_EQ(applied.provenance.algorithm, "component-chemistry");
    EXPECT_EQ(applied.provenance.dictionary_version, "test-1");
    EXPECT_EQ(applied.polymer_links, nullptr);
}

TEST(ComponentChemistry, StatedChiralityIsJudgedFromCoordinates) {
    const auto def = testing::definition("CHI", ComponentKind::NonPolymer,
                                         {{"C1", "C", 0, false, false, AtomStereo::R, {0, 0, 0}},
                                          {"C2", "C", 0, false, false, AtomStereo::None, {1, 0, 0}},
                                          {"C3", "C", 0, false, false, AtomStereo::None, {0, 1, 0}},
                                          {"C4", "C", 0, false, false, AtomStereo::None, {0, 0, 1}},
                                          {"C5", "C", 0, false, false, AtomStereo::Mixed, {0, 0, 2}}},
                                         {{"C1", "C2"}, {"C1", "C3"}, {"C1", "C4"}, {"C4", "C5"}});
    // The neighbours of C1 are placed at the negated ideal positions, so the volume goes from 1 to
    // -1 and the stated R is observed as S. C5 states Mixed and keeps it, although with a single
    // bond it has no handedness to measure.
    Molecule m;
    m.chain().residue("CHI").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{-1, 0, 0});
    m.atom("C3", "C", core::Vec3f{0, -1, 0})
        .atom("C4", "C", core::Vec3f{0, 0, -1})
        .atom("C5", "C", core::Vec3f{0, 0, -2});
    const AppliedChemistry applied = apply(m.finish(), *testing::provider_of({def}));
    EXPECT_EQ(chirality_text(applied.structure, 0), "S");
    EXPECT_EQ(chirality_text(applied.structure, 4), "mixed");
    EXPECT_EQ(chirality_text(applied.structure, 1), "unknown");
    EXPECT_EQ(column<core::SymbolColumn>(applied.structure, kChiralityColumn).presence(1), core::Presence::Absent);
}

TEST(ComponentChemistry, FileBondsWinAndAmideRuleSkipsMetalAndMixedLocations) {
    const auto provider = testing::provider_of({amide()});
    // Atoms 0 to 2 are the AMD residue; three AM2 residues follow at 3 to 5, 6 to 8 and 9 to 11.
    // The bond table and the expectations below use these indices.
    Molecule m;
    m.chain().residue("AMD").atom("N", "N", core::Vec3f{0, 0, 0}).atom("C", "C", core::Vec3f{1.3f, 0, 0});
    m.atom("O", "O", core::Vec3f{2, 1, 0});
    // Second residue: the definition has no N-C bond here, so its nitrogen's
    // only link to the carbonyl carbon is the file's own bond.
    const auto lone = testing::definition("AM2", ComponentKind::Peptide, {{"N", "N"}, {"C"}, {"O", "O"}},
                                          {{"C", "O", BondOrder::Double}});
    m.residue("AM2").atom("N", "N", core::Vec3f{10, 0, 0}).atom("C", "C", core::Vec3f{11.3f, 0, 0});
    m.atom("O", "O", core::Vec3f{12, 1, 0});
    // N is in location A and C in location B, so the file's bond 6-7 joins atoms of different
    // locations.
    m.residue("AM2").atom("N", "N", core::Vec3f{20, 0, 0}, "A").atom("C", "C", core::Vec3f{21.3f, 0, 0}, "B");
    m.atom("O", "O", core::Vec3f{22, 1, 0});
    m.residue("AM2").atom("N", "N", core::Vec3f{30, 0, 0}).atom("C", "C", core::Vec3f{31.3f, 0, 0});
    m.atom("O", "O", core::Vec3f{32, 1, 0});
    core::StructureData data = m.finish_data();
    testing::set_bonds(data, {{0, 1, core::BondOrder::Triple, core::BondProvenance::User, "covale"},
                              {3, 4, core::BondOrder::Unknown, core::BondProvenance::File, "metalc"},
                              {6, 7, core::BondOrder::Unknown, core::BondProvenance::File},
                              {9, 10, core::BondOrder::Unknown, core::BondProvenance::File}});
    const AppliedChemistry applied = apply(core::Structure(std::move(data)), *testing::provider_of({amide(), lone}));
    const core::Structure& s = applied.structure;
    using T = std::tuple<std::uint32_t, std::uint32_t, int, int>;
    // Rows come out sorted by atom pair. The user's triple bond stays as (2, 3) and is neither
    // replaced nor doubled by the definition's single N-C; the file bonds keep their Unknown
    // order, 6. The C-O pairs had no bond in the input, so they come from the definitions, with
    // order 1 for Double and provenance 1.
    EXPECT_EQ(testing::bond_tuples(s->bonds), (std::vector<T>{{0, 1, 2, 3},
                                                              {1, 2, 1, 1},
                                                              {3, 4, 6, 0},
                                                              {4, 5, 1, 1},
                                                              {6, 7, 6, 0},
                                                              {7, 8, 1, 1},
                                                              {9, 10, 6, 0},
                                                              {10, 11, 1, 1}}));
    EXPECT_EQ(*s.resolve(*s->bonds.kind()[0].get()), "covale");
    // A nitrogen bonded to a carbonyl carbon is no acceptor. Atoms 3 and 6 show that the AM2
    // nitrogen is an acceptor otherwise, so the false at atom 9 is due to its file bond.
    const auto& acceptor = column<core::BooleanColumn>(s, kAcceptorColumn);
    EXPECT_EQ(acceptor.value(0), false);  // bonded to its carbonyl carbon
    EXPECT_EQ(acceptor.value(3), true);   // only through a metal coordination
    EXPECT_EQ(acceptor.value(6), true);   // only across different locations
    EXPECT_EQ(acceptor.value(9), false);  // through an ordinary file bond
}

TEST(ComponentChemistry, EmptyStructure) {
    // With nothing to annotate the call still adds all seven columns, without rows, and leaves a
    // bond table that is available though empty.
    const AppliedChemistry applied = apply(core::Structure(), *testing::provider_of({}));
    EXPECT_TRUE(applied.diagnostics.empty());
    EXPECT_EQ(applied.structure->annotations.size(), 7u);
    for (const auto& [name, a] : applied.structure->annotations) EXPECT_EQ(a.row_count(), 0u) << name;
    EXPECT_TRUE(applied.structure->bonds.available());
}

// Many chains of many residues (several units each): the result does not
// depend on the worker count, and one worker asks the provider once per id.
TEST(ComponentChemistry, SameResultForOneAndManyWorkers) {
    const auto provider = testing::provider_of({amide(), single("PEP", ComponentKind::Peptide)});
    Molecule m;
    for (int c = 0; c < 5; ++c) {
        m.chain();
        for (int r = 0; r < 700; ++r) {
            const float x = float(r) * 3.0f, y = float(c) * 10.0f;
            // The first test wins, so r = 10 is UNL although 5 divides it. A chain gets 100 UNL,
            // 120 PEP and 480 AMD residues.
            const char* name = r % 7 == 3 ? "UNL" : r % 5 == 0 ? "PEP" : "AMD";
            // C at x + 1.33 is 1.67 from the next residue's N at x + 3, inside the policy's 2.0,
            // while the chains lie 10 apart and stay out of each other's reach.
            m.residue(name).atom("N", "N", core::Vec3f{x, y, 0}).atom("C", "C", core::Vec3f{x + 1.33f, y, 0});
            if (r % 11 == 0) m.atom("XX", "C", core::Vec3f{x, y, 1});
        }
    }
    const core::Structure s = m.finish();
    const auto policy = PolymerLinkPolicy{
        2.0f, std::make_shared<const std::vector<PolymerLinkRule>>(
                  std::vector<PolymerLinkRule>{{"C", "N", ComponentKind::Peptide, ComponentKind::Peptide}})};
    const testing::CountingProvider counting(provider);
    const auto one = core::ExecutionContext::builder().workers(1).finish();
    const auto many = core::ExecutionContext::builder().workers(8).pool(core::SharedPool::global()).finish();
    const AppliedChemistry a = apply(s, counting, policy, one);
    // UNL has no definition, yet it is asked for once and not for each of its 500 residues, so a
    // missing answer has to be remembered just like a found one.
    EXPECT_EQ(counting.asked(), (std::map<std::string, int>{{"AMD", 1}, {"PEP", 1}, {"UNL", 1}}));
    const AppliedChemistry b = apply(s, *provider, policy, many);
    EXPECT_EQ(testing::bond_tuples(a.structure->bonds), testing::bond_tuples(b.structure->bonds));
    EXPECT_EQ(a.structure->annotations, b.structure->annotations);
    // The order of the findings is compared too, so it must not follow the order in which workers
    // finish.
    EXPECT_EQ(a.diagnostics, b.diagnostics);
    // 600 of the chain's 700 residues are peptides, so the 100 undefined ones do not change its
    // kind.
    EXPECT_EQ(a.structure->topology.chains.polymer_kind.span()[2], core::PolymerKind::Protein);
    EXPECT_GT(a.diagnostics.size(), 3u);
    EXPECT_EQ(a.polymer_links->angstrom, 2.0f);
}

TEST(ComponentChemistry, ProviderFailureEndsTheCall) {
    Molecule m;
    m.chain().residue("AMD").atom("N", "N", core::Vec3f{0, 0, 0});
    m.chain().residue("BAD").atom("C1", "C", core::Vec3f{5, 0, 0});
    // An error from the provider is not the same as an id it does not know: an unknown component
    // ends as a W3201 finding, while this error ends the call and no structure is returned, even
    // though the AMD chain has its definition.
    const testing::CountingProvider failing(testing::provider_of({amide()}), "BAD");
    const core::Structure s = m.finish();
    const auto applied = apply_component_chemistry(s, failing);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "broken definition");

    core::CancellationToken token;
    // Cancelled before the call starts, so the outcome does not depend on timing. The provider
    // passed here does not fail for BAD, which leaves the token as the cause of 1904.
    token.cancel();
    const auto cancelled = apply_component_chemistry(s, *testing::provider_of({amide()}), std::nullopt,
                                                     core::ExecutionContext::builder().cancellation(token).finish());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, core::Code::error(1904));
}

}  // namespace
}  // namespace korvalin::chem
