/*
 * Checks how alternate-location rules choose which atoms of a structure to keep. Tests describe
 * atoms as short rows, build() turns them into a full structure, and resolve_altlocs applies a
 * policy to it and returns a selection with status, coverage, diagnostics and provenance. Expected
 * results are atom indices in row order, so the order of rows in a test is part of its meaning: it
 * settles ties and decides which label counts as first. Later tests feed in ragged, overlapping or
 * truncated data, and the last one calls the label selection and label choosers directly.
 */
#include "core/structure/disorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/contract/vocabulary.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {
namespace {

using contract::AltlocPolicy;
using contract::AnalysisStatus;
using contract::Coverage;
using AltKind = AltlocPolicy::Kind;

constexpr float kAbsent = -1.0F;  // occupancy marker: no occupancy recorded

// Names and labels are plain text because each built structure interns them into its own symbol
// table.
struct AtomSpec {
    std::uint32_t residue;
    std::string name;
    std::string alt;  // "" for a blank label
    float occupancy;  // kAbsent for none
};

// One model; residues 0..R-1 split into chains by `chain_starts` (residue
// index where each chain begins); atoms in the order given, residue indices
// non-decreasing.
Structure build(const std::vector<AtomSpec>& atoms, std::vector<std::uint32_t> chain_starts = {0}) {
    StructureData data;
    ChunkBuilder builder;
    std::uint32_t residues = 0;
    // The residue count is the highest index plus one, so a skipped index still gets a row, with
    // the empty range 0..0. No atoms means no residues.
    for (const AtomSpec& a : atoms) residues = std::max(residues, a.residue + 1);
    std::vector<std::uint32_t> first(residues, 0), end(residues, 0);
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
        const AtomSpec& a = atoms[i];
        // An end of 0 means the residue has not been met yet, since any atom sets it to at least
        // 1. The test must therefore come before end is updated. In kMixed, residue 1 gets first =
        // 6 and end = 8, a half-open range.
        if (end[a.residue] == 0) first[a.residue] = i;
        end[a.residue] = i + 1;
        AtomRecord r;
        r.position = Vec3f{static_cast<float>(i), 0.0F, 0.0F};
        r.name = *data.symbols.intern(a.name);
        // A blank label leaves alt_id at its default instead of interning an empty string, which
        // is how the rules tell blank atoms from labelled ones.
        if (!a.alt.empty()) r.alt_id = AltId::from_label(*data.symbols.intern(a.alt));
        // NaN differs from the marker, so a NaN occupancy is stored as present. The NaN tests
        // depend on this.
        if (a.occupancy != kAbsent) {
            r.occupancy = a.occupancy;
            r.occupancy_presence = Presence::Present;
        }
        r.residue = ResidueIndex(a.residue);
        r.atom_site_id = i + 1;
        r.element = Element(6);
        builder.push(r);
    }
    for (std::uint32_t r = 0; r < residues; ++r) {
        ResidueRecord record;
        record.name = 118;
        record.number = static_cast<std::int32_t>(r) + 1;
        (void)data.topology.residues.push(record, first[r], end[r]);
    }
    // The closing entry lets each chain end where the next begins. Starts {0, 2} with three
    // residues become {0, 2, 3}, giving chains 0..2 and 2..3. The vector was taken by value, so
    // the caller's copy is untouched. After this the chain count is size() - 1, which the model
    // row uses.
    chain_starts.push_back(residues);
    for (std::size_t c = 0; c + 1 < chain_starts.size(); ++c) {
        ChainRecord chain;
        chain.label = 247 + static_cast<SymbolId>(c);
        (void)data.topology.chains.push(chain, chain_starts[c], chain_starts[c + 1]);
    }
    (void)data.topology.models.push(1, 0, static_cast<std::uint32_t>(chain_starts.size() - 1));
    // finish() consumes the builder and yields chunks and coordinates together; they are stored
    // separately, and both follow the order in which atoms were pushed.
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return Structure(std::move(data));
}

// The other policy fields keep their defaults, so a test varies the altloc rule alone.
AnalysisPolicy policy_of(AltlocPolicy altloc) {
    AnalysisPolicy policy;
    policy.altloc = std::move(altloc);
    return policy;
}

// Reads the selection out of the result, so it is meant for determinate results; tests that expect
// an indeterminate one check is_determinate() and do not call this.
std::vector<std::uint32_t> kept(const contract::Analysis<AtomSelection>& result) {
    return result.value.value().to_vector();
}

std::vector<std::string> codes(const contract::Analysis<AtomSelection>& result) {
    std::vector<std::string> out;
    for (const Diagnostic& d : result.diagnostics) out.push_back(to_string(d.code));
    return out;
}

// Residue 0: N (blank), CA A/B, CB A/B, O (blank); residue 1: CA C/D.
const std::vector<AtomSpec> kMixed = {
    {0, "N", "", 1.0F},   {0, "CA", "A", 0.3F}, {0, "CA", "B", 0.7F}, {0, "CB", "A", 0.6F},
    {0, "CB", "B", 0.4F}, {0, "O", "", 1.0F},   {1, "CA", "C", 0.5F}, {1, "CA", "D", 0.5F},
};

// One rule, given as the policy word that parse_word reads, with the outcome expected on kMixed.
struct RuleCase {
    std::string_view word;
    std::vector<std::uint32_t> kept;
    AnalysisStatus status;
    std::vector<std::string> codes;

    // GoogleTest finds this by argument-dependent lookup and prints the rule word for a failing
    // case instead of the raw bytes of the struct.
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.word; }
};

class AltlocRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AltlocRules, KeepTheRuleSelection) {
    const RuleCase& c = GetParam();
    Structure s = build(kMixed);
    // The policy stays in a local because its fingerprint is compared with the one recorded in the
    // result.
    auto policy = policy_of(*contract::parse_word<AltlocPolicy>(c.word));
    auto result = resolve_altlocs(s, policy);
    ASSERT_TRUE(result.is_determinate());
    EXPECT_EQ(kept(result), c.kept);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(codes(result), c.codes);
    const auto used = static_cast<std::uint32_t>(c.kept.size());
    // The eight atoms split into kept and left out, with nothing in the third count. For
    // conformer-consistent, which keeps four, that is {8, 4, 0, 4}.
    EXPECT_EQ(result.coverage, (Coverage{8, used, 0, 8 - used}));
    EXPECT_FALSE(result.atom_origin);
    EXPECT_TRUE(result.assumptions.empty());
    EXPECT_EQ(result.provenance.fingerprint, policy.fingerprint());
    EXPECT_TRUE(result.provenance.parameters.empty());
}

// Keep-all is Ambiguous here because labelled copies remain side by side. "first" takes A in
// residue 0 (atoms 1 and 3) and C in residue 1 (atom 6). "label:D" finds no D in residue 0, so
// just its blank atoms 0 and 5 stay, joined by atom 7; as D does occur somewhere, there is no
// warning.
INSTANTIATE_TEST_SUITE_P(
    Mixed, AltlocRules,
    ::testing::Values(RuleCase{"keep-all", {0, 1, 2, 3, 4, 5, 6, 7}, AnalysisStatus::Ambiguous, {}},
                      // Per atom: CA-B (0.7) and CB-A (0.6), a mixed conformation; C on the tie.
                      RuleCase{
                          "highest-occupancy-per-atom", {0, 2, 3, 5, 6}, AnalysisStatus::Complete, {"KORVALIN-W6001"}},
                      // Per residue: A sums 0.9, B 1.1; then C and D tie, C was met first.
                      RuleCase{"highest-occupancy-per-residue", {0, 2, 4, 5, 6}, AnalysisStatus::Complete, {}},
                      RuleCase{"first", {0, 1, 3, 5, 6}, AnalysisStatus::Complete, {}},
                      // One label for the whole chain: B (1.1) beats A (0.9), C and D (0.5);
                      // residue 1 has no B, so its labelled atoms all go.
                      RuleCase{"conformer-consistent", {0, 2, 4, 5}, AnalysisStatus::Complete, {}},
                      RuleCase{"label:D", {0, 5, 7}, AnalysisStatus::Complete, {}}));

TEST(AltlocResolution, UnknownLabelKeepsBlankAtomsWithW4003) {
    Structure s = build(kMixed);
    // Three ways for a label to match nothing: "B" is in the symbol table but on no atom as a
    // label, "b" differs from an existing label by case, and the last was never interned. All must
    // give the same warning.
    for (std::string label : {"B", "b", "never-interned"}) {
        std::vector<AtomSpec> atoms = kMixed;
        if (label == "B") {
            for (auto& a : atoms) {
                if (a.alt == "B") a.alt = "A";
            }
            // "B" stays interned through another atom's name, but no atom carries it.
            atoms.push_back({1, "B", "", 1.0F});
        }
        Structure structure = label == "B" ? build(atoms) : s;
        auto result = resolve_altlocs(structure, policy_of(AltlocPolicy::with_label(label)));
        ASSERT_TRUE(result.is_determinate());
        std::vector<std::uint32_t> expected = {0, 5};
        // The added atom is row 8 and blank, so it is kept along with 0 and 5.
        if (label == "B") expected.push_back(8);
        EXPECT_EQ(kept(result), expected) << label;
        ASSERT_EQ(result.diagnostics.size(), 1u);
        const Diagnostic& d = result.diagnostics[0];
        EXPECT_EQ(d.code, Code::warning(4003));
        EXPECT_EQ(d.severity, Severity::Loose);
        // The finding relies on the text that belongs to its code; the context carries the label
        // exactly as requested, even when the structure has no symbol for it.
        EXPECT_FALSE(d.explicit_message);
        EXPECT_EQ(d.context, (std::vector<ContextItem>{{"altloc", label}}));
    }
}

TEST(AltlocResolution, WithoutLabelsEveryRuleKeepsEverything) {
    Structure s = build({{0, "N", "", 1.0F}, {0, "CA", "", 1.0F}, {1, "N", "", kAbsent}});
    for (auto kind : {AltKind::KeepAll, AltKind::ConformerConsistent, AltKind::First,
                      AltKind::HighestOccupancyPerResidue, AltKind::HighestOccupancyPerAtom}) {
        auto result = resolve_altlocs(s, policy_of(AltlocPolicy::of(kind)));
        EXPECT_EQ(kept(result), (std::vector<std::uint32_t>{0, 1, 2}));
        // Keep-all is Complete here, unlike on kMixed: the ambiguity comes from labelled atoms,
        // not from the rule itself.
        EXPECT_EQ(result.status, AnalysisStatus::Complete);
        EXPECT_EQ(result.status_text(), "complete");
        EXPECT_EQ(result.coverage, (Coverage{3, 3, 0, 0}));
        EXPECT_TRUE(result.diagnostics.empty());
    }
    auto all = resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::KeepAll)));
    // Keep-all answers with the All kind, not a list that happens to name each atom.
    EXPECT_EQ(all.value.value().kind(), AtomSelection::Kind::All);
}

TEST(AltlocResolution, OccupancyRuleTiesAbsentValuesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<AtomSpec> atoms;
        std::vector<std::uint32_t> per_residue;
    };
    // Both NaN rows fit the fact that ordered comparisons with NaN are false: neither 0.9 > NaN
    // nor NaN > 0.1 holds, so the label met first keeps its place.
    const std::vector<Case> cases = {
        // Equal sums: the label met first wins, whichever it is.
        {{{0, "CA", "B", 0.5F}, {0, "CA", "A", 0.5F}}, {0}},
        // Absent occupancies count 1.0: two B atoms (2.0) outweigh A's 0.9 + 0.9.
        {{{0, "CA", "A", 0.9F}, {0, "CB", "A", 0.9F}, {0, "CA", "B", kAbsent}, {0, "CB", "B", kAbsent}}, {2, 3}},
        // A first label whose sum is NaN is chosen outright.
        {{{0, "CA", "A", nan}, {0, "CA", "B", 0.9F}}, {0}},
        // A later NaN label never wins.
        {{{0, "CA", "A", 0.1F}, {0, "CA", "B", nan}}, {0}},
    };
    for (const Case& c : cases) {
        Structure s = build(c.atoms);
        auto per_residue = resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::HighestOccupancyPerResidue)));
        EXPECT_EQ(kept(per_residue), c.per_residue);
        // Each structure has one residue in one chain, so scoring by chain adds up the same atoms
        // and must agree with scoring by residue.
        auto per_chain = resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::ConformerConsistent)));
        EXPECT_EQ(kept(per_chain), c.per_residue);
    }
}

TEST(AltlocResolution, PerAtomTiesAndBlankTwins) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Equal copies keep the earlier; a recorded NaN is never replaced; a blank
    // atom named like the labelled ones stays beside the chosen copy.
    Structure s = build(
        {{0, "CA", "A", 0.5F}, {0, "CA", "B", 0.5F}, {0, "CB", "A", nan}, {0, "CB", "B", 0.9F}, {0, "CA", "", 1.0F}});
    auto result = resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::HighestOccupancyPerAtom)));
    // CA ties at 0.5 and keeps atom 0, CB keeps atom 2 with its NaN against 0.9, and blank atom 4
    // is never a competitor.
    EXPECT_EQ(kept(result), (std::vector<std::uint32_t>{0, 2, 4}));
    // The warning appears although both chosen copies carry A, so it does not need two different
    // labels among the kept atoms.
    EXPECT_EQ(codes(result), (std::vector<std::string>{"KORVALIN-W6001"}));
}

TEST(AltlocResolution, FirstFollowsFileOrder) {
    Structure a_first = build({{0, "CA", "A", 0.4F}, {0, "CA", "B", 0.6F}});
    Structure b_first = build({{0, "CA", "B", 0.4F}, {0, "CA", "A", 0.6F}});
    auto first = policy_of(AltlocPolicy::of(AltKind::First));
    EXPECT_EQ(kept(resolve_altlocs(a_first, first)), (std::vector<std::uint32_t>{0}));
    // Index 0 is now the B copy, and it wins despite its lower occupancy and later letter: neither
    // value nor alphabet matters to this rule.
    EXPECT_EQ(kept(resolve_altlocs(b_first, first)), (std::vector<std::uint32_t>{0}));
    auto occupancy = policy_of(AltlocPolicy::of(AltKind::HighestOccupancyPerResidue));
    // On the same structure the occupancy rule picks the other copy, 0.6 over 0.4.
    EXPECT_EQ(kept(resolve_altlocs(b_first, occupancy)), (std::vector<std::uint32_t>{1}));
}

TEST(AltlocResolution, ConformerConsistentChoosesPerChain) {
    // Residue 0 alone would choose A, but over chain 0 (residues 0, 1) B sums
    // 1.3 against A's 0.6; chain 1 (residue 2) is scored on its own.
    Structure s = build({{0, "CA", "A", 0.6F},
                         {0, "CA", "B", 0.4F},
                         {1, "CA", "B", 0.9F},
                         {1, "N", "", 1.0F},
                         {2, "CA", "A", 0.1F},
                         {2, "CA", "B", 0.9F}},
                        {0, 2});
    auto result = resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::ConformerConsistent)));
    // Choosing residue by residue would have kept atom 0 in place of atom 1, giving {0, 2, 3, 5}.
    EXPECT_EQ(kept(result), (std::vector<std::uint32_t>{1, 2, 3, 5}));
}

TEST(AltlocResolution, EmptyStructure) {
    // build() still adds one chain and one model here, both without residues.
    Structure s = build({});
    for (auto kind :
         {AltKind::KeepAll, AltKind::ConformerConsistent, AltKind::First, AltKind::HighestOccupancyPerAtom}) {
        auto result = resolve_altlocs(s, policy_of(AltlocPolicy::of(kind)));
        ASSERT_TRUE(result.is_determinate());
        EXPECT_EQ(result.value.value().len(), 0u);
        EXPECT_EQ(result.coverage, Coverage{});
        // Having nothing to select is a complete answer, not an indeterminate one.
        EXPECT_EQ(result.status, AnalysisStatus::Complete);
    }
    EXPECT_EQ(resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::KeepAll))).value.value().kind(),
              AtomSelection::Kind::All);
}

TEST(AltlocResolution, RaggedEnsembleIsIndeterminate) {
    Structure one = build({{0, "CA", "", 1.0F}});
    Structure two = build({{0, "CA", "", 1.0F}, {0, "CB", "", 1.0F}});
    StructureData data = one.data();
    // The models have one and two atoms, so a single list of atom indices cannot describe both.
    // Topology and chunks still come from the first structure.
    data.coordinates = CoordinateStore::ragged({one, two});
    Structure ragged(std::move(data));
    auto result = resolve_altlocs(ragged, AnalysisPolicy{});
    ASSERT_FALSE(result.is_determinate());
    EXPECT_EQ(to_string(result.value.indeterminacy()), "the alternate-conformation rule selected no consistent atoms");
    EXPECT_EQ(result.status_text(), "indeterminate");
    // Coverage stays at its default because no atoms were classified before the refusal.
    EXPECT_EQ(result.coverage, Coverage{});
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].code, Code::error(6003));
    EXPECT_EQ(result.diagnostics[0].context_value("models"), "2");
    // Provenance is filled in for an indeterminate result too.
    EXPECT_EQ(result.provenance.profile, contract::ProfileId{contract::kDefaultProfile});
}

TEST(AltlocResolution, OverlappingResiduesGiveAnInconsistentSelection) {
    // Two residues that both claim atoms 0 and 1: no valid structure looks like
    // this, and the resolution reports it instead of a wrong selection.
    StructureData data = build({{0, "CA", "A", 0.6F}, {0, "CA", "B", 0.4F}}).data();
    // The table is emptied first so that the two overlapping rows pushed below are the only ones.
    data.topology.residues = ResidueTable{};
    ResidueRecord record;
    record.name = 118;
    (void)data.topology.residues.push(record, 0, 2);
    (void)data.topology.residues.push(record, 0, 2);
    Structure s(std::move(data));
    // Each residue picks label A and so contributes atom 0, which puts the same atom in the
    // selection twice. Two rows for two atoms look plausible by count alone; it is the repeat that
    // makes them inconsistent.
    auto result = resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::First)));
    ASSERT_FALSE(result.is_determinate());
    EXPECT_EQ(result.value.indeterminacy(), contract::Indeterminacy::no_consistent_conformer());
    // Both atoms land in the third count, and none are reported as kept or left out.
    EXPECT_EQ(result.coverage, (Coverage{2, 0, 2, 0}));
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0].code, Code::error(3001));
    EXPECT_EQ(result.diagnostics[0].context, (std::vector<ContextItem>{{"selection rows", "2"}, {"atoms", "2"}}));
}

TEST(AltlocResolution, UnreadableLabelCellsAreDropped) {
    // The label column covers only the first two of three atoms: the third is
    // neither blank nor labelled, and only keep-all retains it.
    StructureData data = build({{0, "N", "", 1.0F}, {0, "CA", "A", 0.5F}, {0, "CB", "", 1.0F}}).data();
    // This reference points into the chunk list that is replaced below, so the new chunk has to be
    // fully built from it before the assignment.
    const AtomChunk& chunk = data.chunks.span()[0];
    AtomChunkColumns columns = chunk.columns();
    // A cell holds 0 for blank and the symbol id plus one for a label, which keeps symbol id 0
    // distinct from blank. There are two cells for three atoms.
    const std::vector<std::uint32_t> short_labels = {0, *chunk.alt_id(1)->label() + 1};
    columns.alt_id = EncodedColumn<std::uint32_t>::encode(short_labels);
    // Atom range and summary are carried over unchanged, so the short label column is the sole
    // difference from a normal chunk.
    data.chunks = SharedVec<AtomChunk>(
        std::vector<AtomChunk>{AtomChunk(chunk.first_atom(), chunk.end_atom(), chunk.summary(), std::move(columns))});
    Structure s(std::move(data));
    for (auto kind : {AltKind::ConformerConsistent, AltKind::First, AltKind::HighestOccupancyPerResidue,
                      AltKind::HighestOccupancyPerAtom}) {
        // Atom 2 was built as blank, yet it goes: a missing cell is not read as a blank one.
        EXPECT_EQ(kept(resolve_altlocs(s, policy_of(AltlocPolicy::of(kind)))), (std::vector<std::uint32_t>{0, 1}));
    }
    EXPECT_EQ(kept(resolve_altlocs(s, policy_of(AltlocPolicy::with_label("A")))), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(kept(resolve_altlocs(s, policy_of(AltlocPolicy::of(AltKind::KeepAll)))),
              (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(AltlocResolution, SelectLabelReportsMatchAndLabels) {
    Structure s = build(kMixed);
    // The id must come from this structure's own table, since symbol ids have no meaning across
    // tables.
    auto a = *s.data().symbols.get("A");
    LabelSelection with_a = select_label(s, AltId::from_label(a));
    EXPECT_EQ(with_a.selection.to_vector(), (std::vector<std::uint32_t>{0, 1, 3, 5}));
    EXPECT_TRUE(with_a.matched);
    EXPECT_TRUE(with_a.has_labels);
    // With no label requested, blank atoms alone remain. has_labels stays true, so a caller can
    // tell a label that matched nothing from a structure without labels.
    LabelSelection none = select_label(s, std::nullopt);
    EXPECT_EQ(none.selection.to_vector(), (std::vector<std::uint32_t>{0, 5}));
    EXPECT_FALSE(none.matched);
    EXPECT_TRUE(none.has_labels);

    // One score buffer is passed to all the choosers. After the first call it holds two entries,
    // one each for A and B of residue 0.
    LabelScores scores;
    LabelChoice chosen = HighestOccupancy::choose(s, 0, scores);
    ASSERT_TRUE(chosen.chosen);
    EXPECT_EQ(*chosen.chosen, AltId::from_label(*s.data().symbols.get("B")));
    EXPECT_EQ(scores.size(), 2u);
    LabelChoice first = FirstLabel::choose(s, 1, scores);
    EXPECT_EQ(*first.chosen, AltId::from_label(*s.data().symbols.get("C")));
    // kMixed has residues 0 and 1 only; an index past the end reports no labels instead of
    // failing.
    EXPECT_FALSE(FirstLabel::choose(s, 7, scores).has_labels);
}

}  // namespace
}  // namespace korvalin::core
