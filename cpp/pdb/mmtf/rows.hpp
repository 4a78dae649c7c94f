#pragma once
// Visiting a payload's atom rows in order without a chunk search per atom.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "core/chunk/atom_chunk.hpp"

namespace korvalin::pdb::mmtf {

class RowCursor {
public:
    explicit RowCursor(std::span<const core::AtomChunk> chunks) : chunks_(chunks) {}
    // The chunk and chunk-local row of `atom`; atoms are visited in ascending
    // order. Null past the last chunk.
    std::pair<const core::AtomChunk*, std::uint32_t> at(std::uint32_t atom) {
        if (index_ < chunks_.size() && atom < chunks_[index_].first_atom()) index_ = 0;
        while (index_ < chunks_.size() && !chunks_[index_].contains(atom)) ++index_;
        if (index_ == chunks_.size()) return {nullptr, 0};
        return {&chunks_[index_], atom - chunks_[index_].first_atom()};
    }

private:
    std::span<const core::AtomChunk> chunks_;
    std::size_t index_ = 0;
};

}  // namespace korvalin::pdb::mmtf
