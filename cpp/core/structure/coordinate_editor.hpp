#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/unit_cell.hpp"

namespace korvalin::core {

class ExecutionContext;
struct StructureData;

// Changes the positions of a structure, and nothing else. Opening copies every
// coordinate block (charged to the context's memory budget); the owner then
// writes positions in place, and commit produces a new structure that shares
// everything but the coordinates with the source and has its coordinate
// generation increased by one.
class CoordinateEditor {
public:
    // Opens an editor on a structure; fails when the budget cannot take the
    // copied blocks.
    static std::expected<CoordinateEditor, MemoryBudgetError> open(const Structure& source,
                                                                   const ExecutionContext& context);

    // The editor's own store; every block in it belongs to the editor alone.
    CoordinateStore& coordinates() noexcept { return coordinates_; }
    const CoordinateStore& coordinates() const noexcept { return coordinates_; }
    // The writable positions of model m (the one block of a shared store is
    // model 0); empty when there is no such block.
    std::span<Vec3f> positions(std::uint32_t model = 0);
    const Structure& source() const noexcept { return source_; }
    // The cell the edited structure gets (none: no cell), as a frame of a
    // trajectory carries its own with its positions; the source's cell
    // until one is set.
    void set_cell(std::optional<UnitCell> cell) { cell_ = cell; }

    // The edited structure, validated; the findings when it does not validate.
    std::expected<Structure, Findings> commit() &&;
    // A structure with a copy of the current positions; the editor stays open
    // and later writes never reach the snapshot.
    std::expected<Structure, Findings> snapshot_detached(const ExecutionContext& context) const;

private:
    CoordinateEditor(CoordinateStore coordinates, Structure source)
        : coordinates_(std::move(coordinates)), source_(std::move(source)) {}

    CoordinateStore coordinates_;
    Structure source_;
    std::optional<std::optional<UnitCell>> cell_;  // none: the source's
};

// The last step of every edit: increases the coordinate generation, validates
// the payload and wraps it in a new structure, or returns the findings.
std::expected<Structure, Findings> finish_edit(StructureData data);

}  // namespace korvalin::core
