/*
 * Checks the life of a coordinate editor: opening it copies a structure's coordinate blocks and
 * charges them to the context's memory budget, writes go to that private copy, and a commit or
 * detached snapshot turns the copy into a new structure. The tests read the budget's used() figure
 * to prove what was copied or released, and compare storage sharing to prove what was not.
 * Failures are returned as values and tested by code and context. Committing consumes the editor,
 * so it comes last in each test, after any snapshots.
 */
#include "core/structure/coordinate_editor.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "fixture.hpp"

namespace korvalin::core {
namespace {

using testing::block_of;
using testing::small_payload;

ExecutionContext editor_context_with_budget(std::uint64_t bytes) {
    // The create() result is dereferenced unchecked, so callers must pass a size that it accepts;
    // the smallest used here is 1. Scratch is zero because the tests compare used() with exact
    // block sizes.
    return ExecutionContext::builder().memory_budget(*MemoryBudget::create(bytes)).scratch_bytes(0).finish();
}

TEST(CoordinateEditor, OpeningCopiesEveryBlockUnderTheBudget) {
    const Structure source(small_payload(4, 5));  // 20 atoms: 2 lanes
    ExecutionContext context = editor_context_with_budget(1 << 20);
    auto editor = source.edit_coordinates(context);
    ASSERT_TRUE(editor.has_value());
    EXPECT_FALSE(editor->coordinates().blocks()[0].shares_lanes_with(source->coordinates.blocks()[0]));
    // Two lanes of 192 bytes for the 20 atoms make 384 bytes, charged as soon as the editor opens
    // and before any write.
    EXPECT_EQ(context.memory()->used(), 2u * 192u);

    // Dense ensembles copy every block.
    StructureData dense = small_payload(4, 5);
    // Three per-model blocks need three model rows. The payload brings the first, and the two
    // pushes below add the others over the same chain range.
    dense.coordinates = CoordinateStore::per_model({block_of(20), block_of(20), block_of(20)});
    (void)dense.topology.models.push(2, 0, 1);
    (void)dense.topology.models.push(3, 0, 1);
    const Structure ensemble(std::move(dense));
    ExecutionContext other = editor_context_with_budget(1 << 20);
    auto dense_editor = ensemble.edit_coordinates(other);
    ASSERT_TRUE(dense_editor.has_value());
    // Three blocks of two lanes at 192 bytes each come to 1152 bytes.
    EXPECT_EQ(other.memory()->used(), 3u * 2u * 192u);
    // Assigning an error destroys the editor held in the expected, which must hand its whole
    // reservation back to the budget.
    dense_editor = std::unexpected(MemoryBudgetError::zero());
    EXPECT_EQ(other.memory()->used(), 0u);
}

TEST(CoordinateEditor, OpeningFailsWhenTheBudgetIsShort) {
    const Structure source(small_payload(4, 5));
    // 300 bytes would hold one lane (192) but not both (384). The error names the full 384 against
    // an untouched 300, so the request is made for the whole block and not lane by lane.
    ExecutionContext context = editor_context_with_budget(300);
    auto editor = source.edit_coordinates(context);
    ASSERT_FALSE(editor.has_value());
    EXPECT_EQ(editor.error(), MemoryBudgetError::exceeded(384, 300));
    // A refused opening must leave no partial charge behind, and the source stays readable.
    EXPECT_EQ(context.memory()->used(), 0u);
    EXPECT_EQ(source.positions()[1], (Vec3f{1, 2, 3}));
}

TEST(CoordinateEditor, CommitWithoutWritesOnlyAdvancesTheGeneration) {
    const Structure source(small_payload(3, 2));
    ExecutionContext context = editor_context_with_budget(1 << 20);
    auto editor = source.edit_coordinates(context);
    ASSERT_TRUE(editor.has_value());
    // commit() is called on an rvalue: the editor is spent afterwards and must not be used again.
    auto committed = std::move(*editor).commit();
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ((*committed)->coordinate_generation, source->coordinate_generation + 1);
    // The text form matches although the generations differ, so it cannot be used to tell the two
    // snapshots apart.
    EXPECT_EQ(to_string(*committed), to_string(source));
    EXPECT_TRUE(std::ranges::equal(committed->positions(), source.positions()));
    // Everything but the coordinates is shared with the source.
    EXPECT_TRUE((*committed)->chunks.shares_storage_with(source->chunks));
    EXPECT_TRUE((*committed)->topology.residues.first_atom.shares_storage_with(source->topology.residues.first_atom));
    EXPECT_TRUE((*committed)->symbols.shares_storage_with(source->symbols));
    // Even with equal values the committed block is the editor's copy, not the source's lanes.
    EXPECT_FALSE((*committed)->coordinates.blocks()[0].shares_lanes_with(source->coordinates.blocks()[0]));
}

TEST(CoordinateEditor, WritesReachOnlyLaterSnapshots) {
    const Structure source(small_payload(2, 2));
    ExecutionContext context = editor_context_with_budget(1 << 20);
    auto editor = source.edit_coordinates(context);
    ASSERT_TRUE(editor.has_value());
    editor->positions()[0] = {7, 7, 7};
    auto first = editor->snapshot_detached(context);
    ASSERT_TRUE(first.has_value());
    // This write lands after the first snapshot was taken. If the snapshot shared lanes with the
    // editor, the 7s would turn into 8s.
    editor->positions()[0] = {8, 8, 8};
    auto second = editor->snapshot_detached(context);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->positions()[0], (Vec3f{7, 7, 7}));
    EXPECT_EQ(second->positions()[0], (Vec3f{8, 8, 8}));
    EXPECT_EQ(source.positions()[0], (Vec3f{0, 0, 0}));
    // A snapshot carries an advanced generation of its own, without waiting for a commit.
    EXPECT_EQ((*first)->coordinate_generation, 1u);

    auto committed = std::move(*editor).commit();
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(committed->positions()[0], (Vec3f{8, 8, 8}));
    EXPECT_EQ(first->positions()[0], (Vec3f{7, 7, 7}));
}

TEST(CoordinateEditor, SnapshotOverBudgetIsAFinding) {
    const Structure source(small_payload(2, 2));  // one lane
    // Opening takes 192 of the 200 bytes and leaves 8, so the copy that a detached snapshot needs
    // cannot be reserved.
    ExecutionContext context = editor_context_with_budget(200);
    auto editor = source.edit_coordinates(context);
    ASSERT_TRUE(editor.has_value());
    auto snapshot = editor->snapshot_detached(context);
    ASSERT_FALSE(snapshot.has_value());
    ASSERT_EQ(snapshot.error().diagnostics.size(), 1u);
    // Opening reports a MemoryBudgetError, whereas a snapshot reports a diagnostic whose byte
    // counts are strings in its context.
    const Diagnostic& finding = snapshot.error().primary();
    EXPECT_EQ(finding.code, Code::error(7001));
    EXPECT_EQ(finding.context_value("requested_bytes"), "192");
    EXPECT_EQ(finding.context_value("available_bytes"), "8");
}

TEST(CoordinateEditor, NonFinitePresentPositionIsRefused) {
    const Structure source(small_payload(2, 2));
    ExecutionContext context = editor_context_with_budget(1 << 20);
    auto editor = source.edit_coordinates(context);
    ASSERT_TRUE(editor.has_value());
    // Writing through positions() checks nothing; the value is examined at commit. One NaN
    // component is enough to refuse the whole edit, and the context gives model and atom as
    // zero-based indices.
    editor->positions()[3][0] = std::numeric_limits<float>::quiet_NaN();
    auto committed = std::move(*editor).commit();
    ASSERT_FALSE(committed.has_value());
    ASSERT_EQ(committed.error().diagnostics.size(), 1u);
    const Diagnostic& finding = committed.error().primary();
    EXPECT_EQ(finding.code, Code::error(3008));
    EXPECT_EQ(finding.context, (std::vector<ContextItem>{{"model", "0"}, {"atom", "3"}}));
}

TEST(CoordinateEditor, ExhaustedGenerationIsRefused) {
    StructureData data = small_payload(1, 1);
    // The generation is already at the largest 64-bit value, where adding one would wrap to 0 and
    // break its ordering. finish_edit is called directly, so no editor or budget is involved.
    data.coordinate_generation = std::numeric_limits<std::uint64_t>::max();
    auto finished = finish_edit(std::move(data));
    ASSERT_FALSE(finished.has_value());
    const Diagnostic& finding = finished.error().primary();
    EXPECT_EQ(finding.code, Code::error(6003));
    EXPECT_EQ(finding.message(), "requested model does not exist");
    // The message text belongs to the code and does not mention generations; this context item is
    // what identifies the cause.
    EXPECT_EQ(finding.context, (std::vector<ContextItem>{{"coordinate_generation", "exhausted"}}));
}

TEST(CoordinateEditor, RaggedStoresAreTakenUnchanged) {
    StructureData data;
    data.coordinates = CoordinateStore::ragged({Structure(small_payload(1, 2))});
    const Structure ragged(std::move(data));
    // A one-byte budget is enough, which shows that opening a ragged store does not copy its
    // models' coordinates.
    ExecutionContext context = editor_context_with_budget(1);
    auto editor = ragged.edit_coordinates(context);
    ASSERT_TRUE(editor.has_value());
    // A ragged store offers the editor no positions to write, so callers must expect an empty span
    // here.
    EXPECT_TRUE(editor->positions().empty());
    auto committed = std::move(*editor).commit();
    ASSERT_TRUE(committed.has_value());
    EXPECT_TRUE(committed->ragged_models()[0].shares_payload_with(ragged.ragged_models()[0]));
}

}  // namespace
}  // namespace korvalin::core
