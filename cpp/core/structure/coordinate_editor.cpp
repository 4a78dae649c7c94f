/*
 * Edits a structure's coordinates on a private copy. Opening copies the source's store and makes
 * its blocks unique, callers then write through the returned spans, and committing puts the edited
 * store into a copy of the source's payload. Commit and snapshot both end in the same last step,
 * which raises the generation before validating, so the result is either a new validated structure
 * or findings.
 */
#include "core/structure/coordinate_editor.hpp"

#include <limits>

#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::core {
namespace {

// Gives every block of a shared or per-model store its own lanes; a ragged
// store's model structures are taken as they are.
std::expected<void, MemoryBudgetError> make_blocks_unique(CoordinateStore& store, const ExecutionContext& context) {
    if (store.is_ragged()) return {};
    for (CoordinateBlock& block : store.mutable_blocks()) {
        // Stops at the first block the budget refuses. Earlier blocks are unique by then, but both
        // callers drop the whole store on failure.
        if (auto done = block.make_unique_in(context); !done) return done;
    }
    return {};
}

}  // namespace

std::expected<CoordinateEditor, MemoryBudgetError> CoordinateEditor::open(const Structure& source,
                                                                          const ExecutionContext& context) {
    // This copy still shares its positions with the source; the call below separates them before a
    // writable span can be handed out.
    CoordinateStore store = source->coordinates;
    if (auto done = make_blocks_unique(store, context); !done) {
        return std::unexpected(done.error());
    }
    return CoordinateEditor(std::move(store), source);
}

std::expected<CoordinateEditor, MemoryBudgetError> Structure::edit_coordinates(const ExecutionContext& context) const {
    return CoordinateEditor::open(*this, context);
}

std::span<Vec3f> CoordinateEditor::positions(std::uint32_t model) {
    CoordinateBlock* block = coordinates_.mutable_model_block(model);
    return block == nullptr ? std::span<Vec3f>{} : block->mutable_positions();
}

std::expected<Structure, Findings> CoordinateEditor::commit() && {
    StructureData data = [this] {
        // The payload is copied out before this local, and with it the editor's hold on the
        // source, ends with the lambda.
        const Structure source = std::move(source_);  // the editor lets go of the source
        return source.data();
    }();
    data.coordinates = std::move(coordinates_);
    // A cell set for the edit serves every model.
    if (cell_) {
        // The outer optional says whether a cell was set, the inner one may be empty: setting none
        // removes the cell, while never setting one keeps the source's.
        data.cell = *cell_;
        data.coordinates.set_model_cells({});
    }
    return finish_edit(std::move(data));
}

std::expected<Structure, Findings> CoordinateEditor::snapshot_detached(const ExecutionContext& context) const {
    CoordinateStore store = coordinates_;
    if (auto done = make_blocks_unique(store, context); !done) {
        return std::unexpected(Findings(done.error().to_diagnostic()));
    }
    StructureData data = source_.data();
    data.coordinates = std::move(store);
    if (cell_) {
        data.cell = *cell_;
        data.coordinates.set_model_cells({});
    }
    return finish_edit(std::move(data));
}

std::expected<Structure, Findings> finish_edit(StructureData data) {
    // Checked before the increment, which would otherwise wrap the largest 64-bit value to 0.
    if (data.coordinate_generation == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(
            Findings(Diagnostic(Code::error(6003)).with_context("coordinate_generation", "exhausted")));
    }
    ++data.coordinate_generation;
    std::vector<Diagnostic> findings = validate(data);
    if (!findings.empty()) return std::unexpected(Findings(std::move(findings)));
    return Structure(std::move(data));
}

}  // namespace korvalin::core
