#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/unit_cell.hpp"
#include "core/util/inline_vector.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// The occupancies and B-factors of one model of a dense ensemble, kept only
// where they differ from the atom rows (which hold the first model's): one
// value per atom, NaN where the model gives none. An empty column means the
// model has the atom rows' values.
struct ModelAtomValues {
    SharedVec<float> occupancy;
    SharedVec<float> b_factor;

    bool empty() const noexcept { return occupancy.empty() && b_factor.empty(); }
};

// Where a structure's positions live: one shared block (a single model), one
// block per model over the same atoms (a dense ensemble), or one complete
// structure per model (a ragged ensemble whose models hold different atoms).
// Copying a store copies references, never positions.
class CoordinateStore {
public:
    enum class Kind : std::uint8_t { Shared, PerModel, Ragged };

    // A shared store with an empty block.
    CoordinateStore() { blocks_.emplace_back(); }

    static CoordinateStore shared(CoordinateBlock block);
    // `values` holds one entry per block, or none when every model has the
    // atom rows' occupancies and B-factors.
    static CoordinateStore per_model(std::vector<CoordinateBlock> blocks, std::vector<ModelAtomValues> values = {});
    static CoordinateStore ragged(std::vector<Structure> models);

    Kind kind() const noexcept { return kind_; }
    bool is_shared() const noexcept { return kind_ == Kind::Shared; }
    bool is_per_model() const noexcept { return kind_ == Kind::PerModel; }
    bool is_ragged() const noexcept { return kind_ == Kind::Ragged; }

    // 1 for a shared store, else the number of blocks or model structures.
    std::size_t model_count() const noexcept;
    // The one block of a shared store or every block of a per-model store;
    // empty for a ragged store.
    std::span<const CoordinateBlock> blocks() const noexcept { return blocks_; }
    std::span<CoordinateBlock> mutable_blocks() noexcept { return blocks_; }
    // The block read as the structure's positions: the shared block or the
    // first per-model block; null for a ragged store or no blocks. Block
    // pointers and spans last while the store is neither changed nor moved
    // (a shared store holds its block inside itself).
    const CoordinateBlock* current_block() const noexcept;
    // The block of model m; null when there is none.
    const CoordinateBlock* model_block(std::uint32_t m) const noexcept;
    CoordinateBlock* mutable_model_block(std::uint32_t m) noexcept;
    std::span<const Structure> ragged_models() const noexcept { return ragged_; }

    // The occupancies and B-factors model m keeps of its own; null when it
    // has the atom rows' values (always for model 0 and a shared store).
    const ModelAtomValues* model_values(std::uint32_t m) const noexcept;
    // Whether some model keeps values of its own.
    bool has_model_values() const noexcept { return !values_.empty(); }
    // Every model's entry (empty without values of their own).
    std::span<const ModelAtomValues> all_model_values() const noexcept { return values_; }
    // Gives model m of a per-model store values of its own (empty columns
    // keep the atom rows'); ignored for other stores and model 0.
    void set_model_values(std::uint32_t m, ModelAtomValues values);

    // The cell of every model of a per-model store whose models do not all
    // have the same one (simulation frames, each with its own box), one per
    // block; empty when every model has the structure's cell.
    std::span<const std::optional<UnitCell>> model_cells() const noexcept { return cells_; }
    // Gives each model of a per-model store its cell; ignored for other
    // stores and for a list of another length, and dropped when every model
    // has the same cell (the structure's cell then serves them all).
    void set_model_cells(std::vector<std::optional<UnitCell>> cells);

private:
    Kind kind_ = Kind::Shared;
    // Exactly one for a shared store, held inside the store (a structure
    // and each copy of its payload need no block of their own for it).
    InlineVector<CoordinateBlock, 1> blocks_;
    std::vector<Structure> ragged_;
    std::vector<ModelAtomValues> values_;         // empty, or one entry per block
    std::vector<std::optional<UnitCell>> cells_;  // empty, or one entry per block
};

}  // namespace korvalin::core
