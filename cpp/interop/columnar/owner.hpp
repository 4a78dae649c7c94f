// Zero-copy buffers: Arrow buffers that point into a structure's own memory
// and keep the structure alive while any buffer, batch or stream uses them.
#pragma once

#include <cstddef>
#include <memory>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"

namespace korvalin::interop::columnar {

// The owner of exported structure memory: one per table, shared by every
// buffer made from it.
struct SnapshotAllocation {
    core::Structure structure;
};

// `count` 32-bit floats at `data` (memory of the owner's structure), backed
// by a new share of the owner. Copies nothing.
arrow::Buffer f32_buffer(const float* data, std::size_t count, std::shared_ptr<const SnapshotAllocation> owner);

}  // namespace korvalin::interop::columnar
