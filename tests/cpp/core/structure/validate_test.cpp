/*
 * Checks that validation reports broken payloads with the right code, message and context, and
 * stays silent on consistent ones. Most tests start from a small valid payload, break one relation
 * between its tables and compare the full list of findings, so an extra finding fails as much as a
 * missing one. The relations covered include ranges between models, chains, residues and atoms,
 * references to atoms and entities, column lengths and finite coordinates. Findings come back
 * sorted, so the expected lists are in sorted order and not in the order of the checks.
 */
#include "core/structure/validate.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>

#include "core/structure/structure_data.hpp"
#include "fixture.hpp"

namespace korvalin::core {
namespace {

using testing::block_of;
using testing::bonds_of;
using testing::small_payload;

using Context = std::vector<ContextItem>;

// What one finding must look like. The code is the bare number, which is compared as an error
// code.
struct Expected {
    std::uint16_t code;
    std::string message;  // the registered title when the finding has no message
    Context context;
};

// Compares findings pairwise and in order. Each must be an invalidating error, so the warning
// about suppressed findings cannot be checked through this helper.
void expect_findings(const std::vector<Diagnostic>& found, const std::vector<Expected>& expected) {
    // A fatal check, because the loop below indexes both lists by the same position.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].code, Code::error(expected[i].code));
        EXPECT_EQ(found[i].severity, Severity::Invalidating);
        EXPECT_EQ(found[i].message(), expected[i].message);
        EXPECT_EQ(found[i].context, expected[i].context);
    }
}

TEST(Validate, EmptyAndBuiltPayloadsAreConsistent) {
    EXPECT_TRUE(validate(StructureData::empty()).empty());
    EXPECT_TRUE(validate(small_payload(4, 3)).empty());
}

// Two models with the given chain ranges over 5 chains (no residues).
StructureData models_over_chains(std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges, bool dense) {
    StructureData data;
    (void)data.topology.entities.push_with_optional_id(NO_SYMBOL, EntityKind::Polymer, NO_SYMBOL, {});
    // The chains have empty residue ranges, so they can be shared out among models without causing
    // findings of their own.
    for (int c = 0; c < 5; ++c) (void)data.topology.chains.push(ChainRecord{}, 0, 0);
    for (auto [first, end] : ranges) (void)data.topology.models.push(1, first, end);
    // One empty block per model makes the models dense, which changes the rule their chain ranges
    // must follow.
    if (dense) data.coordinates = CoordinateStore::per_model(std::vector<CoordinateBlock>(ranges.size()));
    return data;
}

TEST(Validate, ModelChainRanges) {
    // Chain 1 lies in both 0 to 2 and 1 to 3. Without dense coordinates models may not overlap,
    // and the later model is the one named.
    expect_findings(validate(models_over_chains({{0, 2}, {1, 3}}, false)),
                    {{3003, "models share chains", {{"model", "1"}}}});
    // The same ranges break a different rule here: dense models describe the same atoms, so their
    // ranges must be identical, as in the next case.
    expect_findings(validate(models_over_chains({{0, 2}, {1, 3}}, true)),
                    {{3003, "dense models do not share one chain range", {{"model", "1"}}}});
    expect_findings(validate(models_over_chains({{0, 2}, {0, 2}}, true)), {});
    // Chains 2 and 3 belong to no model, and such a gap is accepted.
    expect_findings(validate(models_over_chains({{0, 2}, {4, 5}}, false)), {});
    // There are five chains, so a range ending at 7 runs past the table.
    expect_findings(validate(models_over_chains({{3, 7}}, false)),
                    {{3002, "a model's chains run past the chain table", {{"model", "0"}}}});

    StructureData short_counts = models_over_chains({{0, 2}, {2, 4}}, false);
    // Cutting the count column leaves model 1 with a start but no length, which must be reported
    // instead of read past the end.
    short_counts.topology.models.chain_count.mut().pop_back();
    expect_findings(validate(short_counts), {{3002, "a model has no chain range", {{"model", "1"}}}});
}

TEST(Validate, ChainRangesAndEntities) {
    StructureData data = small_payload(4, 1);
    (void)data.topology.chains.push(ChainRecord{.entity = 1}, 2, 6);
    (void)data.topology.chains.push(ChainRecord{}, 4, 4);
    // The last chain loses its entity entry, so its finding says "missing", while chain 1 names
    // entity 1, which does not exist.
    data.topology.chains.entity.mut().pop_back();
    // The payload has 4 residues, all held by chain 0. Chain 1 covers 2 to 6, so it both runs past
    // the table and overlaps chain 0. Chain 2 is empty, but it starts at 4, before chain 1's end
    // at 6, and is reported as well.
    expect_findings(validate(data),
                    {{3002, "a chain's residues run past the residue table", {{"chain", "1"}}},
                     {3003, "chains share residues", {{"chain", "1"}}},
                     {3003, "chains share residues", {{"chain", "2"}}},
                     {3005, "chain references a nonexistent entity", {{"chain", "1"}, {"entity", "1"}}},
                     {3005, "chain references a nonexistent entity", {{"chain", "2"}, {"entity", "missing"}}}});
}

TEST(Validate, ResiduesMustCoverTheAtoms) {
    StructureData data = small_payload(1, 8);
    data.topology.residues = ResidueTable{};
    (void)data.topology.residues.push(ResidueRecord{}, 0, 3);
    (void)data.topology.residues.push(ResidueRecord{}, 3, 5);
    (void)data.topology.residues.push(ResidueRecord{}, 6, 8);
    // The chain is widened to take in the three new residues, so the gap at atom 5 is the only
    // thing left to find.
    data.topology.chains.residue_count.mut()[0] = 3;
    expect_findings(
        validate(data),
        {{3004, "residues do not cover the atoms contiguously", {{"residue", "2"}, {"expected first atom", "5"}}}});

    // A residue past a short count column, or whose range does not fit in
    // u32, has no range; the residues after it are still looked at.
    StructureData ranges = small_payload(1, 8);
    ranges.topology.residues = ResidueTable{};
    (void)ranges.topology.residues.push(ResidueRecord{}, 0, 3);
    (void)ranges.topology.residues.push(ResidueRecord{}, 3, 5);
    (void)ranges.topology.residues.push(ResidueRecord{}, 6, 8);
    (void)ranges.topology.residues.push(ResidueRecord{}, 8, 8);
    // This residue has two atoms, and 0xFFFFFFFE + 2 is one more than the largest u32, so its end
    // cannot be represented.
    ranges.topology.residues.first_atom.mut()[1] = 0xFFFF'FFFEu;
    // The last residue loses its atom count, the second way of having no range.
    ranges.topology.residues.atom_count.mut().pop_back();
    ranges.topology.chains.residue_count.mut()[0] = 4;
    // Residue 1 has no usable end, so the expected first atom stays at 3, where residue 0 ended,
    // and residue 2 is measured against that.
    expect_findings(
        validate(ranges),
        {{3004, "a residue has no atom range", {{"residue", "1"}}},
         {3004, "residues do not cover the atoms contiguously", {{"residue", "2"}, {"expected first atom", "3"}}},
         {3004, "a residue has no atom range", {{"residue", "3"}}}});
}

TEST(Validate, ResidueAndChunkAtomCountsDisagree) {
    StructureData data = small_payload(1, 12);
    // The single residue still starts at atom 0, so coverage has no gap and only the totals
    // differ, 10 against 12.
    data.topology.residues.atom_count.mut()[0] = 10;
    expect_findings(validate(data), {{3401,
                                      "the residue table and the atom chunks disagree on the atom count",
                                      {{"residues account for", "10"}, {"chunks hold", "12"}}}});

    StructureData no_residues = small_payload(1, 2);
    // With no residues at all the atoms are still counted, so the totals disagree as 0 against 2.
    no_residues.topology = Topology{};
    expect_findings(validate(no_residues), {{3401,
                                             "the residue table and the atom chunks disagree on the atom count",
                                             {{"residues account for", "0"}, {"chunks hold", "2"}}}});
}

TEST(Validate, BondsAndAnisotropyNameExistingAtoms) {
    StructureData data = small_payload(1, 3);
    // With three atoms, bond 1 is wrong in three ways: both of its ends name atom 4, and they are
    // the same atom. Each end gets its own finding.
    data.bonds = bonds_of({{0, 1}, {4, 4}});
    // Pushed as E3007, E3006, E3006; the sort keeps that order (same severity,
    // no span, then code: 3006 before 3007).
    expect_findings(validate(data), {{3006, "bond endpoint out of range", {{"bond", "1"}, {"atom", "4"}}},
                                     {3006, "bond endpoint out of range", {{"bond", "1"}, {"atom", "4"}}},
                                     {3007, "self-bond", {{"bond", "1"}}}});

    StructureData aniso = small_payload(1, 3);
    // Entry 1 names atom 3, one past the last. The finding shares the code and message of a bad
    // bond, and only the context key tells them apart.
    aniso.anisotropy = testing::anisotropy_of({1, 3});
    expect_findings(validate(aniso), {{3006, "bond endpoint out of range", {{"anisotropy", "1"}, {"atom", "3"}}}});
}

TEST(Validate, AnnotationAndSecondaryLengths) {
    StructureData data = small_payload(2, 5);
    // The payload has 2 * 5 = 10 atoms, so 9 rows are one too few and the 10 rows added next raise
    // nothing.
    testing::add_real_annotation(data, "short", 9);
    testing::add_real_annotation(data, "fits", 10);
    // Two states match the two residues, but the source column has one entry; its length is
    // compared with the states, not with the atoms.
    data.secondary = SecondaryTable(SharedVec<SecondaryStructure>(2, SecondaryStructure::Coil),
                                    SharedVec<SecondarySource>(1, SecondarySource::File));
    expect_findings(validate(data),
                    {{3011,
                      "custom annotation length disagrees with the atom count",
                      {{"annotation", "short"}, {"column rows", "9"}, {"atoms", "10"}}},
                     {3011,
                      "custom annotation length disagrees with the atom count",
                      {{"annotation", "secondary structure source"}, {"column rows", "1"}, {"states", "2"}}}});
}

TEST(Validate, CoordinateCountsPerStoreKind) {
    StructureData shared = small_payload(1, 4);
    // A shared block is compared with the topology as a whole, so the finding names no model.
    shared.coordinates = CoordinateStore::shared(block_of(3));
    expect_findings(validate(shared),
                    {{3401, "topology and coordinate atom counts disagree", {{"positions", "3"}, {"atoms", "4"}}}});

    StructureData dense = small_payload(1, 4);
    // Model 0 fits the four atoms, so only model 1 is reported, under the code for models that
    // disagree.
    dense.coordinates = CoordinateStore::per_model({block_of(4), block_of(5)});
    expect_findings(validate(dense), {{3010,
                                       "models share a coordinate set but not an atom count",
                                       {{"model", "1"}, {"positions", "5"}, {"atoms", "4"}}}});
}

TEST(Validate, PresentPositionsMustBeFinite) {
    // Either infinity or NaN on any axis is found; the largest finite values are not.
    struct Case {
        float value;
        std::uint32_t atom;
        int axis;
        bool found;
    };
    const float kInf = std::numeric_limits<float>::infinity();
    const float kMax = std::numeric_limits<float>::max();
    // The cases vary atom, axis and kind of value; the largest finite values of both signs guard
    // against a limit set too low.
    for (const Case& c :
         {Case{kInf, 3, 2, true}, Case{-kInf, 0, 0, true}, Case{std::numeric_limits<float>::quiet_NaN(), 1, 1, true},
          Case{kMax, 2, 1, false}, Case{-kMax, 3, 0, false}}) {
        StructureData data = small_payload(1, 4);
        std::vector<CoordinateBlock> blocks{block_of(4), block_of(4), block_of(4)};
        // The value goes into the last of three models, so the blocks after the first must be
        // examined too.
        blocks[2].mutable_positions()[c.atom][c.axis] = c.value;
        data.coordinates = CoordinateStore::per_model(std::move(blocks));
        if (!c.found) {
            expect_findings(validate(data), {});
            continue;
        }
        // The finding names the model and the atom, but not the axis.
        expect_findings(validate(data), {{3008,
                                          "non-finite coordinate without a validity mark",
                                          {{"model", "2"}, {"atom", std::to_string(c.atom)}}}});
    }

    // The same value at a position marked absent is not examined.
    StructureData absent;
    ChunkBuilder builder;
    builder.push(testing::carbon(0, 1, std::nullopt));
    BuiltChunks built = std::move(builder).finish();
    absent.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    (void)absent.topology.residues.push(ResidueRecord{}, 0, 1);
    absent.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    expect_findings(validate(absent), {});
}

// Coordinates are tested sixteen values at a time with a tail one by one:
// one non-finite value is found in each of a step's four loads, in a later
// step and in the tail, and a block of only finite values has no finding.
TEST(Validate, NonFinitePositionFoundAnywhereInTheBlock) {
    const float kInf = std::numeric_limits<float>::infinity();
    constexpr std::uint32_t kAtoms = 11;  // 33 values: two steps and one value past them
    // The first step's four loads hold values 0 to 3, 4 to 7, 8 to 11 and 12 to 15, so 0, 5, 9 and
    // 14 hit one each and 15 is the step's last value. 23 and 31 lie in the second step, and 32 is
    // the tail.
    for (const std::uint32_t value : {0u, 5u, 9u, 14u, 15u, 23u, 31u, 32u}) {
        StructureData data = small_payload(1, kAtoms);
        std::vector<CoordinateBlock> blocks{block_of(kAtoms)};
        // Infinities of both signs and quiet NaNs of both signs in turn.
        const float kinds[4] = {kInf, -kInf, std::bit_cast<float>(0x7FC00000u), std::bit_cast<float>(0xFFC00000u)};
        // The flat index is split into atom and axis: value 14 is axis 2 of atom 4 and gets the
        // positive NaN, as 14 % 4 is 2.
        blocks[0].mutable_positions()[value / 3][value % 3] = kinds[value % 4];
        data.coordinates = CoordinateStore::per_model(std::move(blocks));
        SCOPED_TRACE(value);
        expect_findings(validate(data), {{3008,
                                          "non-finite coordinate without a validity mark",
                                          {{"model", "0"}, {"atom", std::to_string(value / 3)}}}});
    }
    StructureData finite = small_payload(1, kAtoms);
    // Very large finite values must pass. Four values of -1.0e38 add up to more than a float can
    // hold, so a check that summed them would wrongly see an infinity.
    finite.coordinates = CoordinateStore::per_model({block_of(kAtoms, -1.0e38f)});
    expect_findings(validate(finite), {});
}

TEST(Validate, RaggedModelsAreValidatedWhole) {
    StructureData second = small_payload(1, 2);
    // Both ends name atom 1, which exists, so the self-bond is the only fault in this model.
    second.bonds = bonds_of({{1, 1}});
    StructureData data;
    data.coordinates = CoordinateStore::ragged({Structure(small_payload(1, 1)), Structure(std::move(second))});
    // A finding inside a model keeps its own context and gets the model's position appended, since
    // bond 0 alone would not say which model is meant.
    expect_findings(validate(data), {{3007, "self-bond", {{"bond", "0"}, {"ragged model", "1"}}}});
}

TEST(Validate, FindingsPastTheCeilingAreCounted) {
    StructureData data = small_payload(1, 10001);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    // Each pair bonds an existing atom to itself, so every bond yields exactly one finding, 10001
    // in all.
    for (std::uint32_t i = 0; i < 10001; ++i) pairs.emplace_back(i, i);
    data.bonds = bonds_of(pairs);
    const std::vector<Diagnostic> found = validate(data);
    // 10000 findings are kept and the one beyond them is only counted; the warning that says so
    // brings the size back to 10001.
    ASSERT_EQ(found.size(), 10001u);
    EXPECT_EQ(found[9999].code, Code::error(3007));
    EXPECT_EQ(found[9999].context, (Context{{"bond", "9999"}}));
    EXPECT_EQ(found.back().code, Code::warning(1901));
    EXPECT_EQ(found.back().context, (Context{{"suppressed", "1"}, {"retained", "10000"}}));
}

}  // namespace
}  // namespace korvalin::core
