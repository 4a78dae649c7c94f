#include "core/structure/coordinate_store.hpp"

#include <utility>

namespace korvalin::core {

CoordinateStore CoordinateStore::shared(CoordinateBlock block) {
    CoordinateStore store;
    store.blocks_.front() = std::move(block);
    return store;
}

CoordinateStore CoordinateStore::per_model(std::vector<CoordinateBlock> blocks) {
    CoordinateStore store;
    store.kind_ = Kind::PerModel;
    store.blocks_ = std::move(blocks);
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
    return &blocks_.front();
}

const CoordinateBlock* CoordinateStore::model_block(std::uint32_t m) const noexcept {
    if (kind_ == Kind::Ragged || m >= blocks_.size()) return nullptr;
    return &blocks_[m];
}

CoordinateBlock* CoordinateStore::mutable_model_block(std::uint32_t m) noexcept {
    if (kind_ == Kind::Ragged || m >= blocks_.size()) return nullptr;
    return &blocks_[m];
}

}  // namespace korvalin::core
