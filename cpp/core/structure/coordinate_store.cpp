/*
 * Builds and reads the three layouts of a coordinate store. The factories start from a default
 * shared store with one empty block and reshape it, and the block accessors answer null for a
 * ragged store. Per-model values and cells live in side vectors that are either empty or exactly
 * as long as the block list; the setters keep that rule and drop a vector that carries no
 * difference.
 */
#include "core/structure/coordinate_store.hpp"

#include <algorithm>
#include <utility>

namespace korvalin::core {

CoordinateStore CoordinateStore::shared(CoordinateBlock block) {
    CoordinateStore store;
    store.blocks_[0] = std::move(block);
    return store;
}

CoordinateStore CoordinateStore::per_model(std::vector<CoordinateBlock> blocks, std::vector<ModelAtomValues> values) {
    CoordinateStore store;
    store.kind_ = Kind::PerModel;
    // Removes the empty block the default constructor adds, which would otherwise count as model
    // 0.
    store.blocks_.clear();
    store.blocks_.reserve(blocks.size());
    for (CoordinateBlock& block : blocks) store.blocks_.emplace_back(std::move(block));
    // Entry 0 is skipped because the atom rows already hold the first model's values, and entries
    // beyond the last block are ignored.
    for (std::uint32_t m = 1; m < values.size() && m < store.blocks_.size(); ++m) {
        store.set_model_values(m, std::move(values[m]));
    }
    return store;
}

CoordinateStore CoordinateStore::ragged(std::vector<Structure> models) {
    CoordinateStore store;
    store.kind_ = Kind::Ragged;
    store.blocks_.clear();
    store.ragged_ = std::move(models);
    return store;
}

std::size_t CoordinateStore::model_count() const noexcept {
    switch (kind_) {
        case Kind::Shared: return 1;
        case Kind::PerModel: return blocks_.size();
        case Kind::Ragged: return ragged_.size();
    }
    return 0;
}

const CoordinateBlock* CoordinateStore::current_block() const noexcept {
    if (kind_ == Kind::Ragged || blocks_.empty()) return nullptr;
    return &blocks_[0];
}

const CoordinateBlock* CoordinateStore::model_block(std::uint32_t m) const noexcept {
    if (kind_ == Kind::Ragged || m >= blocks_.size()) return nullptr;
    return &blocks_[m];
}

CoordinateBlock* CoordinateStore::mutable_model_block(std::uint32_t m) noexcept {
    if (kind_ == Kind::Ragged || m >= blocks_.size()) return nullptr;
    return &blocks_[m];
}

const ModelAtomValues* CoordinateStore::model_values(std::uint32_t m) const noexcept {
    // The size test also covers a store without any values, where the vector is empty.
    if (m >= values_.size() || values_[m].empty()) return nullptr;
    return &values_[m];
}

void CoordinateStore::set_model_values(std::uint32_t m, ModelAtomValues values) {
    if (kind_ != Kind::PerModel || m == 0 || m >= blocks_.size()) return;
    if (values.empty() && values_.empty()) return;
    // A column must hold one value per atom of the model.
    const std::size_t atoms = blocks_[m].len();
    // A column of the wrong length is dropped on its own: with 100 atoms, 100 occupancies and 90
    // B-factors, only the occupancies stay.
    if (values.occupancy.size() != atoms) values.occupancy.clear();
    if (values.b_factor.size() != atoms) values.b_factor.clear();
    if (values.empty() && values_.empty()) return;
    // Empty values get this far only when other entries exist; storing them then resets model m to
    // the atom rows' values.
    values_.resize(blocks_.size());
    values_[m] = std::move(values);
    // No model keeps values of its own: nothing is held.
    if (std::ranges::all_of(values_, [](const ModelAtomValues& v) { return v.empty(); })) values_.clear();
}

void CoordinateStore::set_model_cells(std::vector<std::optional<UnitCell>> cells) {
    // Old cells go first, so a rejected list also clears them; the coordinate editor passes an
    // empty list for just that.
    cells_.clear();
    if (kind_ != Kind::PerModel || cells.size() != blocks_.size()) return;
    if (std::ranges::all_of(cells, [&](const std::optional<UnitCell>& cell) { return cell == cells.front(); })) return;
    cells_ = std::move(cells);
}

}  // namespace korvalin::core
