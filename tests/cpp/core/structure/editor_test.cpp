/*
 * Exercises editing and subsetting of an immutable Structure and checks that the tables in it stay
 * consistent. A StructureEditor is opened on a source, edited through calls that return an
 * optional Diagnostic (empty means success), and consumed by commit(), which gives a new Structure
 * or an error. Deletion and materialize() renumber atoms and drop residues, chains and entities
 * that end up empty, while models survive. The payloads come from fixture.hpp, where atom i sits
 * at (i, 2i, 3i), so a position tells which original atom a row came from. Numeric diagnostic
 * codes and their context values are part of what is checked.
 */
#include <gtest/gtest.h>

#include "core/structure/editor.hpp"
#include "core/structure/remap.hpp"
#include "fixture.hpp"

namespace korvalin::core {
using namespace korvalin::core::testing;

namespace {

// Carries nothing but a key. Both stubs exist so that a structure has extensions attached, and the
// key is the text that a refused edit reports.
struct HeadersStub : ExtensionValue {
    static constexpr std::string_view kExtensionKey = "korvalin.pdb.headers.v1";
};
struct SymmetryStub : ExtensionValue {
    static constexpr std::string_view kExtensionKey = "korvalin.xtal.symmetry.v1";
};

std::string context(const Diagnostic& d, std::string_view label) {
    auto v = d.context_value(label);
    return v ? std::string(*v) : std::string("<none>");
}

// Two residues per chain, chains A and B (3 atoms per residue), 12 atoms.
StructureData two_chain_payload() {
    // The residues and atoms of a single-chain payload are reused as they are; only the chain and
    // model tables are rebuilt on top of them.
    StructureData data = small_payload(4, 3);
    auto& chains = data.topology.chains;
    // Residue rows keep running across both chains: A takes residues [0, 2) with atoms 0 to 5, B
    // takes [2, 4) with atoms 6 to 11.
    chains = ChainTable{};
    ChainRecord a;
    a.label = *data.symbols.intern("A");
    a.polymer_kind = PolymerKind::Protein;
    (void)chains.push(a, 0, 2);
    // Copying A carries over the polymer kind, so only the label has to be set for B.
    ChainRecord b = a;
    b.label = *data.symbols.intern("B");
    (void)chains.push(b, 2, 4);
    // The payload's model spans one chain. It is rebuilt over chains [0, 2), otherwise B would
    // belong to no model.
    data.topology.models = ModelTable{};
    (void)data.topology.models.push(1, 0, 2);
    return data;
}

}  // namespace

TEST(StructureEditor, CommitWithoutEditsKeepsTheGeneration) {
    Structure source(small_payload(2, 3));
    auto committed = StructureEditor::open(source).commit();
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ((*committed)->coordinate_generation, 0u);
    EXPECT_EQ(to_string(*committed), to_string(source));
    // Storage is compared as well as content: a commit with no edits must hand on the same chunk
    // storage, not an equal copy.
    EXPECT_TRUE((*committed)->chunks.shares_storage_with(source->chunks));
}

TEST(StructureEditor, RenameChainIsBlockedByExtensionsUntilCleared) {
    // Symmetry is attached first and headers second, yet the diagnostic lists headers first. The
    // expected text therefore follows key order, joined by a comma, and not the order of
    // attachment.
    Structure source = Structure(small_payload(2, 3)).with_extension(SymmetryStub{}).with_extension(HeadersStub{});
    StructureEditor editor = StructureEditor::open(source);
    auto blocked = editor.rename_chain(ChainIndex(0), "Q");
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(blocked->code, Code::error(3014));
    EXPECT_EQ(context(*blocked, "extensions"), "korvalin.pdb.headers.v1,korvalin.xtal.symmetry.v1");
    // Clearing the extensions is an explicit step by the caller; the very same rename then
    // succeeds on the same editor.
    editor.clear_extensions();
    EXPECT_FALSE(editor.rename_chain(ChainIndex(0), "Q").has_value());
    // commit() is called on an rvalue, so the editor is given up here and the result has to be
    // read from done.
    auto done = std::move(editor).commit();
    ASSERT_TRUE(done.has_value());
    // One rename sets both the label and the author label of the chain.
    EXPECT_EQ(done->resolve((*done)->topology.chains.label[0]), "Q");
    EXPECT_EQ(done->resolve((*done)->topology.chains.auth_label[0]), "Q");
    // The generation goes from 0 to 1 although the edit moved no atom, in contrast to a commit
    // without edits, which leaves it at 0.
    EXPECT_EQ((*done)->coordinate_generation, 1u);
    // The source is untouched.
    EXPECT_NE(source.resolve(source->topology.chains.label[0]), "Q");
}

TEST(StructureEditor, RenameChainChecksTheIndexFirst) {
    StructureEditor editor = StructureEditor::open(Structure(small_payload(2, 3)));
    // Both arguments are bad here: the payload has only chain 0, and the new label is empty.
    // Getting 6006 and not 6007 shows that the index is tested before the label; the second call,
    // with a valid index, reaches the label test.
    auto missing = editor.rename_chain(ChainIndex(1), "");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, Code::error(6006));
    EXPECT_EQ(context(*missing, "chain"), "1");
    auto empty = editor.rename_chain(ChainIndex(0), "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->code, Code::error(6007));
}

TEST(StructureEditor, SetAnnotationChecksTheRowCount) {
    StructureEditor editor = StructureEditor::open(Structure(small_payload(2, 3)));
    // The payload has 2 * 3 = 6 atoms, so a column of five rows is one short and must be refused
    // with both counts in the diagnostic.
    std::vector<std::pair<double, Presence>> five(5, {1.0, Presence::Present});
    auto refused = editor.set_annotation("charge", *RealColumn::from_entries(five));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, Code::error(3011));
    EXPECT_EQ(context(*refused, "annotation"), "charge");
    EXPECT_EQ(context(*refused, "column rows"), "5");
    EXPECT_EQ(context(*refused, "atoms"), "6");
    std::vector<std::pair<double, Presence>> six(6, {1.0, Presence::Present});
    EXPECT_FALSE(editor.set_annotation("charge", *RealColumn::from_entries(six)).has_value());
    // Setting the same name a second time replaces the column, which is why the table still holds
    // a single annotation afterwards.
    EXPECT_FALSE(editor.set_annotation("charge", *RealColumn::from_entries(six)).has_value());
    EXPECT_EQ(editor.data().annotations.size(), 1u);
    // The column has the right six rows, so only the empty name can cause this refusal. It uses
    // the same code as an empty chain label.
    EXPECT_EQ(editor.set_annotation("", *RealColumn::from_entries(six))->code, Code::error(6007));
}

TEST(AtomDeletion, RefusesASelectionPastTheLastAtom) {
    StructureEditor editor = StructureEditor::open(Structure(small_payload(2, 3)));
    // Atom 1 exists but 6 is one past the last atom, 5. The call is refused as a whole: the
    // diagnostic names the offending index and atom 1 is not deleted either.
    auto refused = editor.delete_atoms(AtomSelection::from_sorted({1, 6}));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, Code::error(6009));
    EXPECT_EQ(context(*refused, "atom"), "6");
    EXPECT_FALSE(editor.atoms_changed());
}

TEST(AtomDeletion, EmptySelectionChangesNothingEvenWithExtensions) {
    // The extension is attached to show that an empty deletion is accepted even where it is
    // present, and that it sets neither the changed flag nor the one asking for validation.
    Structure source = Structure(small_payload(2, 3)).with_extension(HeadersStub{});
    StructureEditor editor = StructureEditor::open(source);
    EXPECT_FALSE(editor.delete_atoms(AtomSelection::empty()).has_value());
    EXPECT_FALSE(editor.atoms_changed());
    EXPECT_FALSE(editor.needs_validation());
}

TEST(AtomDeletion, RemapsBondsAnisotropyAnnotationsAndResidues) {
    StructureData data = small_payload(3, 3);  // atoms 0..8, residues of 3
    // Only the bond between 5 and 2 can survive the deletion of atoms 0 and 4, since each of the
    // other two has a deleted end. It is given with the larger atom first, while the result is
    // read back with the smaller one first.
    data.bonds = bonds_of({{5, 2}, {0, 1}, {4, 7}});
    data.anisotropy = anisotropy_of({0, 2, 5});
    std::vector<std::pair<double, Presence>> entries;
    // Each value equals its old atom index, so it identifies the row after renumbering. Row 5 is
    // marked Unknown but still stores 5.0, which lets the test check that value and presence move
    // together.
    for (int i = 0; i < 9; ++i) entries.push_back({double(i), i == 5 ? Presence::Unknown : Presence::Present});
    (void)data.annotations.insert("x", *RealColumn::from_entries(entries));
    Structure source(std::move(data));

    // Delete 0 and 4: atom 2 becomes 1, atom 5 becomes 3.
    StructureEditor editor = StructureEditor::open(source);
    // A surviving atom's new index is its old one minus the number of deleted atoms below it: 2 -
    // 1 = 1 and 5 - 2 = 3. Bonds, tensors, positions and annotations must all follow this same
    // mapping.
    ASSERT_FALSE(editor.delete_atoms(AtomSelection::from_sorted({0, 4})).has_value());
    auto done = std::move(editor).commit();
    ASSERT_TRUE(done.has_value()) << done.error().primary().to_string();
    const StructureData& out = done->data();
    EXPECT_EQ(out.atom_count(), 7u);
    ASSERT_EQ(out.bonds.size(), 1u);
    EXPECT_EQ(out.bonds.row(0).atom_a.value(), 1u);
    EXPECT_EQ(out.bonds.row(0).atom_b.value(), 3u);
    ASSERT_EQ(out.anisotropy.size(), 2u);
    EXPECT_EQ(out.anisotropy.atoms()[0].value(), 1u);
    EXPECT_EQ(out.anisotropy.atoms()[1].value(), 3u);
    // Residues 0 and 1 lose one atom each and residue 2 loses none, giving counts 2, 2, 3. The
    // first-atom column must be the running sum of those counts: 0, 2, 4.
    EXPECT_EQ(
        std::vector<std::uint32_t>(out.topology.residues.atom_count.begin(), out.topology.residues.atom_count.end()),
        (std::vector<std::uint32_t>{2, 2, 3}));
    EXPECT_EQ(
        std::vector<std::uint32_t>(out.topology.residues.first_atom.begin(), out.topology.residues.first_atom.end()),
        (std::vector<std::uint32_t>{0, 2, 4}));
    // Positions follow their atoms: old atom 5 at (5, 10, 15) is now row 3.
    EXPECT_EQ(done->positions()[3], (Vec3f{5.0f, 10.0f, 15.0f}));
    const auto* column = out.annotations.get("x")->get_if<RealColumn>();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->values[3], 5.0);
    EXPECT_EQ(column->validity.get(3), Presence::Unknown);
    EXPECT_EQ(out.coordinate_generation, 1u);
}

TEST(AtomDeletion, EmptiedResiduesAndChainsDisappear) {
    Structure source(two_chain_payload());
    StructureEditor editor = StructureEditor::open(source);
    // Chain A holds atoms 0..5 (residues 0 and 1); delete all of residue 1
    // and all of chain B's first residue.
    ASSERT_FALSE(editor.delete_atoms(AtomSelection::range(3, 9)).has_value());
    const Topology& t = editor.data().topology;
    EXPECT_EQ(t.residues.size(), 2u);
    EXPECT_EQ(t.chains.size(), 2u);
    // Indexes now refer to the already reduced data: atoms 3 to 5 are the old atoms 9 to 11, the
    // last residue of chain B. With it gone the chain is empty and is removed too.
    ASSERT_FALSE(editor.delete_atoms(AtomSelection::range(3, 6)).has_value());
    EXPECT_EQ(editor.data().topology.chains.size(), 1u);
    EXPECT_EQ(editor.data().topology.residues.size(), 1u);
    auto done = std::move(editor).commit();
    ASSERT_TRUE(done.has_value()) << done.error().primary().to_string();
    EXPECT_EQ(to_string(*done), "Structure(models=1, chains=1, residues=1, atoms=3)");
}

TEST(AtomDeletion, DeletingEveryAtomKeepsTheModels) {
    StructureEditor editor = StructureEditor::open(Structure(small_payload(2, 3)));
    // An empty structure still has a shape: one coordinate block of length 0 and one model with no
    // chains. The entity goes because no chain is left to use it.
    ASSERT_FALSE(editor.delete_atoms(AtomSelection::all(6)).has_value());
    EXPECT_TRUE(editor.data().chunks.empty());
    EXPECT_EQ(editor.data().coordinates.current_block()->len(), 0u);
    EXPECT_EQ(editor.data().topology.models.size(), 1u);
    EXPECT_EQ(editor.data().topology.models.chain_count[0], 0u);
    EXPECT_EQ(editor.data().topology.entities.size(), 0u);
    auto done = std::move(editor).commit();
    ASSERT_TRUE(done.has_value()) << done.error().primary().to_string();
    EXPECT_EQ(to_string(*done), "Structure(models=1, chains=0, residues=0, atoms=0)");
}

TEST(AtomDeletion, PerModelBlocksAllLoseTheRow) {
    StructureData data = small_payload(2, 3);
    // In the last two blocks atom i has x = i + 100 and x = i + 200, so a value identifies both
    // the model and the old row.
    std::vector<CoordinateBlock> blocks{block_of(6, 0.0f), block_of(6, 100.0f), block_of(6, 200.0f)};
    // The first block must match the chunk positions; reuse the payload's.
    blocks[0] = *data.coordinates.current_block();
    data.coordinates = CoordinateStore::per_model(std::move(blocks));
    data.topology.models = ModelTable{};
    // The three models describe the same chain range [0, 1); they differ in coordinates, not in
    // topology.
    for (int m = 1; m <= 3; ++m) (void)data.topology.models.push(m, 0, 1);
    Structure source(std::move(data));
    StructureEditor editor = StructureEditor::open(source);
    ASSERT_FALSE(editor.delete_atoms(AtomSelection::range(0, 1)).has_value());
    const CoordinateStore& store = editor.data().coordinates;
    ASSERT_EQ(store.blocks().size(), 3u);
    for (const CoordinateBlock& b : store.blocks()) EXPECT_EQ(b.len(), 5u);
    // Row 0 is the old row 1, so x = 1 + 100 = 101. In the third block the last row, 4, is the old
    // row 5, so x = 5 + 200 = 205.
    EXPECT_EQ((*store.blocks()[1].position(0))[0], 101.0f);
    EXPECT_EQ((*store.blocks()[2].position(4))[0], 205.0f);
    EXPECT_EQ(editor.data().topology.models.size(), 3u);
}

TEST(AtomDeletion, RaggedStoreIsRefused) {
    StructureData data = small_payload(1, 2);
    // The members have 2 and 1 atoms, so the store has no common row count from which one set of
    // atom rows could be removed.
    data.coordinates = CoordinateStore::ragged({Structure(small_payload(1, 2)), Structure(small_payload(1, 1))});
    StructureEditor editor = StructureEditor::open(Structure(std::move(data)));
    auto refused = editor.delete_atoms(AtomSelection::range(0, 1));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->code, Code::error(6003));
}

TEST(Materialize, KeepingEveryAtomStillCompactsDropsExtensionsAndBumpsTheGeneration) {
    StructureData data = small_payload(2, 3);
    // An extra residue and chain without atoms.
    ResidueRecord empty_residue;
    // The residue is pushed with atoms [6, 6), an empty range placed after the six real atoms, and
    // the extra chain holds just that residue.
    empty_residue.name = 118;
    (void)data.topology.residues.push(empty_residue, 6, 6);
    ChainRecord empty_chain;
    empty_chain.label = 250;
    (void)data.topology.chains.push(empty_chain, 2, 3);
    // The model must span both chains, so that the second one disappears because it is empty and
    // not because it lies outside the model.
    data.topology.models = ModelTable{};
    (void)data.topology.models.push(1, 0, 2);
    Structure source = Structure(std::move(data)).with_extension(HeadersStub{});
    // Keeping all atoms is not a shortcut that returns the source. The tables are still rebuilt: 3
    // residues become 2, 2 chains become 1, the extension is dropped without a refusal, and the
    // generation rises to 1.
    auto kept = materialize(source, AtomSelection::all(6));
    ASSERT_TRUE(kept.has_value()) << kept.error().primary().to_string();
    EXPECT_EQ(to_string(*kept), "Structure(models=1, chains=1, residues=2, atoms=6)");
    EXPECT_TRUE((*kept)->extensions.empty());
    EXPECT_EQ((*kept)->coordinate_generation, 1u);
}

TEST(Materialize, KeepsOnlyTheSelection) {
    Structure source(two_chain_payload());
    // Atoms 6 to 8 are the first residue of chain B. Atom 6 becomes row 0 but keeps its position
    // (6, 12, 18).
    auto kept = materialize(source, AtomSelection::range(6, 9));
    ASSERT_TRUE(kept.has_value()) << kept.error().primary().to_string();
    EXPECT_EQ(to_string(*kept), "Structure(models=1, chains=1, residues=1, atoms=3)");
    EXPECT_EQ(kept->resolve((*kept)->topology.chains.label[0]), "B");
    EXPECT_EQ(kept->positions()[0], (Vec3f{6.0f, 12.0f, 18.0f}));
    auto none = materialize(source, AtomSelection::empty());
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(to_string(*none), "Structure(models=1, chains=0, residues=0, atoms=0)");
    // The source has atoms 0 to 11, so 12 is the first index out of range. The code is the one
    // used by delete_atoms, here delivered through the error side of the result.
    auto refused = materialize(source, AtomSelection::from_sorted({12}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().primary().code, Code::error(6009));
    EXPECT_EQ(context(refused.error().primary(), "atom"), "12");
}

TEST(CompactHierarchy, SecondaryStructureMustMatchTheResidues) {
    StructureData data = small_payload(2, 3);
    // Three secondary structure rows are set against two residues. Rows are matched to residues by
    // index, so the function reports both counts and does not compact.
    data.secondary = SecondaryTable(SharedVec<SecondaryStructure>(std::vector<SecondaryStructure>(3)),
                                    SharedVec<SecondarySource>(std::vector<SecondarySource>(3)));
    auto failed = compact_hierarchy(data);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->code, Code::error(3011));
    EXPECT_EQ(context(*failed, "states"), "3");
    EXPECT_EQ(context(*failed, "residues"), "2");
}

TEST(CompactHierarchy, ValidateCoordinateRows) {
    EXPECT_FALSE(validate_coordinate_rows(1, 16, 16).has_value());
    // The last two arguments agree in both calls, so their equality alone does not decide the
    // outcome. At 17 the diagnostic reports 0 coordinate rows against 17 atoms.
    auto bad = validate_coordinate_rows(1, 17, 17);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(context(*bad, "coordinate rows"), "0");
    EXPECT_EQ(context(*bad, "atoms"), "17");
}

}  // namespace korvalin::core
