/*
 * Checks the atom builder by feeding it small atom_site tables as text and inspecting the
 * residues, chains, models, coordinates and findings that come out. Most tests go through one
 * helper, which parses the rows, pushes them into a builder in file order and finishes it. Tests
 * that need another starting state, or the whole category read in one call, drive a builder
 * themselves. Row numbers in findings count from zero within the table, so they keep pointing at
 * the source row even when earlier rows are dropped.
 */
#include "cif/lower/atom_builder.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using testing::atom_site;
using testing::count_code;
using testing::with_code;

// What a finished build leaves behind for the checks. The coordinates are held apart from the
// data, so a test that wants a complete structure must first move them back in.
struct Built {
    core::StructureData data;
    std::vector<core::Diagnostic> findings;
    core::CoordinateStore coordinates;
    std::vector<std::int32_t> models;
};

// Rows are written as group, serial, element, atom name, alternate location, component, chain,
// entity, label number, author number, x, y, z, occupancy, B-factor, charge and model. Rows are
// pushed one at a time instead of through read(), which leaves the builder open for a question
// before it is finished. The parsed document stays a local because the columns are made from a
// category inside it.
Built build(const std::vector<std::string>& rows, core::ReadOptions options = {}) {
    Document doc = testing::parse_text("data_t\n" + atom_site(rows));
    AtomBuilder builder(core::StructureData::empty(), core::Diagnostics::with_capacity(0), options, {});
    AtomSiteColumns columns(*doc.blocks[0].find("atom_site"));
    AtomSiteRow row;
    for (std::size_t r = 0; r < columns.row_count(); ++r) {
        columns.fill(r, row);
        builder.push_row(row, r);
    }
    // Must come before finish(), which consumes the builder.
    std::vector<std::int32_t> models = builder.model_numbers();
    BuiltAtoms built = std::move(builder).finish();
    return Built{std::move(built.data), built.findings.items(), std::move(built.coordinates), std::move(models)};
}

std::string text_of(const core::StructureData& data, core::SymbolId id) {
    return std::string(data.symbols.resolve(id).value_or("<none>"));
}

// The name pairs of a residue answer exactly, whether few pairs were
// inserted or more than the list holds before it hashes: pairs that were not
// inserted (other names, the same name with another alternate location,
// names whose quick-test bits collide with inserted ones) are absent, and a
// cleared set holds nothing.
TEST(ResidueNames, ContainsExactlyTheInsertedPairs) {
    // Inserted names are 1, 4, 7, 10 and so on, with alternate 0 for every third pair and 2 for
    // the others: (1, 0), (4, 2), (7, 2), (10, 0).
    for (const std::uint32_t count : {1u, 7u, 64u, 65u, 300u}) {
        ResidueNames names;
        for (std::uint32_t n = 0; n < count; ++n) names.insert(3 * n + 1, n % 3 == 0 ? 0u : 2u);
        EXPECT_EQ(names.size(), count);
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint32_t alt = n % 3 == 0 ? 0u : 2u;
            EXPECT_TRUE(names.contains(3 * n + 1, alt)) << count << " " << n;
            // alt + 1 is 1 or 3, and neither is ever inserted, so a hit here would mean that the
            // name alone was compared.
            EXPECT_FALSE(names.contains(3 * n + 1, alt + 1)) << count << " " << n;
        }
        // Multiples of three never equal an inserted name, which leaves remainder 1. The range
        // also runs well past the largest one: for 7 pairs it goes up to 219, while the last
        // inserted name is 19.
        for (std::uint32_t other = 0; other < 3 * count + 200; other += 3) EXPECT_FALSE(names.contains(other, 0));
        names.clear();
        EXPECT_EQ(names.size(), 0u);
        for (std::uint32_t n = 0; n < count; ++n) EXPECT_FALSE(names.contains(3 * n + 1, n % 3 == 0 ? 0u : 2u));
        // A cleared set must be usable again. Name 4 was in the larger sets before the clear, so
        // it must not come back with the new insertion.
        names.insert(7, 0);
        EXPECT_TRUE(names.contains(7, 0));
        EXPECT_FALSE(names.contains(4, 0));
    }
}

// Both rows carry number 5 but name different components. Because they sit in alternate locations
// A and B, they stay one residue, named by the first row; the differing atom keeps its own
// component and the second row gets a warning.
TEST(AtomBuilder, AltlocsWithDifferentComponentsShareOneResidue) {
    Built b = build({"ATOM 1 C CA A SER A 1 5 5 0 0 0 0.5 10 ? 1", "ATOM 2 C CA B THR A 1 5 5 1 0 0 0.5 10 ? 1"});
    ASSERT_EQ(b.data.topology.residues.size(), 1u);
    EXPECT_EQ(b.data.topology.residues.atom_count[0], 2u);
    auto w = with_code(b.findings, Code::warning(3012));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]->row, 1u);
    EXPECT_EQ(w[0]->category, "atom_site");
    EXPECT_EQ(w[0]->context_value("component"), "SER");
    EXPECT_EQ(w[0]->context_value("alternate component"), "THR");
    EXPECT_EQ(text_of(b.data, b.data.chunks[0].component_id(1)), "THR");
    EXPECT_EQ(b.data.chunks[0].component_id(0), core::NO_SYMBOL);  // takes the residue's
}

// Each repeated CA opens a new residue under either policy, so three rows give three residues. The
// policy only changes what is reported.
TEST(AtomBuilder, RepeatedAtomNameSplitsResiduesByPolicy) {
    const std::vector<std::string> rows = {"ATOM 1 C CA . GLY A 1 5 5 0 0 0 1 10 ? 1",
                                           "ATOM 2 C CA . GLY A 1 5 5 1 0 0 1 10 ? 1",
                                           "ATOM 3 C CA . GLY A 1 5 5 2 0 0 1 10 ? 1"};
    Built reject = build(rows);
    auto e = with_code(reject.findings, Code::error(3015));
    // Rejecting reports every repeat: rows 1 and 2.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->row, 1u);
    EXPECT_EQ(e[1]->row, 2u);
    EXPECT_EQ(e[0]->category, "atom_site");
    EXPECT_EQ(reject.data.topology.residues.size(), 3u);

    core::ReadOptions infer;
    infer.ambiguous_residue_boundary = core::AmbiguousResidueBoundaryPolicy::InferFromFileOrder;
    Built inferred = build(rows, infer);
    EXPECT_EQ(count_code(inferred.findings, Code::error(3015)), 0u);
    auto w = with_code(inferred.findings, Code::warning(3011));
    // Inferring warns once, at the first repeat, although row 2 splits off a residue as well.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]->row, 1u);
    EXPECT_EQ(inferred.data.topology.residues.size(), 3u);
}

// Both waters have "." as label number, so only the author numbers 101 and 102 can keep them
// apart.
TEST(AtomBuilder, WatersWithoutLabelNumbersSplitByAuthorNumber) {
    Built b = build({"HETATM 1 O O . HOH B 2 . 101 0 0 0 1 10 ? 1", "HETATM 2 O O . HOH B 2 . 102 1 0 0 1 10 ? 1"});
    ASSERT_EQ(b.data.topology.residues.size(), 2u);
    EXPECT_EQ(b.data.topology.residues.number[0], core::NO_SEQUENCE_NUMBER);
    EXPECT_EQ(b.data.topology.residues.auth_number[1], 102);
    EXPECT_TRUE(b.data.topology.residues.is_hetero(core::ResidueIndex(0)));
}

// A missing number stays in the current model when that is 3, but counts as 1 when there is no
// model yet or the current one is 0. That is why the last case ends with models 0 and 1: its
// second row does not join model 0.
TEST(AtomBuilder, MissingModelNumberFollowsTheCurrentModelFromTwoOn) {
    Built after3 = build({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 3", "ATOM 2 C CA . GLY A 1 1 1 0 0 0 1 10 ? ?"});
    EXPECT_EQ(after3.models, (std::vector<std::int32_t>{3}));
    Built first = build({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? ?", "ATOM 2 C CB . GLY A 1 1 1 0 0 0 1 10 ? 1"});
    EXPECT_EQ(first.models, (std::vector<std::int32_t>{1}));
    Built after0 = build({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 0", "ATOM 2 C CA . GLY A 1 1 1 0 0 0 1 10 ? ."});
    EXPECT_EQ(after0.models, (std::vector<std::int32_t>{0, 1}));
}

// The model 2 row between the two model 1 rows is skipped without ending the read, so the third
// row still adds its atom.
TEST(AtomBuilder, FirstModelOnlyKeepsLaterRowsOfTheFirstModel) {
    const std::vector<std::string> rows = {"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 1",
                                           "ATOM 2 C CA . GLY A 1 1 1 9 9 9 1 10 ? 2",
                                           "ATOM 3 C CB . GLY A 1 1 1 1 0 0 1 10 ? 1"};
    core::ReadOptions first;
    first.first_model_only = true;
    Built b = build(rows, first);
    EXPECT_EQ(b.models, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(b.data.atom_count(), 2u);
    EXPECT_TRUE(b.coordinates.is_shared());
    EXPECT_EQ(b.data.topology.models.size(), 1u);

    Built all = build(rows);
    // With every model kept, a number that comes back after another opens a new model instead of
    // rejoining its earlier one.
    EXPECT_EQ(all.models, (std::vector<std::int32_t>{1, 2, 1}));
    EXPECT_EQ(all.coordinates.model_count(), 3u);
}

TEST(AtomBuilder, LaterModelAtomCountsAreChecked) {
    // Both row texts stop before the model number, which each case appends.
    const std::string a = "ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? ";
    const std::string b = "ATOM 2 C CB . GLY A 1 1 1 0 0 0 1 10 ? ";
    Built shorter = build({a + "1", b + "1", a + "2"});
    auto e = with_code(shorter.findings, Code::error(3010));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->message(), "a later model has a different atom count");
    EXPECT_EQ(e[0]->severity, core::Severity::Breaking);
    EXPECT_EQ(e[0]->category, "atom_site");
    // A shortage shows only once the model's rows have run out, so the finding points at no row.
    EXPECT_FALSE(e[0]->row_present);
    // The first model's residue keeps its two atoms.
    EXPECT_EQ(shorter.data.topology.residues.atom_count[0], 2u);

    Built longer = build({a + "1", a + "2", b + "2"});
    auto extra = with_code(longer.findings, Code::error(3401));
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0]->message(), "a later model has more atoms than the first");
    EXPECT_EQ(extra[0]->row, 2u);
    EXPECT_FALSE(extra[0]->category.has_value());
    // The surplus atom is reported at its own row and its position is left out: the second model
    // keeps one position, like the first.
    EXPECT_EQ(longer.coordinates.model_block(1)->len(), 1u);
}

// The second model holds the same two names in the other order. Atoms are matched by their place
// in the model, not as a set, so both of its rows are reported.
TEST(AtomBuilder, SwappedNamesInALaterModelDoNotDescribeTheSameTopology) {
    Built b = build({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 1", "ATOM 2 C CB . GLY A 1 1 1 0 0 0 1 10 ? 1",
                     "ATOM 3 C CB . GLY A 1 1 1 0 0 0 1 10 ? 2", "ATOM 4 C CA . GLY A 1 1 1 0 0 0 1 10 ? 2"});
    auto e = with_code(b.findings, Code::error(3010));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->message(), "a later model does not describe the same atom topology");
    EXPECT_EQ(e[0]->severity, core::Severity::Breaking);
    EXPECT_EQ(e[0]->row, 2u);
    EXPECT_EQ(e[1]->row, 3u);
}

TEST(AtomBuilder, AtomValuesFollowTheRowRules) {
    Built b = build({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 200 1", "hetatm -5 C CB . GLY A 1 2 2 0 ? 0 ? ? ? 1",
                     "ATOM ? C CG . GLY A 1 3 3 0 0 0 1 10 -2 1"});
    const core::AtomChunk& chunk = b.data.chunks[0];
    // 200 does not fit the signed byte a charge is stored in, so it reads as unknown; the "?" of
    // the next row reads as absent. Both store 0, and only the presence tells them apart from a
    // real zero charge.
    EXPECT_EQ(chunk.formal_charge(0), (std::pair<std::int8_t, core::Presence>{0, core::Presence::Unknown}));
    EXPECT_EQ(chunk.formal_charge(1), (std::pair<std::int8_t, core::Presence>{0, core::Presence::Absent}));
    EXPECT_EQ(chunk.formal_charge(2), (std::pair<std::int8_t, core::Presence>{-2, core::Presence::Present}));
    EXPECT_EQ(chunk.atom_site_id(0), 1u);
    // Serials of -5 and "?" are both stored as 0.
    EXPECT_EQ(chunk.atom_site_id(1), 0u);
    EXPECT_EQ(chunk.atom_site_id(2), 0u);
    // A missing occupancy reads as 1 and a missing B-factor as 0, each marked absent.
    EXPECT_EQ(chunk.occupancy(1), (std::pair<float, core::Presence>{1.0f, core::Presence::Absent}));
    EXPECT_EQ(chunk.b_factor(1), (std::pair<float, core::Presence>{0.0f, core::Presence::Absent}));
    EXPECT_FALSE(b.data.topology.residues.is_hetero(core::ResidueIndex(1)));  // "hetatm" is not "HETATM"
    // Only y is missing, yet the position as a whole does not count as present. The atom itself
    // stays, as the next row is still atom 2.
    EXPECT_NE(chunk.position_presence(1), core::Presence::Present);
    auto e = with_code(b.findings, Code::error(1202));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->message(), "a coordinate could not be read");
    EXPECT_EQ(e[0]->row, 1u);
    EXPECT_EQ(e[0]->category, "atom_site");
}

TEST(AtomBuilder, ElementsAreGivenInferredOrUnknown) {
    const std::vector<std::string> rows = {"ATOM 1 D H1 . GLY A 1 1 1 0 0 0 1 10 ? 1",
                                           "ATOM 2 ? CA . GLY A 1 1 1 0 0 0 1 10 ? 1",
                                           "ATOM 3 Fe FE . GLY A 1 1 1 0 0 0 1 10 ? 1"};
    core::ReadOptions drop;
    drop.discard_hydrogens = true;
    drop.missing_element = core::MissingElementPolicy::PreserveUnknown;
    Built b = build(rows, drop);
    EXPECT_EQ(b.data.atom_count(), 2u);
    auto w = with_code(b.findings, Code::warning(3203));
    ASSERT_EQ(w.size(), 1u);  // the deuterium is dropped without a finding
    // The finding names source row 1, while the same atom is atom 0 in the chunk below, because
    // the deuterium before it was dropped.
    EXPECT_EQ(w[0]->row, 1u);
    EXPECT_EQ(w[0]->context_value("inferred"), "");
    EXPECT_EQ(w[0]->message(), "no element is given; it is left unknown, as missing_element=\"preserve_unknown\" asks");
    EXPECT_EQ(b.data.chunks[0].element(0), core::Element::unknown());

    // Inferred by default.
    Built inferred = build(rows, core::ReadOptions{});
    auto wi = with_code(inferred.findings, Code::warning(3203));
    ASSERT_EQ(wi.size(), 1u);
    // The CA of a glycine is its alpha carbon, not calcium.
    EXPECT_EQ(wi[0]->context_value("inferred"), "C");
    EXPECT_EQ(wi[0]->message(), "element inferred from the atom name");
    // Nothing is dropped in this build, so atom 0 is the deuterium row here, not the CA.
    EXPECT_EQ(inferred.data.chunks[0].element(0), core::Element(1));
}

TEST(AtomBuilder, AnisotropyNeedsAllSixItems) {
    // The loop has no chain, component or model items, and the second atom lacks only its last
    // tensor item.
    Document doc = testing::parse_text(
        "data_t\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n_atom_site.Cartn_x\n"
        "_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.aniso_U[1][1]\n_atom_site.aniso_U[2][2]\n"
        "_atom_site.aniso_U[3][3]\n_atom_site.aniso_U[1][2]\n_atom_site.aniso_U[1][3]\n_atom_site.aniso_U[2][3]\n"
        "1 C CA 0 0 0 0.1 0.2 0.3 0.01 0.02 0.03\n2 C CB 0 0 0 0.1 0.2 0.3 0.01 0.02 ?\n");
    AtomBuilder builder(core::StructureData::empty(), core::Diagnostics::with_capacity(0), {}, {});
    BuiltAtoms built = std::move(builder).read(*doc.blocks[0].find("atom_site"));
    // One unknown item drops the whole tensor, so only the first atom has an entry.
    ASSERT_EQ(built.data.anisotropy.size(), 1u);
    EXPECT_TRUE(built.data.anisotropy.available());
    EXPECT_EQ(built.data.anisotropy.for_atom(0), (core::AnisotropicTensor{0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f}));
}

// Chain A names its entity in the row, chain B gets one from the pairs handed to the builder, and
// chain C has neither and falls to an entity without an id.
TEST(AtomBuilder, ChainsTakeEntitiesFromLabelsPairsOrTheUnknownEntity) {
    Document doc = testing::parse_text(
        "data_t\n" + atom_site({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 1", "ATOM 2 C CA . GLY B . 1 1 0 0 0 1 10 ? 1",
                                "ATOM 3 C CA . GLY C . 1 1 0 0 0 1 10 ? 1"}));
    core::StructureData data = core::StructureData::empty();
    // The symbols and the entity must go into this data before it is moved into the builder, so
    // that the ids in the pair refer to the tables the builder works on.
    const core::SymbolId b = *data.symbols.intern("B");
    const core::SymbolId e7 = *data.symbols.intern("7");
    const auto seven = data.topology.entities.push_with_optional_id(e7, core::EntityKind::Polymer, core::NO_SYMBOL, {});
    AtomBuilder builder(std::move(data), core::Diagnostics::with_capacity(0), {},
                        ChainEntityPairs{{b, seven->value()}});
    BuiltAtoms built = std::move(builder).read(*doc.blocks[0].find("atom_site"));
    const auto& chains = built.data.topology.chains;
    const auto& entities = built.data.topology.entities;
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(text_of(built.data, entities.id[chains.entity[0]]), "1");
    // Entity 1 is not among those supplied, so it is made from the label alone and its kind is
    // unknown.
    EXPECT_EQ(entities.kind[chains.entity[0]], core::EntityKind::Unknown);
    EXPECT_EQ(chains.entity[1], seven->value());
    EXPECT_EQ(chains.polymer_kind[1], core::PolymerKind::Other);
    EXPECT_EQ(entities.id[chains.entity[2]], core::NO_SYMBOL);
    EXPECT_EQ(chains.polymer_kind[2], core::PolymerKind::None);
    EXPECT_EQ(built.data.topology.models.size(), 1u);
    EXPECT_EQ(*built.data.topology.models.chains(core::ModelIndex(0)), (core::ChildRange{0, 3}));
}

TEST(ExpectedAtoms, LaterModelsAreMatchedAgainstABuiltFirstModel) {
    Built first = build({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 1", "ATOM 2 C CB . GLY A 1 1 1 0 0 0 1 10 ? 1"});
    // The coordinates go back into the data before the structure takes it over.
    first.data.coordinates = std::move(first.coordinates);
    const core::Structure model1(std::move(first.data));

    auto run = [&](const std::vector<std::string>& rows) {
        Document doc = testing::parse_text("data_t\n" + atom_site(rows));
        // A later model is lowered by a builder of its own that shares the
        // first model's symbols.
        core::StructureData data = core::StructureData::empty();
        // With a shared table the same name has the same id on both sides; ids from separate
        // tables could not be compared.
        data.symbols = model1->symbols;
        AtomBuilder builder(std::move(data), core::Diagnostics::with_capacity(0), {}, {});
        // Installed before the first row is pushed, so that every row is held against the first
        // model.
        builder.install_expected(ExpectedAtoms(model1));
        AtomSiteColumns columns(*doc.blocks[0].find("atom_site"));
        AtomSiteRow row;
        for (std::size_t r = 0; r < columns.row_count(); ++r) {
            columns.fill(r, row);
            builder.push_row(row, r);
        }
        // Read after the last row, from a builder that is never finished.
        return std::make_pair(builder.expected()->consistent(), builder.expected()->values_differ());
    };
    // x moves from 0 to 5, which counts neither as another topology nor as a differing value,
    // since positions are expected to change between models.
    EXPECT_EQ(run({"ATOM 1 C CA . GLY A 1 1 1 5 0 0 1 10 ? 2", "ATOM 2 C CB . GLY A 1 1 1 5 0 0 1 10 ? 2"}),
              std::make_pair(true, false));
    // An occupancy of 0.5 against 1 leaves the topology consistent but marks the values as
    // different.
    EXPECT_EQ(run({"ATOM 1 C CA . GLY A 1 1 1 5 0 0 0.5 10 ? 2", "ATOM 2 C CB . GLY A 1 1 1 5 0 0 1 10 ? 2"}),
              std::make_pair(true, true));
    // Swapped names break consistency; the second flag is left unchecked here.
    EXPECT_EQ(run({"ATOM 1 C CB . GLY A 1 1 1 5 0 0 1 10 ? 2", "ATOM 2 C CA . GLY A 1 1 1 5 0 0 1 10 ? 2"}).first,
              false);
}

}  // namespace
}  // namespace korvalin::cif::lower
