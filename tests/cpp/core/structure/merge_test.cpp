/*
 * Tests merging several structures into one and making chain labels and residue numbers unique.
 * merge_structures() appends the tables of later inputs after those of earlier ones and shifts
 * their indexes; on refusal it gives a list of diagnostics, which may name several inputs.
 * with_distinct_labels() returns a rewritten structure, or nothing when no change is needed, while
 * label_rewrites() reports the changes for the same input. The expected numbers can be worked out
 * from the row counts of the inputs and the fixture's position rule.
 */
#include <gtest/gtest.h>

#include "core/structure/chain_labels.hpp"
#include "core/structure/merge.hpp"
#include "fixture.hpp"

namespace korvalin::core {
using namespace korvalin::core::testing;

namespace {

// Holds only a key; its presence on an input is enough to make a merge of several structures
// refuse.
struct MergeHeadersStub : ExtensionValue {
    static constexpr std::string_view kExtensionKey = "korvalin.pdb.headers.v1";
};

std::string merge_context(const Diagnostic& d, std::string_view label) {
    auto v = d.context_value(label);
    return v ? std::string(*v) : std::string("<none>");
}

// small_payload with an entity identifier, which the merge requires.
StructureData payload(std::uint32_t residues, std::uint32_t atoms_per_residue) {
    StructureData data = small_payload(residues, atoms_per_residue);
    // The fixture's entity has no identifier. The table is replaced by one whose single entity
    // sits at the same row, 0, so the chain's reference to it still holds.
    data.topology.entities = EntityTable{};
    const std::vector<SymbolId> sequence(residues, 118);
    (void)data.topology.entities.push_with_optional_id(*data.symbols.intern("1"), EntityKind::Polymer, NO_SYMBOL,
                                                       sequence);
    return data;
}

StructureData per_model(StructureData data, std::uint32_t models, float step) {
    // The first block stays the payload's own, which matches its chunks. Block m after it has x =
    // i + step * m for atom i and zero for y and z.
    std::vector<CoordinateBlock> blocks{*data.coordinates.current_block()};
    for (std::uint32_t m = 1; m < models; ++m) blocks.push_back(block_of(data.atom_count(), step * m));
    data.coordinates = CoordinateStore::per_model(std::move(blocks));
    data.topology.models = ModelTable{};
    // The models share the chain range [0, 1), so the payload passed in must have a single chain.
    for (std::uint32_t m = 0; m < models; ++m) (void)data.topology.models.push(static_cast<int>(m) + 1, 0, 1);
    return data;
}

}  // namespace

TEST(Merge, NoInputIsEmptyAndOneInputIsTheSameHandle) {
    auto empty = merge_structures({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)->atom_count(), 0u);
    Structure only = Structure(payload(1, 2)).with_extension(MergeHeadersStub{});
    std::vector<Structure> one{only};
    auto same = merge_structures(one);
    ASSERT_TRUE(same.has_value());
    // A lone input is returned with its payload shared. Its extension does not matter here,
    // although it would stop a merge of two or more inputs.
    EXPECT_TRUE(same->shares_payload_with(only));
}

TEST(Merge, AppendsRowsAndOffsetsBonds) {
    StructureData first = payload(2, 3);  // 6 atoms
    first.bonds = bonds_of({{0, 1}});
    StructureData second = payload(3, 3);  // 9 atoms
    // These atoms shift by the 6 atoms of the first input: 3 becomes 9 and 7 becomes 13. The
    // smaller end is read back first, whatever the order given here.
    second.bonds = bonds_of({{7, 3}});
    // Only the second input has tensors. Its atom 4 becomes 4 + 6 = 10, and the row is kept even
    // though the merged table is not marked available.
    second.anisotropy = anisotropy_of({4});
    // The first input lacks this annotation. Its six rows are filled as Absent, so the nine
    // present values start at row 6 and the column has 15 rows.
    std::vector<std::pair<bool, Presence>> flags(9, {true, Presence::Present});
    (void)second.annotations.insert("flag", *BooleanColumn::from_entries(flags));
    std::vector<Structure> inputs{Structure(std::move(first)), Structure(std::move(second))};
    auto merged = merge_structures(inputs);
    ASSERT_TRUE(merged.has_value()) << merged.error().front().to_string();
    const StructureData& out = merged->data();
    EXPECT_EQ(to_string(*merged), "Structure(models=1, chains=2, residues=5, atoms=15)");
    // Both inputs identify their entity as "1", yet the merge keeps two entities and does not join
    // them.
    EXPECT_EQ(out.topology.entities.size(), 2u);
    ASSERT_EQ(out.bonds.size(), 2u);
    EXPECT_EQ(out.bonds.row(1).atom_a.value(), 3u + 6u);
    EXPECT_EQ(out.bonds.row(1).atom_b.value(), 7u + 6u);
    EXPECT_TRUE(out.bonds.available());
    EXPECT_FALSE(out.anisotropy.available());  // the first input's table was not established
    EXPECT_EQ(out.anisotropy.atoms()[0].value(), 10u);
    EXPECT_EQ(out.topology.chains.residue_count[1], 3u);
    // The first input has two residues, so the second chain starts at residue row 2.
    EXPECT_EQ(out.topology.chains.first_residue[1], 2u);
    const auto* flag = out.annotations.get("flag")->get_if<BooleanColumn>();
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->row_count(), 15u);
    EXPECT_EQ(flag->presence(0), Presence::Absent);
    EXPECT_EQ(flag->presence(6), Presence::Present);
    // Row 6 is atom 0 of the second input, so the positions start again from the origin:
    // coordinates are copied and not moved.
    EXPECT_EQ(merged->positions()[6], (Vec3f{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(merged->positions()[7], (Vec3f{1.0f, 2.0f, 3.0f}));
}

TEST(Merge, RefusesExtensionsNamingEachSource) {
    std::vector<Structure> inputs{Structure(payload(1, 1)), Structure(payload(1, 1)).with_extension(MergeHeadersStub{}),
                                  Structure(payload(1, 1)),
                                  Structure(payload(1, 1)).with_extension(MergeHeadersStub{})};
    // Inputs 1 and 3 carry an extension. The check goes on after the first hit and gives one
    // diagnostic per offending input, naming its zero-based place in the list.
    auto refused = merge_structures(inputs);
    ASSERT_FALSE(refused.has_value());
    ASSERT_EQ(refused.error().size(), 2u);
    EXPECT_EQ(refused.error()[0].code, Code::error(3014));
    EXPECT_EQ(merge_context(refused.error()[0], "merge source"), "1");
    EXPECT_EQ(merge_context(refused.error()[1], "merge source"), "3");
    EXPECT_EQ(merge_context(refused.error()[1], "extensions"), "korvalin.pdb.headers.v1");
}

TEST(Merge, ModelAxes) {
    // Two models against one: the merge does not repeat the single model to fill the gap but
    // refuses.
    std::vector<Structure> mixed{Structure(per_model(payload(1, 2), 2, 10.0f)), Structure(payload(1, 2))};
    auto refused = merge_structures(mixed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().front().code, Code::error(3012));

    // With equal model counts, models are paired by position. Each merged block joins one block
    // from each input, 2 + 3 = 5 rows, and the result has two models of two chains, not four
    // models.
    std::vector<Structure> dense{Structure(per_model(payload(1, 2), 2, 10.0f)),
                                 Structure(per_model(payload(1, 3), 2, 20.0f))};
    auto merged = merge_structures(dense);
    ASSERT_TRUE(merged.has_value()) << merged.error().front().to_string();
    const CoordinateStore& store = (*merged)->coordinates;
    ASSERT_TRUE(store.is_per_model());
    ASSERT_EQ(store.blocks().size(), 2u);
    ASSERT_EQ(store.blocks()[1].len(), 5u);
    // In the second block, row 1 comes from the first input, 1 + 10 = 11. Row 2 is row 0 of the
    // second input, 0 + 20 = 20.
    EXPECT_EQ((*store.blocks()[1].position(1))[0], 11.0f);
    EXPECT_EQ((*store.blocks()[1].position(2))[0], 20.0f);
    EXPECT_EQ((*merged)->topology.models.size(), 2u);
    EXPECT_EQ((*merged)->topology.models.chain_count[1], 2u);
}

TEST(Merge, AnnotationTypesMustAgree) {
    StructureData a = payload(1, 2);
    std::vector<std::pair<bool, Presence>> flags(2, {true, Presence::Present});
    (void)a.annotations.insert("x", *BooleanColumn::from_entries(flags));
    StructureData b = payload(1, 2);
    std::vector<std::pair<std::int64_t, Presence>> ints(2, {1, Presence::Present});
    (void)b.annotations.insert("x", *IntegerColumn::from_entries(ints));
    std::vector<Structure> inputs{Structure(std::move(a)), Structure(std::move(b))};
    auto refused = merge_structures(inputs);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().front().code, Code::error(3013));
    EXPECT_EQ(merge_context(refused.error().front(), "annotation"), "x");
}

TEST(Merge, EntityWithoutIdentifierIsAnInternalError) {
    // Only the first input comes straight from the fixture and so has an entity without an
    // identifier; one such input is enough to fail the merge.
    std::vector<Structure> inputs{Structure(small_payload(1, 1)), Structure(payload(1, 1))};
    auto refused = merge_structures(inputs);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().front().code, Code::error(9001));
}

TEST(Merge, UnitCellKeptOnlyWhenEqual) {
    StructureData a = payload(1, 1), b = payload(1, 1);
    a.cell = UnitCell{10, 20, 30, 90, 90, 90};
    b.cell = UnitCell{10, 20, 30, 90, 90, 90};
    // The payloads are copied into the structures here, since b is changed and used again below.
    std::vector<Structure> same{Structure(a), Structure(b)};
    EXPECT_TRUE((*merge_structures(same))->cell.has_value());
    // One differing angle is enough to drop the cell. The merge itself still succeeds, as a cell
    // mismatch is not an error.
    b.cell->gamma = 120;
    std::vector<Structure> different{Structure(a), Structure(b)};
    EXPECT_FALSE((*merge_structures(different))->cell.has_value());
}

// ---- distinct labels ----

namespace {

// Chains with the given labels, one residue of one atom each; residue numbers
// and insertion codes per chain given by `residues` (applied to chain 0).
Structure labelled(const std::vector<std::string>& labels,
                   const std::vector<std::pair<int, std::string>>& residues = {}) {
    // There are two modes. Without residues, each label gets its own chain of one residue; with
    // residues, a single chain takes the first label and holds them all, so callers pass one label
    // then.
    const std::uint32_t n = static_cast<std::uint32_t>(std::max(labels.size(), residues.size()));
    StructureData data = small_payload(n, 1);
    auto& t = data.topology;
    if (!residues.empty()) {
        std::vector<std::int32_t> numbers;
        std::vector<SymbolId> codes;
        for (const auto& [number, code] : residues) {
            numbers.push_back(number);
            codes.push_back(code.empty() ? NO_SYMBOL : *data.symbols.intern(code));
        }
        // Both columns are replaced as a whole and must have one entry per residue row, which n
        // ensures when a single label is given.
        t.residues.number = SharedVec<std::int32_t>(numbers);
        t.residues.insertion_code = SharedVec<SymbolId>(codes);
    }
    t.chains = ChainTable{};
    if (residues.empty()) {
        for (std::uint32_t c = 0; c < labels.size(); ++c) {
            ChainRecord r;
            r.label = *data.symbols.intern(labels[c]);
            // The author label starts equal to the label, so a test can see that rewriting changes
            // one and leaves the other.
            r.auth_label = r.label;
            (void)t.chains.push(r, c, c + 1);
        }
    } else {
        ChainRecord r;
        r.label = *data.symbols.intern(labels.front());
        (void)t.chains.push(r, 0, n);
    }
    t.models = ModelTable{};
    (void)t.models.push(1, 0, static_cast<std::uint32_t>(t.chains.size()));
    return Structure(std::move(data));
}

std::vector<std::string> chain_labels_of(const Structure& s) {
    std::vector<std::string> out;
    for (SymbolId id : s->topology.chains.label) out.emplace_back(*s.resolve(id));
    return out;
}

std::vector<std::int32_t> numbers_of(const Structure& s) {
    return {s->topology.residues.number.begin(), s->topology.residues.number.end()};
}

}  // namespace

TEST(DistinctLabels, NothingToRewriteGivesNone) {
    Structure s = labelled({"A", "B"});
    EXPECT_FALSE(with_distinct_labels(s).has_value());
    EXPECT_TRUE(label_rewrites(s).empty());
}

TEST(DistinctLabels, DuplicateChainsTakeTheSmallestFreeSuffix) {
    auto three = with_distinct_labels(labelled({"A", "A", "A"}));
    ASSERT_TRUE(three.has_value());
    // The first chain with a label keeps it, and suffixes start at 2.
    EXPECT_EQ(chain_labels_of(*three), (std::vector<std::string>{"A", "A2", "A3"}));
    auto taken = with_distinct_labels(labelled({"A", "A", "A2", "A"}));
    // A label counts as taken even if its chain comes later in the table: A2 at row 2 makes row 1
    // skip to A3, and the last A then gets A4.
    EXPECT_EQ(chain_labels_of(*taken), (std::vector<std::string>{"A", "A3", "A2", "A4"}));
    auto mixed = with_distinct_labels(labelled({"A", "B", "A", "A4", "B", "A", "A", "A"}));
    // Each base label counts for itself: the second B gets B2. The repeated As take A2, A3, then
    // A5 and A6, since A4 belongs to an existing chain.
    EXPECT_EQ(chain_labels_of(*mixed), (std::vector<std::string>{"A", "B", "A2", "A4", "B2", "A3", "A5", "A6"}));
    // Author labels are left alone.
    EXPECT_EQ((*three)->topology.chains.auth_label[1], (*three)->topology.chains.auth_label[0]);
    LabelRewrites rewrites = label_rewrites(labelled({"B", "C", "D", "E", "B", "F"}));
    ASSERT_EQ(rewrites.chains.size(), 1u);
    // Only changed chains are listed, as pairs of old and new label; the other five do not appear.
    EXPECT_EQ(rewrites.chains[0], (std::pair<std::string, std::string>{"B", "B2"}));
}

TEST(DistinctLabels, ChainsWithoutLabelTakeTheFirstFreeGeneratedLabel) {
    // A PDB file's blank chain column: the CIF family cannot write an empty label.
    auto blank = with_distinct_labels(labelled({"", "A", "", "B", ""}));
    ASSERT_TRUE(blank.has_value());
    // A and B are in use, B even after the first blank, so the three blanks take C, D and E in row
    // order.
    EXPECT_EQ(chain_labels_of(*blank), (std::vector<std::string>{"C", "A", "D", "B", "E"}));
    EXPECT_EQ(label_rewrites(labelled({""})).chains, (std::vector<std::pair<std::string, std::string>>{{"", "A"}}));
    // Row 1 has a label, so the 27 blanks are row 0 and rows 2 to 27. Row 0 takes A, row 2 takes
    // B, and so on to Z at row 26. Two-letter labels follow; AA is in use, so row 27 gets AB.
    std::vector<std::string> many(28, "");
    many[1] = "AA";
    const auto generated = chain_labels_of(*with_distinct_labels(labelled(many)));
    EXPECT_EQ(generated[25], "Y");
    EXPECT_EQ(generated[26], "Z");
    EXPECT_EQ(generated[27], "AB");
}

// One row of input and outcome; shifted counts the residues whose number changes, not the total
// distance they move.
struct NumberCase {
    std::vector<std::pair<int, std::string>> residues;
    std::vector<std::int32_t> expected;
    std::uint64_t shifted;
};

class DistinctNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DistinctNumbers, ShiftsOnlyAdjacentInsertionCodes) {
    const auto& c = GetParam();
    Structure s = labelled({"A"}, c.residues);
    auto rewritten = with_distinct_labels(s);
    // An empty result means that nothing had to change, so the comparison falls back to the
    // numbers of the source.
    EXPECT_EQ(rewritten ? numbers_of(*rewritten) : numbers_of(s), c.expected);
    EXPECT_EQ(label_rewrites(s).shifted_residues, c.shifted);
}

// In the first case each insertion code adds one to the shift of what follows: 2A becomes 3, 3
// becomes 4, 3A becomes 5, 3B becomes 6 and 4 becomes 7, so five residues move. Nothing shifts
// when 5A does not directly follow 5, or when two neighbours have the same number and the same
// code. The last case starts at the largest 32-bit number, where adding one would overflow, so the
// numbers are left as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistinctNumbers,
    ::testing::Values(
        NumberCase{{{1, ""}, {2, ""}, {2, "A"}, {3, ""}, {3, "A"}, {3, "B"}, {4, ""}}, {1, 2, 3, 4, 5, 6, 7}, 5},
        NumberCase{{{10, ""}, {10, "A"}, {11, ""}}, {10, 11, 12}, 2},
        NumberCase{{{5, ""}, {6, ""}, {5, "A"}}, {5, 6, 5}, 0}, NumberCase{{{7, "A"}, {7, "A"}}, {7, 7}, 0},
        NumberCase{{{2147483647, ""}, {2147483647, "A"}}, {2147483647, 2147483647}, 0}));

}  // namespace korvalin::core
