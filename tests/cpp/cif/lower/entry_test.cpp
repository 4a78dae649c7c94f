/*
 * Feeds small inline mmCIF texts through the lowering code and checks the structure and the
 * findings that come out. Whole-path tests go from text through `parse_text` and `lower_text` to a
 * `Lowered`, while others call single steps such as `model_ranges`, `read_entry`, `read_entities`
 * or `RaggedBuilder` on a parsed block. The model tests cover three outcomes: one shared
 * coordinate set, one frame per model over a common topology, or a ragged ensemble in which each
 * model is a structure of its own. Findings are moved out of the result by `finished`, so a test
 * takes them from a `Lowered` once.
 */
#include "cif/lower/entry.hpp"

#include <gtest/gtest.h>

#include "cif/lower/ensemble.hpp"
#include "cif/lower/ragged.hpp"
#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using testing::atom_site;
using testing::count_code;
using testing::with_code;

// A failed parse or lowering is recorded as a non-fatal failure and yields a default `Lowered`, so
// the calling test runs on and must not take the result as proof of success.
Lowered lower_text(const std::string& text, core::ReadOptions options = {}) {
    auto out = lower(testing::parse_text(text), options);
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : Lowered{};
}

// Leaves `out.findings` moved-from; `out.structure` is untouched and can still be read afterwards.
std::vector<core::Diagnostic> finished(Lowered& out) { return std::move(out.findings).finish(); }

// Both rows stop after the formal charge with a trailing blank, so a test must append the model
// number: `kCa + "1"` puts the CA atom in model 1. Position 0 0 0, occupancy 1 and B 10 are the
// baseline that the hand-written rows of other models differ from.
const std::string kCa = "ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? ";
const std::string kCb = "ATOM 2 C CB . GLY A 1 1 1 0 0 0 1 10 ? ";

TEST(Lower, FailsWithoutBlocksOrCoordinates) {
    auto none = lower(Document{}, {});
    ASSERT_FALSE(none.has_value());
    ASSERT_EQ(none.error().diagnostics.size(), 1u);
    EXPECT_EQ(none.error().primary().code, Code::error(1106));

    // A block that has a category but no atom_site fails with another code than a document without
    // blocks, and the diagnostic names the absent category.
    auto empty = lower(testing::parse_text("data_x\n_cell.length_a 10\n"), {});
    ASSERT_FALSE(empty.has_value());
    const core::Diagnostic& d = empty.error().primary();
    EXPECT_EQ(d.code, Code::error(2001));
    EXPECT_EQ(d.message(), "the block contains no coordinates");
    EXPECT_EQ(d.category, "atom_site");
}

TEST(Lower, IdenticalModelsBecomeCoordinateFrames) {
    // Model 2 repeats the atom names and residue of model 1 and moves only x, to 7 and 8. Four
    // rows therefore give two atoms and two frames, and frame 1, atom 1 has x = 8.
    Lowered out = lower_text("data_x\n" + atom_site({kCa + "1", kCb + "1", "ATOM 3 C CA . GLY A 1 1 1 7 0 0 1 10 ? 2",
                                                     "ATOM 4 C CB . GLY A 1 1 1 8 0 0 1 10 ? 2"}));
    const auto& data = out.structure.data();
    EXPECT_TRUE(data.coordinates.is_per_model());
    EXPECT_EQ(data.coordinates.model_count(), 2u);
    EXPECT_EQ(data.atom_count(), 2u);
    EXPECT_EQ(data.topology.models.size(), 2u);
    EXPECT_EQ((*out.structure.model_positions(1))[1][0], 8.0f);
    EXPECT_TRUE(out.findings.empty());
}

TEST(Lower, ModelsDifferingInOccupancyOrBAreFramesWithTheirOwnValues) {
    // Only values differ here: model 2 has occupancies 0.5 and 1 and B factors 10 and 11. That
    // must not split the topology, so the models stay frames and frame 1 carries its own two
    // arrays.
    Lowered out = lower_text("data_x\n" + atom_site({kCa + "1", kCb + "1", "ATOM 3 C CA . GLY A 1 1 1 0 0 0 0.5 10 ? 2",
                                                     "ATOM 4 C CB . GLY A 1 1 1 0 0 0 1 11 ? 2"}));
    const core::CoordinateStore& store = out.structure->coordinates;
    EXPECT_TRUE(store.is_per_model());
    // The vector passed to `with_code` is a temporary, so the pointers it returns may be tested
    // for emptiness here but not followed. `store` stays valid because only the findings are
    // moved.
    EXPECT_TRUE(with_code(finished(out), Code::warning(3015)).empty());
    ASSERT_NE(store.model_values(1), nullptr);
    EXPECT_EQ(std::vector<float>(store.model_values(1)->occupancy.begin(), store.model_values(1)->occupancy.end()),
              (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(std::vector<float>(store.model_values(1)->b_factor.begin(), store.model_values(1)->b_factor.end()),
              (std::vector<float>{10.0f, 11.0f}));

    // With the first model alone there is nothing to compare, so the coordinates are shared rather
    // than per model, and leaving out model 2 raises no finding.
    core::ReadOptions first;
    first.first_model_only = true;
    Lowered one = lower_text("data_x\n" + atom_site({kCa + "1", "ATOM 3 C CA . GLY A 1 1 1 0 0 0 0.5 10 ? 2"}), first);
    EXPECT_TRUE(one.findings.empty());
    EXPECT_TRUE(one.structure->coordinates.is_shared());
}

TEST(Lower, ADifferingAtomNameMakesARaggedEnsemble) {
    // CG in model 2 stands where model 1 has CB, so one topology cannot serve both models.
    Lowered out = lower_text("data_x\n" + atom_site({kCa + "1", kCb + "1", "ATOM 3 C CA . GLY A 1 1 1 0 0 0 1 10 ? 2",
                                                     "ATOM 4 C CG . GLY A 1 1 1 0 0 0 1 10 ? 2"}));
    const auto& top = out.structure.data();
    ASSERT_TRUE(top.coordinates.is_ragged());
    // The top level of a ragged ensemble keeps a row per model but no atoms or chains, hence the
    // empty chain range {0, 0}; the atoms live in `ragged_models()`.
    EXPECT_EQ(top.atom_count(), 0u);
    EXPECT_TRUE(top.topology.chains.empty());
    ASSERT_EQ(top.topology.models.size(), 2u);
    EXPECT_EQ(*top.topology.models.chains(core::ModelIndex(1)), (core::ChildRange{0, 0}));
    const auto models = out.structure.ragged_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1]->atom_count(), 2u);
    EXPECT_EQ(models[1]->topology.chains.size(), 1u);
    // Each member structure has a single model row at index 0, which keeps the number from the
    // file, here 2.
    EXPECT_EQ(models[1]->topology.models.number[0], 2);
    EXPECT_FALSE(models[0].shares_payload_with(models[1]));
}

TEST(Lower, InterleavedModelRunsLowerEveryRowOfTheirModel) {
    // The model column reads 1, 2, 2, 1, which makes three runs and so three models. The first and
    // last both have number 1, and each holds both atoms of model 1, CA from row 0 and CB from row
    // 3, although each run is one row long.
    Lowered out = lower_text("data_x\n" + atom_site({kCa + "1", "ATOM 2 C CA . GLY A 1 1 1 0 0 0 1 10 ? 2",
                                                     "ATOM 3 C CB . GLY A 1 1 1 0 0 0 1 10 ? 2", kCb + "1"}));
    const auto models = out.structure.ragged_models();
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(out.structure->topology.models.number.span()[2], 1);
    EXPECT_EQ(models[0]->atom_count(), 2u);
    EXPECT_EQ(models[2]->atom_count(), 2u);
}

TEST(ModelRanges, RunsAreNeverMerged) {
    // A range is the model number, its first row and the row after its last. The numbers 1 1 2 2 1
    // give rows 0-1, 2-3 and 4, and the closing 1 does not join the first run.
    Document doc = testing::parse_text(
        "data_x\nloop_\n_atom_site.id\n_atom_site.pdbx_PDB_model_num\n"
        "1 1\n2 1\n3 2\n4 2\n5 1\n");
    EXPECT_EQ(model_ranges(*doc.blocks[0].find("atom_site")),
              (std::vector<ModelRange>{{1, 0, 2}, {2, 2, 4}, {1, 4, 5}}));
    // An unknown model number reads as model 1, so the `?` splits the two rows of model 2; a
    // negative number is kept as written.
    Document odd = testing::parse_text(
        "data_x\nloop_\n_atom_site.id\n_atom_site.pdbx_PDB_model_num\n"
        "1 2\n2 ?\n3 2\n4 -3\n");
    EXPECT_EQ(model_ranges(*odd.blocks[0].find("atom_site")),
              (std::vector<ModelRange>{{2, 0, 1}, {1, 1, 2}, {2, 2, 3}, {-3, 3, 4}}));
    // Without a model column, the rows form one range of model 1.
    Document bare = testing::parse_text("data_x\nloop_\n_atom_site.id\n1\n2\n");
    EXPECT_EQ(model_ranges(*bare.blocks[0].find("atom_site")), (std::vector<ModelRange>{{1, 0, 2}}));
}

TEST(ReadEntry, EntryMetadataAndCell) {
    core::StructureData data = core::StructureData::empty();
    // The unquoted 1234 is a number, so the id falls back to the block name 1ABC, while the quoted
    // '1.8' still reads as a resolution. One unknown angle is enough to leave the cell unset,
    // though the other five values are given.
    Document doc = testing::parse_text(
        "data_1ABC\n_entry.id 1234\n_struct.title 'A title'\n_refine.ls_d_res_high '1.8'\n_exptl.method 'X-RAY "
        "DIFFRACTION'\n_cell.length_a 10\n_cell.length_b 20\n_cell.length_c 30\n_cell.angle_alpha 90\n"
        "_cell.angle_beta 90\n_cell.angle_gamma ?\n");
    read_entry(doc.blocks[0], data);
    read_cell(doc.blocks[0], data);
    EXPECT_EQ(data.metadata.id, "1ABC");  // a bare number is not text
    EXPECT_EQ(data.metadata.title, "A title");
    EXPECT_EQ(data.metadata.resolution, 1.8f);
    EXPECT_EQ(data.metadata.method, "X-RAY DIFFRACTION");
    EXPECT_FALSE(data.cell.has_value());

    // The counterpart: a text id wins over the block name x, the lone `-` gives no resolution, and
    // a quoted '120' completes the cell.
    Document full = testing::parse_text(
        "data_x\n_entry.id 1abc\n_refine.ls_d_res_high -\n_cell.length_a 10\n_cell.length_b 20\n_cell.length_c "
        "30\n_cell.angle_alpha 90\n_cell.angle_beta 90.5\n_cell.angle_gamma '120'\n");
    core::StructureData d2 = core::StructureData::empty();
    read_entry(full.blocks[0], d2);
    read_cell(full.blocks[0], d2);
    EXPECT_EQ(d2.metadata.id, "1abc");
    EXPECT_FALSE(d2.metadata.resolution.has_value());
    EXPECT_EQ(d2.cell, (core::UnitCell{10, 20, 30, 90, 90.5, 120}));
}

TEST(ReadEntities, EntitiesSequencesAndStructAsymPairs) {
    // The third entity row has no id and is dropped, leaving two entities. Entity 2 has one
    // sequence row without a monomer, so its sequence stays empty.
    Document doc = testing::parse_text(
        "data_x\nloop_\n_entity.id\n_entity.type\n_entity.pdbx_description\n1 polymer 'Lysozyme'\n2 Polymer ?\n"
        "? water .\nloop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.mon_id\n1 MET\n1 LYS\n2 ?\n"
        "loop_\n_struct_asym.id\n_struct_asym.entity_id\nA 1\nB 9\nC ?\n");
    core::StructureData data = core::StructureData::empty();
    core::Diagnostics findings = core::Diagnostics::with_capacity(0);
    read_entities(doc.blocks[0], data, findings);
    const auto& e = data.topology.entities;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e.kind[0], core::EntityKind::Polymer);
    EXPECT_EQ(e.kind[1], core::EntityKind::Unknown);  // "Polymer" is not a kind word
    EXPECT_EQ(data.symbols.resolve(e.description[0]), "Lysozyme");
    EXPECT_EQ(e.description[1], core::NO_SYMBOL);
    ASSERT_EQ(e.sequence_of(core::EntityIndex(0)).size(), 2u);
    EXPECT_EQ(data.symbols.resolve(e.sequence_of(core::EntityIndex(0))[1]), "LYS");
    EXPECT_TRUE(e.sequence_of(core::EntityIndex(1)).empty());

    // Chain A maps to entity index 0. Chain B names the undeclared entity 9, which is appended at
    // index 2 with an unknown kind, and chain C has no entity and yields no pair. `e` refers into
    // `data`, so it sees the new entity.
    ChainEntityPairs pairs = read_asym_entities(doc.blocks[0], data, findings);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].second, 0u);
    EXPECT_EQ(pairs[1].second, 2u);  // entity 9 was created
    EXPECT_EQ(data.symbols.resolve(e.id[2]), "9");
    EXPECT_EQ(e.kind[2], core::EntityKind::Unknown);
    EXPECT_TRUE(findings.empty());
}

// entity_poly_seq rows whose ids are written as numbers and as quoted texts,
// come back to an entity after another, repeat monomer texts or name them by
// number, and rows without an id or a monomer: each entity takes the
// monomers of the rows whose id reads as its own, in row order.
TEST(ReadEntities, SequenceRowsGroupByTheIdTheyRead) {
    // `1` and `'1'` read as the same id, but `01` remains an id of its own even though its numeric
    // value is 1.
    Document doc = testing::parse_text(
        "data_x\nloop_\n_entity.id\n_entity.type\n1 polymer\n2 polymer\n01 polymer\n"
        "loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.mon_id\n"
        "1 MET\n'1' LYS\n1 MET\n2 GLY\n2 ?\n. ALA\n1 5\n01 SER\n2 GLY\n1 'MET'\n\"2\" TRP\n");
    core::StructureData data = core::StructureData::empty();
    core::Diagnostics findings = core::Diagnostics::with_capacity(0);
    read_entities(doc.blocks[0], data, findings);
    const auto& e = data.topology.entities;
    ASSERT_EQ(e.size(), 3u);
    // Captures `data` and `e` by reference, so it reads whatever `data` holds at the time of the
    // call, including after the reassignment below.
    const auto names = [&](std::uint32_t entity) {
        std::vector<std::string> out;
        for (core::SymbolId id : e.sequence_of(core::EntityIndex(entity)))
            out.emplace_back(data.symbols.resolve(id).value_or("<none>"));
        return out;
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"MET", "LYS", "MET", "5", "MET"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"GLY", "GLY", "TRP"}));
    EXPECT_EQ(names(2), (std::vector<std::string>{"SER"}));
    EXPECT_TRUE(findings.empty());

    // Equal numbers that read as different ids: each row keeps its own.
    Document signed_zero = testing::parse_text(
        "data_x\nloop_\n_entity.id\n_entity.type\n'0' polymer\n'-0' polymer\n"
        "loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.mon_id\n0.0 ALA\n-0.0 GLY\n");
    // Assigning in place keeps `e` bound to the entities of the new contents. The row 0.0 then
    // reads as id 0 and -0.0 as id -0.
    data = core::StructureData::empty();
    read_entities(signed_zero.blocks[0], data, findings);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(names(0), (std::vector<std::string>{"ALA"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"GLY"}));
}

TEST(FinishModel, EntityPolyRefinesPolymerChains) {
    // Type words match without regard to case or surrounding blanks. For entity 2 the first row
    // decides, so the later polypeptide(L) does not turn Rna into Protein. Plain `polypeptide` is
    // not recognised and gives Other, and the row for the undeclared entity 9 is ignored without a
    // finding.
    Lowered out = lower_text(
        "data_x\nloop_\n_entity.id\n_entity.type\n1 polymer\n2 polymer\n3 polymer\n"
        "loop_\n_entity_poly.entity_id\n_entity_poly.type\n1 ' polypeptide(D) '\n2 POLYRIBONUCLEOTIDE\n"
        "2 polypeptide(L)\n3 polypeptide\n9 polypeptide(L)\n" +
        atom_site({"ATOM 1 C CA . GLY A 1 1 1 0 0 0 1 10 ? 1", "ATOM 2 C CA . GLY B 2 1 1 0 0 0 1 10 ? 1",
                   "ATOM 3 C CA . GLY C 3 1 1 0 0 0 1 10 ? 1"}));
    const auto& kinds = out.structure->topology.chains.polymer_kind;
    EXPECT_EQ(kinds[0], core::PolymerKind::Protein);
    EXPECT_EQ(kinds[1], core::PolymerKind::Rna);
    EXPECT_EQ(kinds[2], core::PolymerKind::Other);
    // No other categories: secondary structure unassigned, no references.
    EXPECT_EQ(out.structure->secondary.source().size(), out.structure->topology.residues.size());
    EXPECT_EQ(out.structure->secondary.source()[0], core::SecondarySource::Unassigned);
    EXPECT_EQ(out.structure.extension_store().size(), 0u);
    EXPECT_TRUE(out.findings.empty());
}

TEST(AssembleRagged, ModelNumbersBeyond32BitsAreReplaced) {
    DataBlock block("x");
    // 5,000,000,000 does not fit 32 bits, so it is stored as the largest value, 2147483647, and
    // reported once; the in-range number 1 causes no finding.
    Lowered out = assemble_ragged(block, {}, {core::Structure(), core::Structure()}, {1, 5'000'000'000LL},
                                  core::Diagnostics::with_capacity(0));
    EXPECT_EQ(out.structure->topology.models.number[1], 2147483647);
    // Must be a named variable, since `with_code` returns pointers into it that are followed
    // below.
    const auto findings = finished(out);
    auto e = with_code(findings, Code::error(1202));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->message(), "model number is outside the supported integer range");
    EXPECT_EQ(out.structure->metadata.id, "x");
}

TEST(RaggedBuilder, BuildsOneStructurePerModel) {
    Document doc = testing::parse_text("data_x\n_cell.length_a 10\n_entry.id E\n" +
                                       atom_site({kCa + "1", "ATOM 2 H H1 . GLY A 1 1 1 0 0 0 1 10 ? 2"}));
    const DataBlock& block = doc.blocks[0];
    core::ReadOptions drop;
    drop.discard_hydrogens = true;
    RaggedBuilder builder(block, drop, core::Diagnostics::with_capacity(0), 2);
    builder.close_model();  // nothing open: nothing happens
    AtomSiteColumns columns(*block.find("atom_site"));
    // One row object is reused, and `fill` loads it afresh on each pass.
    AtomSiteRow row;
    for (std::size_t r = 0; r < columns.row_count(); ++r) {
        columns.fill(r, row);
        // Starting model 2 while model 1 is open needs no `close_model` in between; the count of 2
        // below shows that both are kept.
        builder.start_model(static_cast<std::int64_t>(r) + 1);
        builder.current()->push_row(row, r);
    }
    builder.close_model();
    // A second close finds nothing open and adds no model.
    builder.close_model();
    EXPECT_EQ(builder.model_count(), 2u);
    // `finish` consumes the builder, so the model count has to be read before this line.
    Lowered out = std::move(builder).finish();
    const auto models = out.structure.ragged_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1]->atom_count(), 0u);
    EXPECT_EQ(models[1]->topology.models.size(), 1u);  // only hydrogens, still one model row
    EXPECT_EQ(models[0]->metadata.id, "E");
    EXPECT_EQ(models[1]->metadata.id, "E");
    EXPECT_EQ(out.structure->topology.models.size(), 2u);
}

}  // namespace
}  // namespace korvalin::cif::lower
