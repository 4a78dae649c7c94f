/*
 * Wraps floats as an Arrow buffer view sized in bytes, so 3 floats give 12.
 */
#include "interop/columnar/owner.hpp"

#include <utility>

namespace korvalin::interop::columnar {

arrow::Buffer f32_buffer(const float* data, std::size_t count, std::shared_ptr<const SnapshotAllocation> owner) {
    return arrow::Buffer::view(data, count * sizeof(float), std::move(owner));
}

}  // namespace korvalin::interop::columnar
